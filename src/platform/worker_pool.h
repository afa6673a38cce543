// A few threads that run tasks side by side: the updates of a batch up to
// its flush (update_batch), whose small files are mostly the file system's
// work on separate inodes, and the letting go of deleted backups
// (release_queue). Tasks run in any order; wait_idle returns once every
// task given so far has ended, wait_below once fewer are left. A task must
// not throw. The threads start with the first task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvor {

class worker_pool {
 public:
  explicit worker_pool(std::size_t threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // False when the task could not be given (no thread could be started, no
  // memory to keep it): the caller runs it itself.
  bool run(std::function<void()> task) noexcept;
  void wait_idle() { wait_below(1); }
  // Waits until fewer than `count` tasks given have not ended.
  void wait_below(std::size_t count);
  // Tasks given and not yet ended.
  std::size_t busy();

 private:
  bool start_threads() noexcept;
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable ready_;  // a task waits, or the end has come
  std::condition_variable ended_;  // a task has ended
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;  // started with the first task
  std::size_t threads_wanted_;
  std::size_t busy_ = 0;
  bool ending_ = false;
};

}  // namespace kelvor
