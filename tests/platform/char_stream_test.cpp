#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/memory_stream.h"

namespace kelvor {
namespace {

std::string read_all(char_stream& in) {
  std::string got;
  for (int c; (c = in.get()) >= 0;) got.push_back(static_cast<char>(c));
  return got;
}

struct text_read_case {
  const char* name;
  std::string raw;
  std::string expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const text_read_case& c, std::ostream* os) { *os << c.name; }

class TextRead : public ::testing::TestWithParam<text_read_case> {};

TEST_P(TextRead, GivesTheTextModeCharacters) {
  const auto& param = GetParam();
  // Every buffer size, so that CR LF pairs and Ctrl-Z runs fall across refills too.
  for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, default_stream_buffer}) {
    auto in = make_memory_reader(param.raw, stream_mode::read_text, {}, buffer);
    EXPECT_EQ(read_all(*in), param.expected) << "buffer " << buffer;
    EXPECT_FALSE(in->error());
    EXPECT_EQ(in->get(), -1) << "the end stays the end";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TextRead,
    ::testing::Values(
        text_read_case{"crlf_becomes_lf", "a\r\nb\r\n", "a\nb\n"},
        text_read_case{"lone_cr_stays", "a\rb\r", "a\rb\r"},
        text_read_case{"cr_cr_lf", "a\r\r\nb", "a\r\nb"},
        text_read_case{"bare_lf_stays", "a\nb", "a\nb"},
        text_read_case{"ctrl_z_at_end_dropped", "ab\r\n\x1a", "ab\n"},
        text_read_case{"ctrl_z_run_at_end_dropped", "ab\x1a\x1a\x1a", "ab"},
        text_read_case{"ctrl_z_inside_is_data", "a\x1a" "b", "a\x1a" "b"},
        text_read_case{"ctrl_z_run_inside_is_data", "a\x1a\x1a\x1a\nb\x1a", "a\x1a\x1a\x1a\nb"},
        text_read_case{"only_ctrl_z", "\x1a\x1a", ""},
        text_read_case{"cr_before_ctrl_z_end", "a\r\x1a", "a\r"},
        text_read_case{"high_bytes", std::string("\xff\x80\x00z", 4), std::string("\xff\x80\x00z", 4)},
        text_read_case{"empty", "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(BinaryRead, KeepsEveryByte) {
  const std::string raw = "a\r\nb\x1a";
  auto in = make_memory_reader(raw, stream_mode::read_binary);
  EXPECT_EQ(read_all(*in), raw);
}

TEST(Write, TextModeStoresCrLfAndGivesBackLf) {
  std::string sink;
  {
    auto out = make_memory_writer(sink, stream_mode::write_text);
    for (char c : std::string("a\nb\r")) EXPECT_EQ(out->put(c), static_cast<unsigned char>(c));
    EXPECT_EQ(out->close(), 0);
  }
  EXPECT_EQ(sink, "a\r\nb\r");
}

TEST(Write, BinaryModeStoresBytesUnchangedAndEchoesHighBytes) {
  std::string sink;
  auto out = make_memory_writer(sink, stream_mode::write_binary);
  EXPECT_EQ(out->put('\n'), '\n');
  EXPECT_EQ(out->put(0xff), 0xff);
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(sink, "\n\xff");
}

TEST(Write, FailureOfTheNthByteFailsThatPutAndStaysSet) {
  std::string sink;
  auto out = make_memory_writer(sink, stream_mode::write_binary, {.fail_at = 3});
  EXPECT_EQ(out->put('a'), 'a');
  EXPECT_EQ(out->put('b'), 'b');
  EXPECT_FALSE(out->error());
  EXPECT_EQ(out->put('c'), -1);
  EXPECT_TRUE(out->error());
  EXPECT_EQ(out->put('d'), -1) << "the indicator stays set";
  EXPECT_EQ(sink, "ab");
}

TEST(Write, TextLineFeedFailsWhenEitherOfItsBytesFails) {
  for (std::size_t fail_at : {1u, 2u}) {
    std::string sink;
    auto out = make_memory_writer(sink, stream_mode::write_text, {.fail_at = fail_at});
    EXPECT_EQ(out->put('\n'), -1) << fail_at;
    EXPECT_TRUE(out->error());
  }
}

TEST(Read, FailureSetsTheIndicatorAndEndsTheData) {
  auto in = make_memory_reader("abcdef", stream_mode::read_binary, {.fail_at = 4});
  EXPECT_EQ(read_all(*in), "abc");
  EXPECT_TRUE(in->error());
  EXPECT_EQ(in->get(), -1);
}

TEST(Read, FailureRightAfterACrGivesTheCr) {
  auto in = make_memory_reader("a\r\n", stream_mode::read_text, {.fail_at = 3}, 2);
  EXPECT_EQ(read_all(*in), "a\r");
  EXPECT_TRUE(in->error());
}

TEST(Close, ReadStreamWithAFailureClosesCleanly) {
  auto in = make_memory_reader("ab", stream_mode::read_binary, {.fail_at = 1});
  EXPECT_EQ(in->get(), -1);
  EXPECT_TRUE(in->error());
  EXPECT_EQ(in->close(), 0);
  EXPECT_FALSE(in->is_open());
}

}  // namespace
}  // namespace kelvor
