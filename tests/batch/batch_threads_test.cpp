// The batch's threads come from the run's budget: with one job it starts
// none and makes the very calls, in the very order, that a file system
// served on one thread gets; with more, every call made off the main
// thread (the workers', the flusher's, the release queue's) has the
// interrupt signals held back.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "platform/worker_pool.h"
#include "support/fake_file_system.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";
const std::vector<std::string> five = {"a.vyk", "b.vyk", "c.vyk", "d.vyk", "e.vyk"};

// Batches of two, so that a full batch is flushed while the next fills.
fake_file_system five_files(bool threads) {
  fake_file_system fs;
  fs.flush_in_batches(2);
  if (threads) fs.serve_threads();
  for (const auto& name : five) fs.add_file(name, original, 0640);
  return fs;
}

TEST(BatchThreads, OneJobStartsNoThreadAndMakesTheCallsOfOneThread) {
  run_settings one_job;
  one_job.jobs = 1;
  fake_file_system alone = five_files(false);
  const loop_outcome expected = run_loop(alone, five, one_job);

  fake_file_system served = five_files(true);
  const std::size_t before = worker_pool::threads_started();
  const loop_outcome outcome = run_loop(served, five, one_job);
  EXPECT_EQ(worker_pool::threads_started() - before, 0U);
  EXPECT_EQ(served.log(), alone.log());
  EXPECT_EQ(outcome.status, expected.status);
  EXPECT_EQ(outcome.out, expected.out);
  EXPECT_EQ(outcome.err, expected.err);
  for (const auto& name : five) EXPECT_EQ(served.node(name)->data, converted(original)) << name;

  // The same run with jobs to spare does start them.
  fake_file_system again = five_files(true);
  run_settings four_jobs;
  four_jobs.jobs = 4;
  const std::size_t before_four = worker_pool::threads_started();
  EXPECT_EQ(run_loop(again, five, four_jobs).err, expected.err);
  EXPECT_GT(worker_pool::threads_started() - before_four, 0U);
}

#if !defined(_WIN32)
TEST(BatchThreads, EveryCallOffTheMainThreadHasTheInterruptsHeldBack) {
  fake_file_system fs = five_files(true);
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::string> open_off_main;  // calls made off it with a signal open
  std::size_t off_main = 0;
  bool flushed_off_main = false;
  fs.watch_calls([&](const std::string& logged) {
    if (std::this_thread::get_id() == main_thread) return;
    ++off_main;
    flushed_off_main = flushed_off_main || logged.starts_with("sync_file_system ");
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&mask, signal_number) != 1) {
        open_off_main.push_back(logged);
        break;
      }
    }
  });
  run_settings four_jobs;
  four_jobs.jobs = 4;
  const loop_outcome outcome = run_loop(fs, five, four_jobs);
  fs.watch_calls(nullptr);
  EXPECT_EQ(outcome.err, "");
  EXPECT_GT(off_main, 0U) << "the workers took no step";
  EXPECT_TRUE(flushed_off_main) << "no batch was flushed while the next filled";
  EXPECT_EQ(open_off_main, std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace kelvor::testing
