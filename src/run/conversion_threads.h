// How many worker threads convert one file (the calling thread converts
// too when it has nothing to read or write): --jobs=N, or one per
// processor that the process may use
// (platform/processor_count.h) up to 8; a file below `threaded_file_size`
// is converted on one thread, where starting threads would cost more than
// they win (the hook on small files).
#pragma once

#include <cstdint>

#include "reformat/threaded_format.h"

namespace kelvor {

inline constexpr std::uint64_t threaded_file_size = 8 * 1024 * 1024;
inline constexpr unsigned default_jobs_limit = 8;

// `asked`: the run's jobs setting (0: the default). `processors`: what the
// system reports (0: unknown).
thread_plan conversion_threads(unsigned asked, std::uint64_t file_size, unsigned processors);

// The same, with the processors this process may use, as they were at the
// first big file of the run.
thread_plan conversion_threads(unsigned asked, std::uint64_t file_size);

}  // namespace kelvor
