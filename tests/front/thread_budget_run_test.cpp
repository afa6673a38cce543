// A whole run over many small files on the real file system: with
// --jobs=1 it starts no thread at all, and with more jobs (where the
// system takes files on several threads) it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/entry.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "support/string_sink.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

struct counted_run {
  int status = -1;
  std::string err;
  std::size_t threads = 0;
};

// A record line of `length` data characters.
std::string record(std::size_t length) {
  std::string line(length + 2, 'x');
  line.front() = '1';
  line.back() = '\n';
  return line;
}

counted_run run_over_small_files(const testing::temp_dir& dir, const std::string& jobs) {
  std::vector<std::string> arguments = {"kelvor", jobs, "-q", "-l", "-b"};
  for (int i = 0; i < 200; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f').append(".vyk");
    arguments.push_back(dir.write(name, record(70)).string());
  }
  string_sink out;
  string_sink err;
  console con{out, err};
  counted_run run;
  const std::size_t before = worker_pool::threads_started();
  run.status = run_tool(arguments, con, native_file_system());
  run.threads = worker_pool::threads_started() - before;
  run.err = err.text();
  return run;
}

TEST(ThreadBudgetRun, OneJobOverTwoHundredSmallFilesStartsNoThread) {
  const testing::temp_dir dir;
  const counted_run one = run_over_small_files(dir, "--jobs=1");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.threads, 0U);
  EXPECT_EQ(dir.read("f199.vyk"), record(60) + '2' + std::string(10, 'x') + '\n');

  // Where the system flushes many files together on several threads, more
  // jobs start them (Windows takes each file on its own, on one thread).
  file_system& fs = native_file_system();
  const testing::temp_dir again;
  const counted_run two = run_over_small_files(again, "--jobs=2");
  EXPECT_EQ(two.status, 0);
  if (fs.serves_several_threads() && fs.files_per_flush() > 1) {
    EXPECT_GT(two.threads, 0U) << "the batch's workers count";
  }
}

}  // namespace
}  // namespace kelvor
