#include "run/thread_budget.h"

#include <algorithm>

#include "platform/processor_count.h"

namespace kelvor {

unsigned thread_budget::jobs() const noexcept {
  if (asked_ != 0) return asked_;
  unsigned known = resolved_.load(std::memory_order_relaxed);
  if (known == 0) {
    // Two threads that ask at once both read the same answer.
    const unsigned processors = processors_ ? *processors_ : usable_processors();
    known = std::clamp(processors, 1U, default_jobs_limit);
    resolved_.store(known, std::memory_order_relaxed);
  }
  return known;
}

std::size_t thread_budget::threads_for(std::size_t wanted) const noexcept {
  const unsigned jobs = this->jobs();
  return jobs <= 1 ? 0 : std::min<std::size_t>(wanted, jobs);
}

thread_plan thread_budget::conversion(std::uint64_t file_size) const noexcept {
  thread_plan plan;
  // A small file asks nothing of the system.
  plan.jobs = file_size < threaded_file_size ? 1 : jobs();
  return plan;
}

}  // namespace kelvor
