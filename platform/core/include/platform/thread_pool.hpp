/*
 * A task runtime whose first spawn starts wanted_ worker threads. The workers take jobs from one
 * queue under one mutex until destruction sets stopping_ and the queue is empty. spawn_thread runs
 * a detached thread outside the pool.
 */
#pragma once
// The task runtime: a fixed set of worker threads, started on first use.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"

namespace platform {

class ThreadPoolRuntime final : public TaskRuntime {
 public:
  explicit ThreadPoolRuntime(unsigned threads = 0);
  ~ThreadPoolRuntime() override;
  ThreadPoolRuntime(const ThreadPoolRuntime&) = delete;
  ThreadPoolRuntime& operator=(const ThreadPoolRuntime&) = delete;

  void spawn(std::function<void()> fn) override;
  Status spawn_thread(std::function<void()> fn) override;

 private:
  void start_locked();
  void work();

  unsigned wanted_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace platform
