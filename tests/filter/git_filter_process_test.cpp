// The git filter process over memory streams: the handshake, the answers
// for each file, a file it cannot convert, and the streams that break the
// protocol.
#include "filter/git_filter_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "filter/filter_packets.h"
#include "filter/pkt_line.h"
#include "platform/file_system.h"
#include "platform/temp_file.h"
#include "reformat/format_stream.h"
#include "settings/hook_presets.h"
#include "support/memory_stream.h"
#include "support/string_sink.h"

namespace kelvor {
namespace {

// Line ends are mixed on purpose. Binary output turns the CR LF ends into LF and text output turns
// the LF ends into CR LF, so either conversion changes these bytes, and a smudge that returns them
// unchanged cannot have converted them.
const std::string sample =
    "* Vyk:2.0\r\n1abc{.def}ghi %I% &A& xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
    "* plain\n1short\n2cont\r\n1%M%\t&R&\n";

using testing::content_packets;
using testing::flush_packet;
using testing::greeting;
using testing::packet;
using testing::request;
using testing::text_packet;

// The answers, read back: text lines as they are, a content joined into
// one "content:" entry, flushes as "0000".
std::vector<std::string> answers(const std::string& written) {
  auto in = make_memory_reader(written);
  packet_reader reader(*in);
  std::vector<std::string> seen;
  // Tells a content packet from a text line, since both arrive as plain data packets. A content
  // can only begin straight after "status=success\n" and its flush. Later packets are appended to
  // that entry, so the packet sizes the filter chose do not matter to a comparison. The next flush
  // ends it.
  bool in_content = false;
  for (packet_kind kind = reader.next(); kind != packet_kind::end; kind = reader.next()) {
    // Output that stops inside a packet or is malformed leaves a last "fault" entry, so a
    // comparison with the expected answers fails instead of passing on a shortened list.
    if (kind == packet_kind::fault) {
      seen.emplace_back("fault");
      break;
    }
    if (kind == packet_kind::flush) {
      in_content = false;
      seen.emplace_back("0000");
      continue;
    }
    const std::string payload(reinterpret_cast<const char*>(reader.payload().data()),
                              reader.payload().size());
    if (in_content) {
      seen.back() += payload;
    } else if (!seen.empty() && seen.back() == "0000" && seen.size() >= 2 &&
               seen[seen.size() - 2] == "status=success\n") {
      in_content = true;
      seen.push_back("content:" + payload);
    } else {
      seen.push_back(payload);
    }
  }
  return seen;
}

struct served {
  int status;
  std::vector<std::string> answers;
  std::string err;
};

served serve(const std::string& input, run_settings settings = {},
             const content_holding& holding = {}) {
  // `settings` is a copy, so the presets applied here do not reach the caller, who may pass the
  // same settings to converted() for the expected bytes.
  apply_hook_presets(settings);
  // Declared before the writer that fills it, so it is destroyed after the writer. It is read back
  // only once the writer is closed.
  std::string written;
  string_sink err;
  auto in = make_memory_reader(input);
  auto out = make_memory_writer(written);
  const int status = serve_git_filter(settings, *in, *out, err, native_file_system(), holding);
  out->close();
  return {status, answers(written), err.text()};
}

// What --stdin gives for `data` under `settings`, without the hook presets.
std::string converted(const std::string& data, const run_settings& settings) {
  std::string sink;
  // The data is opened as text here, while serve() passes no mode for its packet stream. The
  // packets carry exact byte counts, which a line-end translation would upset.
  auto in = make_memory_reader(data, stream_mode::read_text);
  auto out = make_memory_writer(
      sink, settings.binary_output ? stream_mode::write_binary : stream_mode::write_text);
  // The options are filled by position, so their order has to follow the fields of the struct that
  // format_stream takes.
  format_stream(*in, out.get(),
                {settings.break_at_length, settings.max_length, settings.break_at_fields,
                 settings.break_keywords, settings.keyword_mode},
                nullptr);
  out->close();
  return sink;
}

// The full answer to greeting(): six entries, with no line for "delay", which greeting() offers by
// default. Tests that need another set of capabilities spell out their own list.
const std::vector<std::string> handshake_answer = {
    "git-filter-server\n", "version=2\n",         "0000",
    "capability=clean\n",  "capability=smudge\n", "0000"};

// An empty content is the flush alone.
std::vector<std::string> success(const std::string& data) {
  if (data.empty()) return {"status=success\n", "0000", "0000", "0000"};
  // Five entries: the status, its flush, the joined content, the flush that ends the content, and
  // the flush of an empty closing list. The empty closing list lets the success stand. A failure
  // found after the content began puts "status=error" in that place.
  return {"status=success\n", "0000", "content:" + data, "0000", "0000"};
}

// `a` is taken by value, so handshake_answer can be passed again and again without being changed.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GitFilterProcess, ConvertsEachFileAsTheStandardInputFilterDoes) {
  run_settings binary;
  binary.break_at_length = true;
  binary.break_at_fields = true;
  binary.binary_output = true;
  run_settings text_mode = binary;
  text_mode.binary_output = false;
  // The second settings differ in line ends and in keyword conversion, so a filter that dropped
  // either option would fail in one of the two rounds.
  text_mode.keyword_mode = keyword_conversion::to_ampersand;
  const std::string big(3 * max_packet_payload + 11, 'y');  // several packets each way
  for (const auto& settings : {binary, text_mode}) {
    // The empty smudge stands between two converted files, so the test also shows that one process
    // carries nothing over from one request to the next.
    const served s = serve(greeting() + request("clean", "a.vyk", sample) +
                               request("smudge", "dir/b c.vyk", "") +
                               request("clean", "big.vyk", "1" + big + "\n"),
                           settings);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
    const auto expected =
        joined(joined(joined(handshake_answer, success(converted(sample, settings))), success("")),
               success(converted("1" + big + "\n", settings)));
    // Compared inside EXPECT_TRUE so that a failure prints a packet count and not the content of
    // several packets.
    EXPECT_TRUE(s.answers == expected) << "the answers differ (" << s.answers.size() << " packets)";
  }
}

// A checkout writes what was stored, byte for byte, whatever the settings:
// clean stored the layout already, and a checkout must not hang on a
// conversion.
TEST(GitFilterProcess, SmudgeGivesTheStoredBytesBack) {
  run_settings hook;
  // CREATE is the setting most likely to alter a file, and the default settings would turn the LF
  // ends of `sample` into CR LF, so equal bytes in both rounds mean that smudge applies neither.
  hook.hook_command = zul_command::create;
  const std::string big = "1" + std::string(3 * max_packet_payload + 11, 'y') + "\r\n";
  for (const auto& settings : {run_settings{}, hook}) {
    const served s = serve(greeting() + request("smudge", "a.vyk", sample) +
                               request("smudge", "big.vyk", big),
                           settings, {.memory = 1000});  // the big one held in a file
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(s.answers == joined(joined(handshake_answer, success(sample)), success(big)));
  }
}

// A held content that fails to read back past this offset.
constexpr std::size_t readable_bytes = 70000;

// Keeps the written bytes in memory and takes every write, but reads only below readable_bytes.
// The failure therefore shows up while a content is being answered, not while it is being
// received.
class failing_temp_file final : public temp_file {
 public:
  int write_at(std::uint64_t offset, std::span<const unsigned char> src) override {
    const auto at = static_cast<std::size_t>(offset);
    // A write past the end grows the buffer first, and a gap is filled with zeros. A write inside
    // the old size leaves the size as it is.
    if (data_.size() < at + src.size()) data_.resize(at + src.size());
    std::copy(src.begin(), src.end(), data_.begin() + static_cast<std::ptrdiff_t>(at));
    return 0;
  }
  byte_channel::transfer read_at(std::uint64_t offset, std::span<unsigned char> dest) override {
    const auto at = static_cast<std::size_t>(offset);
    if (at >= readable_bytes) return {0, EIO};
    // A read that crosses the limit is cut short, and the next one fails. Asking for 65536 bytes
    // at offset 65536 gives 70000 - 65536 = 4464 bytes without an error, then a read at 70000
    // gives EIO.
    const std::size_t n =
        std::min<std::size_t>({dest.size(), readable_bytes - at, data_.size() - at});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), n, dest.begin());
    return {n, 0};
  }

 private:
  std::vector<unsigned char> data_;
};

// Each call makes a new file and reports error 0, so creating the file succeeds and two held
// contents never share bytes.
temp_file_result make_failing_temp_file() { return {std::make_unique<failing_temp_file>(), 0}; }

// A content whose held copy fails to read back midway: whatever part of it
// went out, the answer ends in "status=error", so git keeps nothing of it;
// the next file is served as ever.
TEST(GitFilterProcess, AReadThatFailsMidwayEndsTheAnswerInAnError) {
  const std::string big = "1" + std::string(3 * max_packet_payload, 'z') + "\n";
  // With 16 bytes of memory the big content has to go to the failing file, while the 3 bytes of
  // the second request, "1a\n", fit in memory.
  const content_holding failing{.memory = 16, .make_file = make_failing_temp_file};
  run_settings create;
  create.hook_command = zul_command::create;
  struct failing_case {
    const char* command;
    run_settings settings;
    bool content_sent;  // CREATE's pre-scan fails before any content goes
  };
  for (const auto& c : {failing_case{"clean", {}, true}, failing_case{"smudge", {}, true},
                        failing_case{"clean", create, false}}) {
    SCOPED_TRACE(c.command);
    const served s =
        serve(greeting() + request(c.command, "big.vyk", big) + request(c.command, "a", "1a\n"),
              c.settings, failing);
    // An error in one file is that file's answer and a message on the error stream. It does not
    // end the process or change its exit status.
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "Error reading file big.vyk\n");
    const std::size_t at = handshake_answer.size();
    ASSERT_GE(s.answers.size(), at + 2);
    std::vector<std::string> answer(s.answers.begin() + static_cast<std::ptrdiff_t>(at),
                                    s.answers.end());
    if (c.content_sent) {
      // The broken answer has 6 entries: status, flush, partial content, flush, "status=error",
      // flush. The next file adds 5, which is the 4 of an empty success plus its content entry, so
      // 11 in all.
      ASSERT_EQ(answer.size(), 6U + success("").size() + 1);
      EXPECT_EQ(answer[0], "status=success\n");
      EXPECT_TRUE(answer[2].starts_with("content:1zzz"));
      EXPECT_LT(answer[2].size(), big.size());
      // Drops the first four entries, so that both kinds of case now begin at "status=error" and
      // share the checks below.
      answer.erase(answer.begin(), answer.begin() + 4);
    }
    ASSERT_GE(answer.size(), 2U);
    EXPECT_EQ(answer[0], "status=error\n");
    EXPECT_EQ(answer[1], "0000");
    const std::vector<std::string> next(answer.begin() + 2, answer.end());
    EXPECT_EQ(next.size(), success("x").size()) << "the next file is answered";
    if (!next.empty()) {
      EXPECT_EQ(next[0], "status=success\n");
    }
  }
}

// The refused clean still has its content in the stream. The smudge after it is answered properly
// only if that content was read to its flush before the next request.
TEST(GitFilterProcess, AnswersOnlyTheCapabilitiesGitOffers) {
  const served s = serve(greeting({"smudge"}) + request("clean", "a.vyk", sample) +
                         request("smudge", "a.vyk", "1a\n"));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.answers, (std::vector<std::string>{"git-filter-server\n", "version=2\n", "0000",
                                                 "capability=smudge\n", "0000", "status=error\n",
                                                 "0000", "status=success\n", "0000",
                                                 "content:1a\n", "0000", "0000"}));
  EXPECT_EQ(s.err, "Unknown git filter command clean for a.vyk\n");
}

TEST(GitFilterProcess, TakesTheVersionAmongOthersAndLinesWithoutLineFeeds) {
  // No packet here ends in a line feed, and the request has no "ref" line. The answers carry line
  // feeds all the same, and the content gets CR LF because text output is the default.
  const std::string input = packet("git-filter-client") + packet("version=3") +
                            packet("version=2") + flush_packet + packet("capability=clean") +
                            flush_packet + packet("command=clean") + packet("pathname=x") +
                            flush_packet + content_packets("1a\n");
  const served s = serve(input);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.answers,
            joined({"git-filter-server\n", "version=2\n", "0000", "capability=clean\n", "0000"},
                   success("1a\r\n")));
}

struct broken_case {
  const char* name;
  std::string input;
  std::string message;
  std::size_t answers;  // packets answered before the end
};

TEST(GitFilterProcess, AStreamThatBreaksTheProtocolEndsTheProcess) {
  const std::string protocol = "Error in the git filter protocol: ";
  const std::string good = greeting();
  // The counts show how far the exchange got: 0 before the greeting is accepted, 3 after the
  // version answer, 6 after the capabilities, and 6 + 5 = 11 after one good file. A content cut
  // short adds nothing, since no status goes out before it has all arrived. "0009" announces 5
  // payload bytes but 2 follow, "fff1" is 65521, one over the limit, and "0002" is less than the
  // header's own 4 bytes.
  const std::vector<broken_case> cases = {
      {"nothing at all", "", protocol + "the input ends inside a request\n", 0},
      {"no greeting", text_packet("git-filter-server") + text_packet("version=2") + flush_packet,
       protocol + "no git-filter-client greeting\n", 0},
      {"greeting a flush", flush_packet, protocol + "no git-filter-client greeting\n", 0},
      {"no version 2", text_packet("git-filter-client") + text_packet("version=1") + flush_packet,
       protocol + "git offers no version=2\n", 0},
      {"ends in the capabilities",
       text_packet("git-filter-client") + text_packet("version=2") + flush_packet +
           text_packet("capability=clean"),
       protocol + "the input ends inside a request\n", 3},
      {"ends in the keys", good + text_packet("command=clean"),
       protocol + "the input ends inside a request\n", 6},
      {"ends in the content", good + text_packet("command=clean") + flush_packet + packet("1a\n"),
       protocol + "the input ends inside a request\n", 6},
      {"ends in a packet", good + text_packet("command=clean") + flush_packet + "0009ab",
       protocol + "the input ends inside a packet\n", 6},
      {"bad length", good + "00x5", protocol + "a packet length is not four hexadecimal digits\n",
       6},
      {"too long", good + text_packet("command=clean") + flush_packet + "fff1",
       protocol + "a packet is longer than 65520 bytes\n", 6},
      {"after a good file", good + request("clean", "a", "1a\n") + "0002",
       protocol + "a packet length is not four hexadecimal digits\n", 11},
  };
  for (const auto& c : cases) {
    const served s = serve(c.input);
    EXPECT_EQ(s.status, 1) << c.name;
    EXPECT_EQ(s.err, c.message) << c.name;
    EXPECT_EQ(s.answers.size(), c.answers) << c.name;
  }
}

TEST(GitFilterProcess, FailedStreamsEndTheProcessWithTheirMessages) {
  const std::string input = greeting() + request("clean", "a.vyk", sample);
  run_settings settings;
  string_sink err;
  {
    std::string written;
    // The failure falls inside the four length digits of the first request. It has to be reported
    // as a read error, not as an input that ends inside a packet.
    auto in =
        make_memory_reader(input, stream_mode::read_binary, {.fail_at = greeting().size() + 3});
    auto out = make_memory_writer(written);
    EXPECT_EQ(serve_git_filter(settings, *in, *out, err, native_file_system()), 1);
    EXPECT_EQ(err.text(), "Error reading file <stdin>\n");
  }
  // The handshake answer takes 87 bytes, and the status packet with its flush reaches 110. So 1
  // and 60 fall in the handshake, 100 in the status and 120 in the content, past its 4-byte
  // header.
  for (const std::size_t at : {1U, 60U, 100U, 120U}) {  // handshake, status, content
    // The sink is shared by all the runs, so without this the messages would pile up and the exact
    // comparison would fail from the second run on.
    err.clear();
    std::string written;
    auto in = make_memory_reader(input);
    auto out = make_memory_writer(written, stream_mode::write_binary, {.fail_at = at});
    EXPECT_EQ(serve_git_filter(settings, *in, *out, err, native_file_system()), 1) << at;
    EXPECT_EQ(err.text(), "Error writing file <stdout>\n") << at;
  }
}

}  // namespace
}  // namespace kelvor
