// The worker pool: the giving thread may run a waiting task itself, and
// tasks no thread has begun can be dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/worker_pool.h"

namespace kelvor {
namespace {

// Holds the pool's one thread in a task until let go.
struct gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void hold() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(WorkerPool, TheGivingThreadRunsTheOldestWaitingTaskAndDropsTheRest) {
  worker_pool pool(1);
  gate held;
  ASSERT_TRUE(pool.run([&] { held.hold(); }));
  held.wait_entered();
  std::thread::id first_ran_on;
  std::atomic<bool> second_ran = false;
  ASSERT_TRUE(pool.run([&] { first_ran_on = std::this_thread::get_id(); }));
  ASSERT_TRUE(pool.run([&] { second_ran = true; }));
  EXPECT_EQ(pool.busy(), 3U);

  EXPECT_TRUE(pool.run_waiting_task());
  EXPECT_EQ(first_ran_on, std::this_thread::get_id()) << "the oldest waiting task, here";
  pool.drop_waiting();
  EXPECT_FALSE(pool.run_waiting_task()) << "nothing waits once dropped";
  EXPECT_EQ(pool.busy(), 1U) << "only the held task is under way";
  held.let_go();
  pool.wait_idle();
  EXPECT_FALSE(second_ran);
}

TEST(WorkerPool, WaitUntilLooksAgainAsTasksEnd) {
  worker_pool pool(2);
  std::atomic<int> ended = 0;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.run([&] { ++ended; }));
  pool.wait_until([&] { return ended.load() == 6; });
  EXPECT_EQ(ended.load(), 6);
}

}  // namespace
}  // namespace kelvor
