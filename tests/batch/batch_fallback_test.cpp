// A file the batch has no memory to keep waiting is updated on its own, and
// the run goes on as the files one by one would: a backup it keeps with -k
// stays known to every later file, so a sibling with the same backup name
// never deletes it as stale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_file_system.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";

struct fallback_case {
  const char* label;
  std::vector<std::string> files;
  std::string without_memory;  // the file whose first look runs out of memory
};

// What a run leaves: its status, what it said, and every file on disk.
std::string run_story(const fallback_case& c, std::size_t files_per_flush, bool threads,
                      bool out_of_memory) {
  fake_file_system fs;
  fs.flush_in_batches(files_per_flush);
  if (threads) fs.serve_threads();
  for (const auto& name : c.files) fs.add_file(name, original, 0640);
  if (out_of_memory) {
    fault f{fs_op::status, 1, 0, c.without_memory};
    f.out_of_memory = true;
    fs.add_fault(f);
  }
  run_settings keep;
  keep.keep_originals = true;
  const loop_outcome outcome = run_loop(fs, c.files, keep);
  EXPECT_TRUE(fs.all_faults_fired()) << "the allocation never failed";
  std::string story = cat(std::to_string(outcome.status), "\n", outcome.out, outcome.err);
  for (const auto& name : fs.names()) {
    story += cat(name, " ", std::to_string(fs.node(name)->mode), " ", fs.node(name)->data, "\n");
  }
  return story;
}

TEST(BatchFallback, ABackupKeptByAFileUpdatedAloneStaysKnown) {
  const fallback_case cases[] = {
      {"the first file, its sibling in the next batch", {"a.vyk", "b.vyk", "a.txt"}, "a.vyk"},
      {"a file after others, its sibling later", {"b.vyk", "a.vyk", "c.vyk", "a.txt"}, "a.vyk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string one_at_a_time = run_story(c, 1, false, false);
    ASSERT_NE(one_at_a_time.find("a.&&& 416 " + original), std::string::npos)
        << "a.vyk's old contents are kept\n" << one_at_a_time;
    for (const bool threads : {false, true}) {
      EXPECT_EQ(run_story(c, 8, threads, true), one_at_a_time) << (threads ? "with workers" : "");
    }
  }
}

}  // namespace
}  // namespace kelvor::testing
