#pragma once
// Threads the platform runs work on: the UI thread (event loop, windows, web views) and a
// multi-threaded task runtime for commands that wait.
#include <functional>

#include "platform/result.hpp"

namespace platform {

class UiThread {
 public:
  virtual ~UiThread() = default;
  // Queues fn to run on the UI thread; returns at once. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the UI thread and waits for it (runs it directly when already there).
  virtual void run_sync(const std::function<void()>& fn) = 0;
  virtual bool is_current() const = 0;
};

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Runs fn on one of the runtime's worker threads.
  virtual void spawn(std::function<void()> fn) = 0;
  // Runs fn on a new thread of its own that ends with it, for work that may wait without
  // bound (a dialog waiting for the user). Fails when the system cannot start a thread.
  virtual Status spawn_thread(std::function<void()> fn) = 0;
};

}  // namespace platform
