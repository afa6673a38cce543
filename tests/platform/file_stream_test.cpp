/*
 * Runs open_file_stream() on real files: reading and writing in both modes, exclusive creation,
 * and how failed opens and writes come back. An open gives a stream or an error number, so a test
 * looks at the stream before it uses it. Written data may wait in a buffer, so close() or sync()
 * has to succeed before the contents are read back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::temp_dir;

// The access test an update makes: the open, then the held file's own look.
int access_of(const std::string& name, access_need need) {
  // A refusal by the open is returned as it is; after a good open the held file's own test
  // decides. The file is let go on return, so nothing stays held between two calls.
  std::unique_ptr<held_file> held;
  if (const int err = native_file_system().open_for_update(name, need, held); err != 0) return err;
  return held->access_test(need);
}

TEST(FileStream, TextRoundTripRestoresCarriageReturns) {
  temp_dir dir;
  const auto in_path = dir.write("in.vyk", "1abc\r\n* plain\r\n\x1a");
  auto opened = open_file_stream(in_path.string(), stream_mode::read_text);
  ASSERT_TRUE(opened.stream) << opened.error;
  // Text reading drops the Ctrl-Z at the end, so neither result has it. Both rounds write to the
  // same name, and the second result is two bytes shorter: 13 after 15. Leftovers of the first
  // would show if the open did not empty the file.
  for (const auto& [mode, expected] :
       {std::pair{stream_mode::write_text, std::string("1abc\r\n* plain\r\n")},
        std::pair{stream_mode::write_binary, std::string("1abc\n* plain\n")}}) {
    auto in = open_file_stream(in_path.string(), stream_mode::read_text);
    ASSERT_TRUE(in.stream);
    auto out = open_file_stream((dir / "out").string(), mode);
    ASSERT_TRUE(out.stream) << out.error;
    for (int c; (c = in.stream->get()) >= 0;) ASSERT_EQ(out.stream->put(c), c);
    EXPECT_FALSE(in.stream->error());
    EXPECT_EQ(out.stream->close(), 0);
    EXPECT_EQ(dir.read("out"), expected);
  }
}

TEST(FileStream, LargeFilePassesThroughManyBuffers) {
  temp_dir dir;
  std::string data;
  // The running alphabet makes a block that is lost, doubled or out of place show in the
  // comparison, which one repeated letter would not do for swapped blocks.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  const auto path = dir.write("big", data);
  auto in = open_file_stream(path.string(), stream_mode::read_text);
  auto out = open_file_stream((dir / "copy").string(), stream_mode::write_binary);
  ASSERT_TRUE(in.stream && out.stream);
  for (int c; (c = in.stream->get()) >= 0;) ASSERT_EQ(out.stream->put(c), c);
  EXPECT_EQ(out.stream->close(), 0);
  EXPECT_EQ(dir.read("copy"), data);
}

TEST(FileStream, OpeningAMissingFileGivesErrorTwo) {
  temp_dir dir;
  auto opened = open_file_stream((dir / "missing").string(), stream_mode::read_text);
  EXPECT_FALSE(opened.stream);
  EXPECT_EQ(opened.error, 2);
}

TEST(FileStream, ExclusiveCreateRefusesAnExistingName) {
  temp_dir dir;
  dir.write("taken", "old");
  auto opened = open_file_stream((dir / "taken").string(), stream_mode::write_text,
                                 {.exclusive = true});
  EXPECT_FALSE(opened.stream);
  EXPECT_NE(opened.error, 0);
  EXPECT_EQ(dir.read("taken"), "old");
}

// What a killed run leaves half written must not pass for a finished file.
TEST(FileStream, ReadOnlyUntilCompleteOpensOnlyOnceSyncedOrClosed) {
  temp_dir dir;
  for (const bool synced : {false, true}) {
    const auto name = (dir / (synced ? "synced" : "closed")).string();
    auto opened = open_file_stream(name, stream_mode::write_binary,
                                   {.exclusive = true, .read_only_until_complete = true});
    ASSERT_TRUE(opened.stream) << name;
    for (const char c : std::string_view("data")) opened.stream->put(c);
    // The name exists already, but the access test must refuse it while the contents are
    // incomplete.
    EXPECT_EQ(access_of(name, access_need::write), EACCES) << name;
    if (synced) {
      // sync() alone completes the file: it passes the access test while the stream is still open.
      // The other round leaves this to close().
      ASSERT_EQ(opened.stream->sync(), 0) << name;
      EXPECT_EQ(access_of(name, access_need::write), 0) << name;
    }
    ASSERT_EQ(opened.stream->close(), 0) << name;
    EXPECT_EQ(access_of(name, access_need::read_write), 0) << name;
    EXPECT_EQ(dir.read(synced ? "synced" : "closed"), "data");
  }
}

TEST(FileStream, WriteFailureShowsAtCloseOrEarlier) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full, which only POSIX systems have";
#endif
  // /dev/full accepts the open and fails every write with ENOSPC.
  auto out = open_file_stream("/dev/full", stream_mode::write_binary);
  ASSERT_TRUE(out.stream);
  // The result is not looked at, because a single byte may just go into the buffer. The failure
  // has to show at the latest when close() writes the byte out.
  out.stream->put('x');
  const int result = out.stream->close();
  EXPECT_NE(result, 0);
}

}  // namespace
}  // namespace kelvor
