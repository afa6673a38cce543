/*
 * Queues tasks for threads that start at the first run() and last until destruction. One mutex
 * guards the queue and busy_, which counts tasks queued or running, so wait_idle() waits for both.
 * The destructor lets the queue drain before joining.
 */
#include "update/update_workers.h"

#include <new>
#include <system_error>

namespace kelvor {

update_workers::update_workers(std::size_t threads) : threads_wanted_(threads) {}

update_workers::~update_workers() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool update_workers::start_threads() noexcept {
  try {
    threads_.reserve(threads_wanted_);
    while (threads_.size() < threads_wanted_) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // With 4 wanted and 2 started, the 2 serve, and later run() calls try for no more.
  return !threads_.empty();
}

bool update_workers::run(std::function<void()> task) noexcept {
  if (threads_.empty() && !start_threads()) return false;
  {
    std::lock_guard lock(mutex_);
    try {
      tasks_.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Raised under the same lock as the push, so no worker can count the task down first.
    ++busy_;
  }
  ready_.notify_one();
  return true;
}

void update_workers::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
}

std::size_t update_workers::busy() {
  std::lock_guard lock(mutex_);
  return busy_;
}

void update_workers::work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // ending, and nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Whatever the task captured is destroyed outside the lock, and before wait_idle() can return.
    task = nullptr;
    lock.lock();
    if (--busy_ == 0) idle_.notify_all();
  }
}

}  // namespace kelvor
