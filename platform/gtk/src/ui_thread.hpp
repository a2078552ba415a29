#pragma once
// The UI thread on GLib's default main context.
#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/runtime.hpp"

namespace platform::gtk {

class GtkUiThread final : public UiThread {
 public:
  GtkUiThread() : id_(std::this_thread::get_id()) {}

  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    // An idle source on the default context always runs on the thread that runs the loop;
    // g_main_context_invoke would run fn on the calling thread whenever that thread can take
    // the context (before the loop runs, for instance).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void run_sync(const std::function<void()>& fn) override {
    if (is_current()) {
      fn();
      return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      fn();
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

  bool is_current() const override { return std::this_thread::get_id() == id_; }

 private:
  std::thread::id id_;
};

}  // namespace platform::gtk
