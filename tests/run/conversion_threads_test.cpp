// How many threads convert a file: the asked number, or the processors up
// to 8, and one for a file below the size where threads pay.
#include <gtest/gtest.h>

#include "run/conversion_threads.h"

namespace kelvor {
namespace {

TEST(ConversionThreads, AskedOrProcessorsAndOneForSmallFiles) {
  struct threads_case {
    unsigned asked;
    std::uint64_t size;
    unsigned processors;
    unsigned jobs;
  };
  const std::uint64_t big = threaded_file_size;
  const threads_case cases[] = {
      {0, big, 4, 4},       {0, big, 15, 8},      {0, big, 0, 1},  {0, big, 1, 1},
      {3, big, 15, 3},      {12, big, 2, 12},     {1, big, 15, 1}, {0, big - 1, 15, 1},
      {4, big - 1, 15, 1},  {0, 0, 15, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked " << c.asked << ", size " << c.size << ", processors "
                                    << c.processors);
    EXPECT_EQ(conversion_threads(c.asked, c.size, c.processors).jobs, c.jobs);
  }
}

}  // namespace
}  // namespace kelvor
