/*
 * Workers start on the first spawn and block on the condition variable until a job arrives. The
 * destructor sets stopping_ and joins them. Each worker keeps running queued jobs until the queue
 * is empty, so jobs spawned before destruction still run.
 */
#include "platform/thread_pool.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace platform {

ThreadPoolRuntime::ThreadPoolRuntime(unsigned threads)
    : wanted_(threads ? threads : std::max(2u, std::thread::hardware_concurrency())) {}

ThreadPoolRuntime::~ThreadPoolRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPoolRuntime::start_locked() {
  if (!workers_.empty()) return;
  for (unsigned i = 0; i < wanted_; ++i) workers_.emplace_back([this] { work(); });
}

void ThreadPoolRuntime::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    start_locked();
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

Status ThreadPoolRuntime::spawn_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("cannot start a thread: ") + e.what());
  }
  return ok_status();
}

void ThreadPoolRuntime::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace platform
