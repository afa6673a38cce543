// The progress line: its text, when it is drawn, that every other write
// erases it first, and that the end leaves nothing of it. One sink stands
// for the terminal, which both streams may share; the clock is given.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "run/progress_line.h"
#include "support/string_sink.h"

namespace kelvor::testing {
namespace {

using namespace std::chrono_literals;

// Each unit starts at 1024 of the one below: 1023 stays in bytes, 1024 reads 1.0 KiB, and 4718592
// / 1048576 gives 4.5 MiB. TiB is the last unit, so 5 << 50 reads 5120.0 TiB. With known totals
// the noun follows the total, not the count: "0 of 1 file".
TEST(ProgressText, CountsFilesAndBytesOfTheTotalsWhereKnown) {
  struct text_case {
    std::uint64_t files;
    std::uint64_t bytes;
    progress_totals totals;
    const char* text;
  };
  const text_case cases[] = {
      {0, 0, {}, "0 files, 0 bytes"},
      {1, 1, {}, "1 file, 1 byte"},
      {12, 1023, {}, "12 files, 1023 bytes"},
      {12, 1024, {}, "12 files, 1.0 KiB"},
      {3, 4718592, {true, 300, 83886080}, "3 of 300 files, 4.5 MiB of 80.0 MiB"},
      {0, 3758096384, {true, 1, 3758096384}, "0 of 1 file, 3.5 GiB of 3.5 GiB"},
      {1, 5ULL << 40, {}, "1 file, 5.0 TiB"},
      {1, 5ULL << 50, {}, "1 file, 5120.0 TiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.files, c.bytes, c.totals), c.text);
  }
}

class ProgressLine : public ::testing::Test {
 protected:
  string_sink terminal;
  string_sink out;  // the standard output, redirected
  // Both streams share one terminal here, so a write to either one lands on the drawn line; in
  // `split` just the error stream does.
  console con{terminal, terminal};
  console split{out, terminal};
  progress_line::clock::time_point start{};
};

// The tick at exactly `first_draw` draws, the one 1 ms earlier does not. A tick whose text equals
// the drawn one writes nothing; a changed text goes over the old one after a bare '\r'.
TEST_F(ProgressLine, ShowsOnlyOnceTheRunHasGoneOnAWhileAndOnlyWhatIsNew) {
  progress_line line(con, {}, start);
  line.files_done() = 2;
  line.tick(start + progress_line::first_draw - 1ms);
  EXPECT_EQ(terminal.text(), "");
  line.tick(start + progress_line::first_draw);
  EXPECT_EQ(terminal.text(), "\r2 files, 0 bytes");
  line.tick(start + 1s);
  EXPECT_EQ(terminal.text(), "\r2 files, 0 bytes");
  line.files_done() = 10;
  line.tick(start + 2s);
  EXPECT_EQ(terminal.text(), "\r2 files, 0 bytes\r10 files, 0 bytes");
}

// The bytes that wipe a line of `width` characters: back to the start, spaces over the text, back
// again. "0 files, 4.9 KiB" has 16 characters, so 18 bytes are expected.
std::string erase(std::size_t width) {
  std::string text(width + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  return text;
}

std::string joined(std::string a, std::string_view b) { return a.append(b); }

TEST_F(ProgressLine, EveryWriteErasesItFirstAndAShorterLineCoversALongerOne) {
  progress_line line(con, {}, start);
  line.bytes_done() = 5000;
  line.tick(start + 1s);
  EXPECT_EQ(terminal.text(), "\r0 files, 4.9 KiB");
  terminal.clear();
  line.sinks().out.write("updating file a.vyk (6 bytes)\n");
  line.sinks().err.write("Cannot find file b.vyk: No such file or directory\n");
  // One erasure for two writes: after the first the line is gone, and the second must not wipe
  // what the first one wrote.
  EXPECT_EQ(terminal.text(), joined(erase(16), "updating file a.vyk (6 bytes)\n"
                                               "Cannot find file b.vyk: No such file or directory\n"));
  terminal.clear();
  line.tick(start + 2s);
  line.bytes_done() = 1;
  line.tick(start + 3s);
  // The tick at 2 s draws the same text again because the writes had erased it. "0 files, 1 byte"
  // is 15 characters, so one space pads it over the 16 drawn before.
  EXPECT_EQ(terminal.text(), "\r0 files, 4.9 KiB\r0 files, 1 byte ");
  terminal.clear();
  line.finish();
  EXPECT_EQ(terminal.text(), erase(16));
  line.tick(start + 4s);
  line.sinks().err.write("3 files updated, 0 unchanged, 0 failed\n");
  // After `finish` a tick draws nothing, so the summary comes with no further erasure before it.
  EXPECT_EQ(terminal.text(), joined(erase(16), "3 files updated, 0 unchanged, 0 failed\n"));
}

TEST_F(ProgressLine, AListingAroundTheSinksIsWrittenOnceTheLineIsErased) {
  progress_line line(split, {true, 1, 10}, start);
  line.tick(start + 1s);
  {
    // The inner scope ends the hold before the sink is written below.
    const auto held = line.erased();
    EXPECT_EQ(terminal.text(), joined("\r0 of 1 file, 0 bytes of 10 bytes", erase(32)));
  }
  line.sinks().out.write("a.vyk\n");
  EXPECT_EQ(out.text(), "a.vyk\n");
}

TEST_F(ProgressLine, ItsThreadDrawsAndStopsAtTheEnd) {
  // A start an hour back puts `first_draw` long past, so the thread need not wait for it.
  progress_line line(con, {}, progress_line::clock::now() - 1h);
  line.files_done() = 7;
  line.start();
  // Looks every 10 ms, for about 5 s at most, so that a slow machine does not fail the test. Each
  // look also erases the line, which the checks below allow for by testing just the start and the
  // end of the text.
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    // Written by the line's thread: read only under the line's lock.
    const auto held = line.erased();
    if (!terminal.text().empty()) break;
  }
  line.finish();
  EXPECT_TRUE(terminal.text().starts_with("\r7 files, 0 bytes")) << terminal.text();
  EXPECT_TRUE(terminal.text().ends_with("\r")) << terminal.text();
}

}  // namespace
}  // namespace kelvor::testing
