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
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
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
