/*
 * Test doubles that stand in for the backend so the window-state plugin can be driven without a
 * real window system. FakeApp owns FakeWindows and hands out its ui_thread, which is an
 * InlineUiThread unless a test points it at a QueuedUiThread. Every FakeWindow read and change
 * goes through forwarded: it runs on the caller's thread, or, when forward_to is set, on that
 * UiThread while the caller waits, as a forwarding backend does. Changes update the public fields
 * the reads report, append to ops and then call after_change, so a test can inject an event in the
 * middle of a plugin operation.
 */
#pragma once
// Test doubles: a window that records what is done to it and reports a state the test sets,
// an application handle holding such windows and a temporary configuration folder.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/runtime.hpp"
#include "temp_dir.hpp"

namespace ws_test {

using namespace platform;

using platform::testing::read_text;
using platform::testing::TempDir;
using platform::testing::write_text;

// Lists only the folder's direct entries, in directory-iteration order, unsorted. The tests that
// use it compare against zero or one name, so the order never matters there. A missing folder
// makes directory_iterator throw.
inline std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// The calling thread is the UI thread: everything runs where it is asked for.
class InlineUiThread final : public UiThread {
 public:
  // Nothing is queued and nothing waits. Because is_current is always true, the plugin's UI-thread
  // hop runs its body directly on the test thread.
  void post(std::function<void()> fn) override { fn(); }
  void run_sync(const std::function<void()>& fn) override { fn(); }
  bool is_current() const override { return true; }
};

// A UI thread of its own that runs queued work in order, as the backend's event loop does.
class QueuedUiThread final : public UiThread {
 public:
  // The thread starts inside the constructor, but thread_ is declared last, so mutex_, wake_,
  // queue_ and stopping_ are built before loop() first reads them. It must stay the last member.
  QueuedUiThread() : thread_([this] { loop(); }) {}
  QueuedUiThread(const QueuedUiThread&) = delete;
  QueuedUiThread& operator=(const QueuedUiThread&) = delete;
  // Stopping is itself a queued task, so all work posted before it still runs in order. The loop
  // sees stopping_ only after running that task, and then the thread is joined.
  ~QueuedUiThread() override {
    post([this] { stopping_ = true; });
    thread_.join();
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  void run_sync(const std::function<void()>& fn) override {
    // On the UI thread itself the work runs inline. Posting it and waiting would block the only
    // thread that could ever run it.
    if (is_current()) {
      fn();
      return;
    }
    // These live on the caller's stack, which stays alive until the caller sees done. The task
    // sets done under m, so the wake-up cannot be lost between the predicate check and the wait.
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
  bool is_current() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void loop() {
    while (!stopping_) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        // The wait ends only on a non-empty queue. stopping_ is checked at the top of the loop
        // after each task, which is why stopping has to arrive as a task.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;  // only touched on the UI thread
  std::thread thread_;
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // What the reads report; the changes below update it as a window would.
  PhysicalSize inner{800, 600};
  PhysicalPosition outer{100, 50};
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
  std::vector<Monitor> monitors{{"primary", {0, 0}, {1920, 1080}, 1.0}};

  // Names of the operations that fail ("is_visible", "set_inner_size", ...).
  std::set<std::string> failing;
  // The changes made, in order: "decorations false", "position 10,20", "size 800x600",
  // "maximize", "fullscreen true", "show", "focus".
  std::vector<std::string> ops;
  // Runs after each change, as a backend that reports a move or resize at once would.
  std::function<void(const std::string& op)> after_change;
  // When set, every read and change runs on this UI thread and the caller waits for it, as
  // the backend forwards window operations; before_forward runs on the caller's thread first.
  UiThread* forward_to = nullptr;
  // Runs on the calling thread just before the hop to the UI thread. While the caller is between
  // its own work and the forwarded call, a test can post work to the UI thread here, such as a
  // window event, that will run ahead of the forwarded call.
  std::function<void()> before_forward;

  std::string label() const override { return label_; }

  Result<PhysicalSize> inner_size() override { return read("inner_size", inner); }
  Result<PhysicalSize> outer_size() override { return read("outer_size", inner); }
  Result<PhysicalPosition> inner_position() override { return read("inner_position", outer); }
  Result<PhysicalPosition> outer_position() override { return read("outer_position", outer); }
  Result<bool> is_maximized() override { return read("is_maximized", maximized); }
  Result<bool> is_minimized() override { return read("is_minimized", minimized); }
  Result<bool> is_visible() override { return read("is_visible", visible); }
  Result<bool> is_decorated() override { return read("is_decorated", decorated); }
  Result<bool> is_fullscreen() override { return read("is_fullscreen", fullscreen); }
  Result<bool> is_focused() override { return read("is_focused", false); }
  Result<bool> is_resizable() override { return read("is_resizable", true); }
  Result<std::string> title() override { return read("title", std::string("Ostrel")); }
  Result<double> scale_factor() override { return read("scale_factor", 1.0); }
  Result<std::vector<Monitor>> available_monitors() override { return read("available_monitors", monitors); }
  Result<Monitor> current_monitor() override { return read("current_monitor", monitors.at(0)); }
  Result<Monitor> primary_monitor() override { return read("primary_monitor", monitors.at(0)); }
  Result<PhysicalPosition> cursor_position() override { return read("cursor_position", PhysicalPosition{}); }

  Status set_decorations(bool on) override {
    return change("set_decorations", std::string("decorations ") + (on ? "true" : "false"), [&] { decorated = on; });
  }
  Status set_outer_position(PhysicalPosition p) override {
    return change("set_outer_position", "position " + std::to_string(p.x) + "," + std::to_string(p.y),
                  [&] { outer = p; });
  }
  Status set_inner_size(PhysicalSize s) override {
    return change("set_inner_size", "size " + std::to_string(s.width) + "x" + std::to_string(s.height),
                  [&] { inner = s; });
  }
  Status maximize() override { return change("maximize", "maximize", [&] { maximized = true; }); }
  Status unmaximize() override { return change("unmaximize", "unmaximize", [&] { maximized = false; }); }
  Status toggle_maximize() override { return change("toggle_maximize", "toggle_maximize", [&] { maximized = !maximized; }); }
  Status minimize() override { return change("minimize", "minimize", [&] { minimized = true; }); }
  Status set_fullscreen(bool on) override {
    return change("set_fullscreen", std::string("fullscreen ") + (on ? "true" : "false"), [&] { fullscreen = on; });
  }
  Status show() override { return change("show", "show", [&] { visible = true; }); }
  Status set_focus() override { return change("set_focus", "focus", [] {}); }
  Status close() override { return change("close", "close", [] {}); }
  Status start_dragging() override { return change("start_dragging", "start_dragging", [] {}); }

 private:
  // The reported value is copied in when the read is called. A name listed in failing returns an
  // error instead of the value.
  template <class T>
  Result<T> read(const std::string& name, T value) {
    return forwarded<T>([&]() -> Result<T> {
      if (failing.contains(name)) return make_error(name + " failed");
      return value;
    });
  }

  template <class F>
  Status change(const std::string& name, std::string op, F&& apply) {
    return forwarded<Unit>([&]() -> Status {
      if (failing.contains(name)) return make_error(name + " failed");
      apply();
      ops.push_back(op);
      if (after_change) after_change(op);
      return ok_status();
    });
  }

  template <class T>
  Result<T> forwarded(const std::function<Result<T>()>& fn) {
    // Without forward_to, the read or change runs on the caller's own thread.
    if (forward_to == nullptr) return fn();
    if (before_forward) before_forward();
    // The result is built on the UI thread and moved out only after run_sync returns, since
    // run_sync waits until the task has run.
    std::optional<Result<T>> out;
    forward_to->run_sync([&] { out.emplace(fn()); });
    return std::move(*out);
  }

  std::string label_;
};

class FakeApp : public AppHandle {
 public:
  // Nothing here: the configuration folder cannot be resolved.
  std::optional<std::filesystem::path> config_dir;
  std::vector<std::shared_ptr<FakeWindow>> open_windows;
  InlineUiThread inline_ui;
  // Tests that exercise the plugin's UI-thread hop swap this for a QueuedUiThread.
  UiThread* ui_thread = &inline_ui;

  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    open_windows.push_back(std::make_shared<FakeWindow>(label));
    return open_windows.back();
  }
  void remove_window(const std::string& label) {
    // Removes every window carrying that label, not just the first one.
    std::erase_if(open_windows, [&](const auto& w) { return w->label() == label; });
  }

  // These abort the process if called, so a test that reaches one fails at once.
  const Context& context() const override { std::abort(); }
  // Returns the first window with the label, or nullptr when none is open.
  WindowPtr get_window(std::string_view label) override {
    for (const auto& w : open_windows) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  // Copies the shared pointers into WindowPtr values, in the order the windows were added.
  std::vector<WindowPtr> windows() override { return {open_windows.begin(), open_windows.end()}; }
  UiThread& ui() override { return *ui_thread; }
  TaskRuntime& runtime() override { std::abort(); }
  DialogBackend& dialogs() override { std::abort(); }
  ScopeLists global_scope(std::string_view) override { return {}; }
  Result<std::filesystem::path> app_config_dir() override {
    // With config_dir left empty this mimics a configuration folder that cannot be resolved, so
    // setup and save take their error paths.
    if (!config_dir) return make_error("no home folder");
    return *config_dir;
  }
  void request_exit(int) override {}
  Plugin* plugin(std::string_view) override { return nullptr; }
};

}  // namespace ws_test
