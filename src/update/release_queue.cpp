/*
 * Destroys held files on worker threads fed by a bounded queue: release() adds at the back, work()
 * takes from the front. The mutex guards the queue and ending_, but threads_ is read and filled
 * outside it, so release() must be called from one thread at a time.
 */
#include "update/release_queue.h"

#include <new>
#include <system_error>

namespace kelvor {

// A limit of 0 becomes 1, since release() would otherwise wait for room for ever.
release_queue::release_queue(std::size_t threads, std::size_t most_waiting)
    : threads_wanted_(threads), most_waiting_(most_waiting == 0 ? 1 : most_waiting) {}

release_queue::~release_queue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
  // Left only where no thread ever ran.
  waiting_.clear();
}

// A failure part way keeps the threads already running: with 4 wanted and 2 started, the result is
// true.
bool release_queue::start_threads() noexcept {
  try {
    threads_.reserve(threads_wanted_);
    while (threads_.size() < threads_wanted_) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return !threads_.empty();
}

void release_queue::release(std::unique_ptr<held_file> file) noexcept {
  if (!file) return;
  file->end_claims();
  if (threads_.empty() && !start_threads()) return;  // `file` goes here and now
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return waiting_.size() < most_waiting_; });
  try {
    waiting_.push_back(std::move(file));
  } catch (const std::bad_alloc&) {
    lock.unlock();
    file.reset();
    return;
  }
  lock.unlock();
  ready_.notify_one();
}

void release_queue::work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and nothing left
    std::unique_ptr<held_file> file = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    room_.notify_one();
    // Destroyed while unlocked, so a slow close holds up neither release() nor the other workers.
    file.reset();
    lock.lock();
  }
}

}  // namespace kelvor
