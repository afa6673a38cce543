// The pkt-line codec over memory: the bytes the writers give, and every
// packet and fault the reader tells from a stream.
#include "filter/pkt_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_stream.h"

namespace kelvor {
namespace {

// Copies the payload by pointer and size, so the text keeps any zero bytes and does not depend on
// the reader afterwards.
std::string bytes_of(std::span<const unsigned char> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// Only a view: the string must outlive it. A literal passed in becomes a temporary that lasts
// until the end of the full expression, long enough for one call.
std::span<const unsigned char> span_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// What the reader makes of `input`: one word per packet, up to the end or
// the first fault ("data:<payload>", "flush", "end", "fault:<which>").
std::vector<std::string> read_all(std::string input, memory_faults faults = {}) {
  auto in = make_memory_reader(std::move(input), stream_mode::read_binary, faults);
  packet_reader reader(*in);
  std::vector<std::string> seen;
  for (;;) {
    // The continue statements go on with the outer loop and the end returns, so only a fault
    // leaves this switch for the one below that names it.
    switch (reader.next()) {
      case packet_kind::data: seen.push_back("data:" + bytes_of(reader.payload())); continue;
      case packet_kind::flush: seen.emplace_back("flush"); continue;
      case packet_kind::end: seen.emplace_back("end"); return seen;
      case packet_kind::fault: break;
    }
    switch (reader.fault()) {
      case packet_fault::bad_length: seen.emplace_back("fault:bad_length"); break;
      case packet_fault::too_long: seen.emplace_back("fault:too_long"); break;
      case packet_fault::truncated: seen.emplace_back("fault:truncated"); break;
      case packet_fault::read_failed: seen.emplace_back("fault:read_failed"); break;
      // Would show a fault that was reported without a reason; no case expects it.
      case packet_fault::none: seen.emplace_back("fault:none"); break;
    }
    return seen;
  }
}

struct reading_case {
  const char* name;
  std::string input;
  std::vector<std::string> seen;
};

// A length counts its own four digits, so "0004" is an empty packet and not a flush, while 1 to 3
// are errors. "fff0" is 65520, which is 4 + 65516, the longest allowed. In "0005a0000000" the last
// three zeros are a length cut short, after a good packet and a flush.
TEST(PacketReader, TellsPacketsAndFaultsApart) {
  const std::string longest(max_packet_payload, 'x');
  const std::vector<reading_case> cases = {
      {"nothing", "", {"end"}},
      {"flush", "0000", {"flush", "end"}},
      {"text and flush", "000ahello\n0000", {"data:hello\n", "flush", "end"}},
      {"empty payload", "0004", {"data:", "end"}},
      {"upper-case digits", "000Ahello\n", {"data:hello\n", "end"}},
      {"longest payload", "fff0" + longest, {"data:" + longest, "end"}},
      {"one byte too long", "fff1" + longest + "x", {"fault:too_long"}},
      {"largest length", "ffff", {"fault:too_long"}},
      {"length below a header", "0003", {"fault:bad_length"}},
      {"length one", "0001", {"fault:bad_length"}},
      {"not hexadecimal", "00g4", {"fault:bad_length"}},
      {"a space in the length", " 004", {"fault:bad_length"}},
      {"ends inside the length", "00", {"fault:truncated"}},
      {"ends inside the payload", "0009hel", {"fault:truncated"}},
      {"ends after good packets", "0005a0000000", {"data:a", "flush", "fault:truncated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.seen) << c.name;
}

TEST(PacketReader, PayloadsAcrossBufferEnds) {
  // Packets longer than the stream's buffer, and more of them than fit in it.
  std::string input;
  std::vector<std::string> expected;
  // The lengths are 65516, 57597, 49678, 41759 and 33840, each with its own letter, so lost or
  // mixed bytes show up.
  for (int i = 0; i < 5; ++i) {
    const std::string payload(max_packet_payload - static_cast<std::size_t>(i) * 7919,
                              static_cast<char>('a' + i));
    // Four digits and the terminator. The largest value here is 65520, or fff0, so it fits.
    char header[5];
    std::snprintf(header, sizeof header, "%04zx", payload.size() + packet_header_size);
    input += header + payload;
    expected.push_back("data:" + payload);
  }
  expected.emplace_back("end");
  auto in = make_memory_reader(input, stream_mode::read_binary, {}, 1000);
  packet_reader reader(*in);
  std::vector<std::string> seen;
  while (reader.next() == packet_kind::data) seen.push_back("data:" + bytes_of(reader.payload()));
  seen.emplace_back("end");
  EXPECT_EQ(seen, expected);
}

TEST(PacketReader, AReadFailureIsNotTheEnd) {
  // At a packet's first byte and inside one: never a clean end.
  EXPECT_EQ(read_all("0005a0005b", {.fail_at = 6}),
            (std::vector<std::string>{"data:a", "fault:read_failed"}));
  // Byte 8 is the third digit of that length, where an end of input would be reported as truncated
  // instead.
  EXPECT_EQ(read_all("0005a0005b", {.fail_at = 8}),
            (std::vector<std::string>{"data:a", "fault:read_failed"}));
}

TEST(PacketReader, TextDropsOneLineFeed) {
  // "000b" is 11, so seven bytes follow, "status" and its line feed. The second packet has three
  // line feeds and keeps two; the third has none and stays whole.
  auto in = make_memory_reader("000bstatus\n0008a\n\n\n0005b");
  packet_reader reader(*in);
  ASSERT_EQ(reader.next(), packet_kind::data);
  EXPECT_EQ(reader.text(), "status");
  ASSERT_EQ(reader.next(), packet_kind::data);
  EXPECT_EQ(reader.text(), "a\n\n");
  ASSERT_EQ(reader.next(), packet_kind::data);
  EXPECT_EQ(reader.text(), "b");
}

TEST(PacketWriter, WritesGitsFraming) {
  std::string sink;
  {
    auto out = make_memory_writer(sink);
    EXPECT_EQ(write_text_packet(*out, "version=2"), 0);
    EXPECT_EQ(write_flush_packet(*out), 0);
    EXPECT_EQ(write_packets(*out, span_of("")), 0);  // nothing at all
    EXPECT_EQ(write_packets(*out, span_of("a\nb")), 0);
    EXPECT_EQ(out->close(), 0);
  }
  // "version=2" gains a line feed: 10 + 4 = 14, or 000e. Then come the flush, nothing for the
  // empty payload, and 3 + 4 = 7 for "a\nb", to which write_packets adds no line feed.
  EXPECT_EQ(sink, "000eversion=2\n00000007a\nb");
}

TEST(PacketWriter, SplitsAPayloadAtTheLongestPacket) {
  // Two full packets and a rest of three bytes, so the last packet must carry its own shorter
  // length.
  const std::string payload(2 * max_packet_payload + 3, 'z');
  std::string sink;
  {
    auto out = make_memory_writer(sink);
    EXPECT_EQ(write_packets(*out, span_of(payload)), 0);
    EXPECT_EQ(out->close(), 0);
  }
  EXPECT_EQ(read_all(sink),
            (std::vector<std::string>{"data:" + payload.substr(0, max_packet_payload),
                                      "data:" + payload.substr(0, max_packet_payload), "data:zzz",
                                      "end"}));
}

TEST(PacketWriter, GivesTheErrorNumberOfAFailedWrite) {
  // The status packet takes 19 bytes: 1 and 4 fall in its length, 5 on its first payload byte and
  // 19 on its line feed. 21 is the second digit of the flush, so there the second call must report
  // the error.
  for (const std::size_t at : {1U, 4U, 5U, 19U, 21U}) {
    std::string sink;
    auto out =
        make_memory_writer(sink, stream_mode::write_binary, {.fail_at = at, .error_number = 28});
    const int first = write_text_packet(*out, "status=success");
    const int second = write_flush_packet(*out);
    EXPECT_EQ(at <= 19 ? first : second, 28) << at;
  }
}

TEST(PacketChannel, AStreamOverItWritesDataPackets) {
  std::string sink;
  {
    auto out = make_memory_writer(sink);
    // The outer stream turns each line feed into CR LF before the channel frames the bytes, so the
    // packet lengths count the translated text. The sink below stays in its default mode, which
    // must not translate again.
    char_stream content(std::make_unique<packet_channel>(*out), stream_mode::write_text, 8);
    for (const char c : std::string("1ab\n2c\n")) content.put(c);
    EXPECT_EQ(content.close(), 0);
    // Closing the content leaves the stream under it open: the channel only borrows it, and
    // further packets can follow on it.
    EXPECT_TRUE(out->is_open());
    EXPECT_EQ(out->close(), 0);
  }
  std::string joined;
  // Joins the payloads without checking where the packets were cut, since that depends on when the
  // stream hands its bytes on.
  for (const auto& seen : read_all(sink)) {
    if (seen.starts_with("data:")) joined += seen.substr(5);
  }
  EXPECT_EQ(joined, "1ab\r\n2c\r\n");
}

}  // namespace
}  // namespace kelvor
