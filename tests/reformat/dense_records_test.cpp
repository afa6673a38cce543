// The whole-record pass against the literal reference on long files, dense
// in every edge of the rules, in every mode of the streams: the short fuzz
// inputs rarely give the pass a whole block of 64 bytes and its look ahead.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "differential_run.h"

namespace kelvor {
namespace {

// A file of records whose bytes come from pieces that meet the rules' edges:
// line ends of both kinds, escape backslashes, joins, empty and bare '2'
// lines, markers and keywords whole and split by a line end, lines near the
// limit, plain lines between records, NULs and Ctrl-Z.
std::string dense_file(std::mt19937& random, std::size_t size, bool cr_lf, bool header) {
  static const std::vector<std::string> pieces = {
      "a", "bc", "xyz", " ", "\\", "\t", "{.", "{", ".", "}", "%A%", "%B%C%", "%%M%", "%a%",
      "%A", "%", "&X&", "&Y&Z&", "&&Q&", "&x&", "&", "Q", "1", "2", "word ", "\r", std::string(1, '\0'),
      "%A%B", "{.}", "}}", "&W&%V%"};
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  const std::string end = cr_lf ? "\r\n" : "\n";
  const std::string other_end = cr_lf ? "\n" : "\r\n";
  std::string file = header ? "* Vyk:2.0" + end : "";
  while (file.size() < size) {
    const int what = percent(random);
    if (what < 8) {
      file += "* comment %W%" + end;
      continue;
    }
    file += '1';
    const int lines = 1 + percent(random) % 4;
    for (int line = 0; line < lines; ++line) {
      if (line > 0) file += '2';
      // Mostly short lines, some near or past a limit of 60.
      const int length = percent(random) < 15 ? 50 + percent(random) % 20 : percent(random) % 40;
      std::string text;
      while (static_cast<int>(text.size()) < length) text += pieces[piece(random)];
      file += text;
      const int ending = percent(random);
      if (ending < 3) file += "\\";
      if (ending < 1) file += other_end;
      file += end;
      if (ending > 97) file += end;            // an empty line
      if (ending == 96) file += "2" + end;     // a bare '2' line
      if (ending == 95) file += std::string(1, '\0');
    }
  }
  if (percent(random) < 10) file += "\x1A";
  return file;
}

struct mode {
  const char* name;
  bool cr_lf;
  bool header;
  bool text_input;
  bool text_output;
};

void PrintTo(const mode& m, std::ostream* os) { *os << m.name; }

class DenseRecords : public ::testing::TestWithParam<mode> {};

TEST_P(DenseRecords, WriteAndCountAsTheReferenceDoes) {
  const mode m = GetParam();
  std::mt19937 random(20270104U + static_cast<unsigned>(m.cr_lf) * 7U +
                      static_cast<unsigned>(m.header) * 13U);
  for (int round = 0; round < 48; ++round) {
    fuzzing::run_choice c;
    c.settings.break_at_length = (round & 1) != 0;
    c.settings.break_at_fields = (round & 2) != 0;
    c.settings.break_keywords = (round & 4) != 0;
    c.settings.keyword_mode = (round & 8) != 0 ? keyword_conversion::to_percent
                                               : keyword_conversion::off;
    c.settings.max_length = (round & 16) != 0 ? 60 : 8 + round % 7;
    c.text_input = m.text_input;
    c.text_output = m.text_output;
    c.counting = round % 6 == 5;
    // Buffers that cut records at many places, and whole ones.
    c.input_buffer = round % 3 == 0 ? default_stream_buffer : 300 + 37 * static_cast<std::size_t>(round);
    c.output_buffer = round % 4 == 0 ? default_stream_buffer : 500 + 53 * static_cast<std::size_t>(round);
    c.data = dense_file(random, 20000, m.cr_lf, m.header);
    // The threaded conversion too, in parts that cut the file many times.
    c.threads = {2 + static_cast<unsigned>(round % 3), 1000 + 97 * static_cast<std::size_t>(round),
                 true};
    const std::string failure = fuzzing::check(c);
    ASSERT_TRUE(failure.empty()) << "round " << round << ": " << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DenseRecords,
    ::testing::Values(mode{"cr_lf_header_text", true, true, true, true},
                      mode{"cr_lf_no_header_text", true, false, true, true},
                      mode{"lf_header_text", false, true, true, true},
                      mode{"cr_lf_header_binary_out", true, true, true, false},
                      mode{"lf_no_header_binary_out", false, false, true, false},
                      mode{"cr_lf_binary_in", true, true, false, true}),
    [](const ::testing::TestParamInfo<mode>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvor
