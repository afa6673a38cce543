// Threads that take the updates of a batch up to its flush side by side
// (update_batch): most of a small file's update is the file system's work
// on other files' inodes, which runs in parallel. Tasks run in any order;
// wait_idle returns once every task given so far has ended. A task must
// not throw.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvor {

class update_workers {
 public:
  static constexpr std::size_t default_threads = 4;

  explicit update_workers(std::size_t threads);
  ~update_workers();
  update_workers(const update_workers&) = delete;
  update_workers& operator=(const update_workers&) = delete;

  // False when the task could not be given (no thread could be started, no
  // memory to keep it): the caller runs it itself.
  bool run(std::function<void()> task) noexcept;
  void wait_idle();
  // Tasks given and not yet ended.
  std::size_t busy();

 private:
  bool start_threads() noexcept;
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable ready_;  // a task waits, or the end has come
  std::condition_variable idle_;   // the last task given has ended
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;  // started with the first task
  std::size_t threads_wanted_;
  std::size_t busy_ = 0;
  bool ending_ = false;
};

}  // namespace kelvor
