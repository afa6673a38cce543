#include "run/conversion_threads.h"

#include <algorithm>

#include "platform/processor_count.h"

namespace kelvor {

thread_plan conversion_threads(unsigned asked, std::uint64_t file_size, unsigned processors) {
  thread_plan plan;
  const unsigned jobs = asked != 0 ? asked : std::clamp(processors, 1U, default_jobs_limit);
  plan.jobs = file_size < threaded_file_size ? 1 : jobs;
  return plan;
}

thread_plan conversion_threads(unsigned asked, std::uint64_t file_size) {
  // Only a big file at the default count asks the system, once a run: a run
  // over many small files must not read the control group's files for each.
  if (asked != 0 || file_size < threaded_file_size) {
    return conversion_threads(asked, file_size, 1);
  }
  static const unsigned processors = usable_processors();
  return conversion_threads(asked, file_size, processors);
}

}  // namespace kelvor
