// The pool's threads leave the interrupt signals to the main thread, and
// the thread that starts them keeps its own mask.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include "platform/worker_pool.h"

namespace kelvor {
namespace {

TEST(WorkerPool, ThreadsBlockTheInterruptSignals) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  ASSERT_EQ(sigismember(&before, SIGINT), 0) << "the test starts with SIGINT open";
  sigset_t seen;
  sigemptyset(&seen);
  {
    worker_pool pool(1);
    ASSERT_TRUE(pool.run([&] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); }));
    pool.wait_idle();
  }
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EQ(sigismember(&seen, signal_number), 1) << "blocked on the pool's thread";
  }
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), 0) << "still open on the thread that started it";
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
}

}  // namespace
}  // namespace kelvor
