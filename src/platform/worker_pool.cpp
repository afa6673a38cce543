/*
 * Queues tasks and runs them on threads started by the first run(). mutex_ guards the queue, busy_
 * and ending_; ready_ wakes threads for work, ended_ wakes waiters when tasks end or are dropped.
 * Pool threads and callers of run_waiting_task share run_first, so a task is counted alike
 * wherever it runs. run() reads threads_ without the lock, so tasks must come from one thread.
 */
#include "platform/worker_pool.h"

#include <atomic>
#include <new>
#include <system_error>

#include "platform/thread_signals.h"

namespace kelvor {

namespace {

std::atomic<std::size_t> started{0};

// The refusal a test asked for: of which pools, and how many tasks to go.
std::atomic<std::size_t> refused_pools{0};
std::atomic<std::size_t> tasks_to_refusal{0};

// Counts down only for pools of the chosen size: with nth 3 the counter goes 3, 2, 1, 0, and the
// call that takes it from 1 to 0 is refused.
bool refused_by_test(std::size_t threads) noexcept {
  if (tasks_to_refusal.load(std::memory_order_relaxed) == 0 ||
      refused_pools.load(std::memory_order_relaxed) != threads) {
    return false;
  }
  std::size_t left = tasks_to_refusal.load(std::memory_order_relaxed);
  while (left != 0 && !tasks_to_refusal.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace

std::size_t worker_pool::threads_started() noexcept { return started.load(); }

void worker_pool::refuse_task_for_test(std::size_t threads, std::size_t nth) noexcept {
  refused_pools.store(threads);
  tasks_to_refusal.store(nth);
}

worker_pool::worker_pool(std::size_t threads) : threads_wanted_(threads) {}

worker_pool::~worker_pool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

// One started thread is enough for success; a failure part way leaves a smaller pool.
bool worker_pool::start_threads() noexcept {
  const interrupts_held_back held;  // the threads inherit the block
  try {
    threads_.reserve(threads_wanted_);
    while (threads_.size() < threads_wanted_) {
      threads_.emplace_back([this] { work(); });
      started.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return !threads_.empty();
}

bool worker_pool::run(std::function<void()> task) noexcept {
  if (refused_by_test(threads_wanted_)) return false;
  if (threads_.empty() && (threads_wanted_ == 0 || !start_threads())) return false;
  {
    std::lock_guard lock(mutex_);
    try {
      tasks_.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Counted under the same lock as the push, so no thread can finish the task before it is
    // counted.
    ++busy_;
  }
  ready_.notify_one();
  return true;
}

// `count` must be at least 1, since busy_ cannot fall below 0.
void worker_pool::wait_below(std::size_t count) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this, count] { return busy_ < count; });
}

std::size_t worker_pool::busy() {
  std::lock_guard lock(mutex_);
  return busy_;
}

bool worker_pool::run_waiting_task() noexcept {
  std::unique_lock lock(mutex_);
  if (tasks_.empty()) return false;
  run_first(lock);
  return true;
}

void worker_pool::run_first(std::unique_lock<std::mutex>& lock) noexcept {
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  task();
  // Destroys what the task captured while the lock is free and before busy_ falls, so waiters find
  // it released.
  task = nullptr;
  lock.lock();
  --busy_;
  ended_.notify_all();
}

void worker_pool::drop_waiting() noexcept {
  std::lock_guard lock(mutex_);
  // Running tasks stay counted: 5 busy with 3 waiting leaves 2.
  busy_ -= tasks_.size();
  tasks_.clear();
  ended_.notify_all();
}

void worker_pool::work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // ending, and nothing left
    run_first(lock);
  }
}

}  // namespace kelvor
