// The run's threads: the asked number or the processors up to 8; each kind
// of work at most that many and less where it wants less; none at all with
// one job; one thread for a file below the size where threads pay.
#include <gtest/gtest.h>

#include "run/thread_budget.h"

namespace kelvor {
namespace {

TEST(ThreadBudget, AskedOrProcessorsAndNoThreadWithOneJob) {
  struct budget_case {
    unsigned asked;
    unsigned processors;
    unsigned jobs;
    std::size_t of_four;   // threads for a kind of work that wants 4
    std::size_t of_one;    // and for one that wants 1
  };
  const budget_case cases[] = {
      {0, 4, 4, 4, 1},  {0, 15, 8, 4, 1}, {0, 0, 1, 0, 0},  {0, 1, 1, 0, 0},  {0, 2, 2, 2, 1},
      {3, 15, 3, 3, 1}, {12, 2, 12, 4, 1}, {1, 15, 1, 0, 0}, {2, 1, 2, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked " << c.asked << ", processors " << c.processors);
    const thread_budget budget(c.asked, c.processors);
    EXPECT_EQ(budget.jobs(), c.jobs);
    EXPECT_EQ(budget.threads_for(4), c.of_four);
    EXPECT_EQ(budget.threads_for(1), c.of_one);
    EXPECT_EQ(budget.threads_for(0), 0U);
    EXPECT_EQ(budget.conversion(threaded_file_size).jobs, c.jobs);
    EXPECT_EQ(budget.conversion(threaded_file_size - 1).jobs, 1U);
    EXPECT_EQ(budget.conversion(0).jobs, 1U);
  }
}

}  // namespace
}  // namespace kelvor
