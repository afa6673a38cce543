/*
 * Checks how char_stream turns stored bytes into characters and back, in text and binary mode, and
 * how it reports failures. Memory readers and writers supply the bytes, with a chosen failing byte
 * or buffer size where a test needs one, and limited_sink plays a channel that fills up.
 * Characters pass as values from 0 to 255, which leaves -1 to mean the end or a failure; error()
 * tells the two apart. The last test sends the same data through put() and write_stored() and
 * demands the same bytes, count and error number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "support/memory_stream.h"

namespace kelvor {
namespace {

std::string read_all(char_stream& in) {
  std::string got;
  // c has to be an int: held in a char, the byte 0xff could look like the -1 that ends the loop.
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
    // The empty braces set no failing byte. With a buffer of one byte, a CR is the last byte of
    // its buffer, so whether an LF follows is known only after the next refill.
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
    // put() gives back the character it was handed, not what was stored: '\n' returns 10 although
    // two bytes go out for it. The CR at the end gains no LF.
    for (char c : std::string("a\nb\r")) EXPECT_EQ(out->put(c), static_cast<unsigned char>(c));
    EXPECT_EQ(out->close(), 0);
  }
  EXPECT_EQ(sink, "a\r\nb\r");
}

TEST(Write, BinaryModeStoresBytesUnchangedAndEchoesHighBytes) {
  std::string sink;
  auto out = make_memory_writer(sink, stream_mode::write_binary);
  EXPECT_EQ(out->put('\n'), '\n');
  // 0xff must come back as 255. Passed through a signed char it would be -1, the value that means
  // failure.
  EXPECT_EQ(out->put(0xff), 0xff);
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(sink, "\n\xff");
}

TEST(Write, FailureOfTheNthByteFailsThatPutAndStaysSet) {
  std::string sink;
  // fail_at counts from 1, so a and b are stored and c is the byte that fails. The put() of c
  // reports it at once, without waiting for a close.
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
  // A line feed is stored as two bytes: 1 fails its CR, 2 the LF behind it. Either way the caller
  // sees one failed put().
  for (std::size_t fail_at : {1u, 2u}) {
    std::string sink;
    auto out = make_memory_writer(sink, stream_mode::write_text, {.fail_at = fail_at});
    EXPECT_EQ(out->put('\n'), -1) << fail_at;
    EXPECT_TRUE(out->error());
  }
}

TEST(Read, FailureSetsTheIndicatorAndEndsTheData) {
  auto in = make_memory_reader("abcdef", stream_mode::read_binary, {.fail_at = 4});
  // The three bytes before the failing fourth are still given. The -1 after them looks like a
  // plain end, so a reader has to ask error() before it takes the data as whole.
  EXPECT_EQ(read_all(*in), "abc");
  EXPECT_TRUE(in->error());
  EXPECT_EQ(in->get(), -1);
}

TEST(Read, FailureRightAfterACrGivesTheCr) {
  // With a buffer of 2 the first fill holds a and the CR, and the refill that would show the LF
  // fails. The CR is then given as data, not lost with the failure.
  auto in = make_memory_reader("a\r\n", stream_mode::read_text, {.fail_at = 3}, 2);
  EXPECT_EQ(read_all(*in), "a\r");
  EXPECT_TRUE(in->error());
}

TEST(Close, ReadStreamWithAFailureClosesCleanly) {
  auto in = make_memory_reader("ab", stream_mode::read_binary, {.fail_at = 1});
  EXPECT_EQ(in->get(), -1);
  EXPECT_TRUE(in->error());
  // The failed read was told by error() already; close() answers for the closing alone and gives
  // 0.
  EXPECT_EQ(in->close(), 0);
  EXPECT_FALSE(in->is_open());
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// Takes bytes up to `limit` and fails the write that would store more, as a
// full disk fails the write of a whole buffer.
class limited_sink final : public byte_channel {
 public:
  limited_sink(std::string& sink, std::size_t limit) : sink_(sink), limit_(limit) {}
  transfer read(std::span<unsigned char>) override { return {0, 9}; }
  int write(std::span<const unsigned char> src) override {
    // The inner min keeps the subtraction from wrapping below zero once the sink holds limit_
    // bytes or more. With a limit of 3, two bytes stored and two offered, fits is min(2, 3 - 2) =
    // 1: one byte is stored and the write still fails.
    const std::size_t fits = std::min(src.size(), limit_ - std::min(limit_, sink_.size()));
    sink_.append(reinterpret_cast<const char*>(src.data()), fits);
    return fits == src.size() ? 0 : 28;
  }
  int close() override { return 0; }

 private:
  std::string& sink_;
  std::size_t limit_;
};

// Stored bytes written at once give the channel what put() of their
// characters gives it, and name the character whose put() would fail.
TEST(WriteStored, IsPutOfTheCharactersItStores) {
  struct stored_case {
    stream_mode mode;
    std::string characters;
  };
  const stored_case cases[] = {
      {stream_mode::write_text, "ab\ncd\r\n\r\re\n\nf"},
      {stream_mode::write_binary, "ab\ncd\r\n\r\re\n\nf"},
  };
  for (const stored_case& c : cases) {
    std::string stored;
    // Builds the stored form by hand, apart from the code under test. The 13 characters hold four
    // line feeds, so text mode stores 17 bytes and binary mode 13.
    for (const char ch : c.characters) {
      if (ch == '\n' && c.mode == stream_mode::write_text) stored += '\r';
      stored += ch;
    }
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(stored.data()),
                                               stored.size());
    for (const std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
      // The last round lies one beyond the stored size, so its sink has room for everything and
      // the run without a failure is compared too.
      for (std::size_t fail_at = 1; fail_at <= stored.size() + 1; ++fail_at) {
        SCOPED_TRACE(testing::Message() << "text " << (c.mode == stream_mode::write_text)
                                        << ", buffer " << buffer << ", failing byte " << fail_at);
        std::string by_put;
        auto one = std::make_unique<char_stream>(std::make_unique<limited_sink>(by_put, fail_at - 1),
                                                 c.mode, buffer);
        std::size_t put_bytes = 0;  // stored bytes of the characters put
        for (const char ch : c.characters) {
          // The character whose put() fails is not counted. Those counted may still be in the
          // buffer and never reach the sink, which is why the count and the sink's contents are
          // compared separately.
          if (one->put(static_cast<unsigned char>(ch)) < 0) break;
          put_bytes += ch == '\n' && c.mode == stream_mode::write_text ? 2 : 1;
        }
        (void)one->flush();
        std::string at_once;
        auto whole = std::make_unique<char_stream>(
            std::make_unique<limited_sink>(at_once, fail_at - 1), c.mode, buffer);
        // In two calls of whole characters, the second beginning inside a buffer.
        std::size_t done = whole->write_stored(bytes.first(2));
        // The first two bytes are "ab" in both modes, so no CR LF pair is cut. After a short first
        // call nothing more is written, just as the put() loop stops at its first failure.
        if (done == 2) done += whole->write_stored(bytes.subspan(2));
        (void)whole->flush();
        EXPECT_EQ(at_once, by_put);
        EXPECT_EQ(done, put_bytes);
        EXPECT_EQ(whole->error_number(), one->error_number());
      }
    }
  }
}

}  // namespace
}  // namespace kelvor
