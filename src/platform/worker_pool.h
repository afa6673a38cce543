// A few threads that run tasks side by side: the updates of a batch up to
// its flush (update_batch), whose small files are mostly the file system's
// work on separate inodes, the flush of a full batch while the next one
// fills, the letting go of deleted backups (release_queue), and the parts
// of one big file and their writer (threaded_format). Every thread a run
// starts but the progress line's (run/progress_line.h, which holds the
// interrupt signals back too) is a pool's, so every one holds the interrupt
// signals back, and threads_started() counts them. A pool of no threads runs nothing:
// run() gives false and the caller does the task itself. Tasks
// start in the order given and end in any order; wait_idle returns once
// every task given so far has ended, wait_below once fewer are left. A
// task must not throw. The threads start with the first task, with the
// interrupt signals blocked (thread_signals.h): the main thread takes them.
//
// The thread that gives the tasks may take one that no thread has begun and
// run it itself (run_waiting_task), so it converts too instead of waiting.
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
  ~worker_pool();  // runs the tasks still waiting, then ends the threads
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

  // Runs the oldest task that no thread has begun on the calling thread;
  // false when none waits.
  bool run_waiting_task() noexcept;
  // Waits until `done()` holds, looking again each time a task ends; done
  // is called under the pool's lock, so it must not call the pool.
  template <typename Done>
  void wait_until(Done done) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, done);
  }
  // Forgets the tasks that no thread has begun, unrun.
  void drop_waiting() noexcept;

  // The threads every pool of the process has started so far.
  static std::size_t threads_started() noexcept;
  // For tests: the `nth` task given from now on to a pool of `threads`
  // threads is refused, as when no memory can keep it (nth 0: none is).
  static void refuse_task_for_test(std::size_t threads, std::size_t nth) noexcept;

 private:
  bool start_threads() noexcept;
  void work() noexcept;
  // Runs the first waiting task, with the lock released meanwhile.
  void run_first(std::unique_lock<std::mutex>& lock) noexcept;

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
