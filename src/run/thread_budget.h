// The threads a run may start beside its main thread, decided once for the
// run (batch/file_loop.cpp makes it) and handed to everything that starts
// any: the batch's workers, the thread that flushes a full batch while the
// next one fills, the release queue's threads, and the workers (and the
// writer) of one big file's conversion. Nothing else starts a thread but
// the progress line of a run on a terminal (front/run_progress.h), which
// --jobs=1 leaves out.
//
// The run's jobs are --jobs=N, or one per processor that the process may
// use (platform/processor_count.h) up to 8. The system is asked once a run,
// and only when a thread is first wanted: a run over one small file (the
// hook) reads no control group's files.
//
// Each kind of work takes at most the run's jobs, and less where it wants
// less (threads_for). With one job the run starts no thread at all: the
// calling thread takes every step itself, in the order that one file after
// another gives, and a big file is converted as a small one is.
//
// Threads: made on the main thread; jobs(), threads_for() and conversion()
// may be asked on any (a batch's worker asks for the file it converts).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "reformat/threaded_format.h"

namespace kelvor {

// Below this size a file is converted on the calling thread alone, where
// starting threads would cost more than they win (the hook on small files).
inline constexpr std::uint64_t threaded_file_size = 8 * 1024 * 1024;
inline constexpr unsigned default_jobs_limit = 8;

class thread_budget {
 public:
  // `asked`: the run's jobs setting (0: the default). `processors`, for
  // tests: what the system would report (0: it tells nothing); without it
  // the system is asked when a thread is first wanted.
  explicit thread_budget(unsigned asked, std::optional<unsigned> processors = std::nullopt)
      : asked_(asked), processors_(processors) {}
  thread_budget(const thread_budget&) = delete;
  thread_budget& operator=(const thread_budget&) = delete;

  // The run's jobs: at least 1.
  unsigned jobs() const noexcept;
  // The threads a kind of work that would use `wanted` starts: none with
  // one job, else at most the jobs.
  std::size_t threads_for(std::size_t wanted) const noexcept;
  // How one file of `file_size` bytes is converted: on the jobs' workers
  // from threaded_file_size on, else on the calling thread.
  thread_plan conversion(std::uint64_t file_size) const noexcept;

 private:
  unsigned asked_;
  std::optional<unsigned> processors_;
  mutable std::atomic<unsigned> resolved_{0};  // the default jobs, once asked
};

}  // namespace kelvor
