// The console's one-writer rule as checked builds hold it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/one_writer.h"
#include "reformat/invariant.h"

namespace kelvor {
namespace {

// Turns one after another pass, from any thread; a write begun while
// another thread's is under way stops the run.
TEST(OneWriter, AWriteBegunWhileAnotherThreadsIsUnderWayAborts) {
  if constexpr (!checked_build) {
    GTEST_SKIP() << "the rule is checked in debug and sanitizer builds only";
  } else {
    one_writer writer;
    { const one_writer::turn first(writer); }
    std::thread([&writer] { const one_writer::turn later(writer); }).join();
    const auto at_once = [&writer] {
      const one_writer::turn first(writer);
      std::thread([&writer] { const one_writer::turn second(writer); }).join();
    };
    EXPECT_DEATH(at_once(), "two threads write the console at once");
  }
}

}  // namespace
}  // namespace kelvor
