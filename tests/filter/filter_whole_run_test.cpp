// kelvor --git-filter-process as a whole process on every platform: the
// standard streams carry the packets byte for byte (no line-end
// translation of their own), the end of the input ends it with 0, and a
// mode that it cannot serve is refused.
#include <gtest/gtest.h>

#include <string>

#include "filter/filter_packets.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

const std::string handshake_answer = text_packet("git-filter-server") + text_packet("version=2") +
                                     flush_packet + text_packet("capability=clean") +
                                     text_packet("capability=smudge") + flush_packet;

std::string success(const std::string& data) {
  return text_packet("status=success") + flush_packet + content_packets(data) + flush_packet;
}

process_options with_input(std::string input) {
  process_options options;
  options.input = std::move(input);
  return options;
}

TEST(GitFilterProcessWholeRun, AnswersThroughTheStandardStreamsByteForByte) {
  temp_dir dir;
  // A CR LF and a Ctrl-Z in the content, a line feed in every packet.
  const std::string input = greeting() + request("clean", "a.vyk", "1ab\r\n2cd\n\x1a") +
                            request("smudge", "b.vyk", "1x\n");
  const auto text_mode = run_kelvor({"--git-filter-process", "-l"}, dir.path(), with_input(input));
  EXPECT_EQ(text_mode.exit_status, 0) << text_mode.err;
  EXPECT_EQ(text_mode.err, "");
  // Smudge gives the stored bytes back as they are.
  EXPECT_EQ(text_mode.out, handshake_answer + success("1abcd\r\n") + success("1x\n"));
  const auto binary = run_kelvor({"-b", "--git-filter-process"}, dir.path(), with_input(input));
  EXPECT_EQ(binary.exit_status, 0) << binary.err;
  EXPECT_EQ(binary.out, handshake_answer + success("1abcd\n") + success("1x\n"));
  const auto stored_crlf = run_kelvor({"-b", "--git-filter-process"}, dir.path(),
                                      with_input(greeting() + request("smudge", "c", "1x\r\n")));
  EXPECT_EQ(stored_crlf.out, handshake_answer + success("1x\r\n"));
}

TEST(GitFilterProcessWholeRun, EndsWithAMessageWhenTheProtocolBreaks) {
  temp_dir dir;
  const auto broken = run_kelvor({"--git-filter-process"}, dir.path(),
                                 with_input(greeting() + text_packet("command=clean") + "00"));
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.err, "Error in the git filter protocol: the input ends inside a packet\n");
  EXPECT_EQ(broken.out, handshake_answer);
}

TEST(GitFilterProcessWholeRun, TakesNoOtherMode) {
  temp_dir dir;
  for (const char* mode : {"--check", "--diff", "--stdin"}) {
    SCOPED_TRACE(mode);
    const auto refused =
        run_kelvor({"--git-filter-process", mode, "-l"}, dir.path(), with_input(greeting()));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "--git-filter-process takes no --check, --diff or --stdin\n");
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
}  // namespace kelvor::testing
