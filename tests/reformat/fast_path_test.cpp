// The fast reformatter against the literal reference on record data of the
// kind the whole-record pass is made for: field markers, keywords, tabs,
// escape backslashes, joined and ended records, empty lines and NULs at line
// starts, CR LF and lone CRs, for settings, stream modes, buffer sizes and
// faults that move the points where the pass gives a record up to the
// window loop. The differential fuzz target explores further; this keeps a
// fixed set in every test run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "differential_run.h"
#include "reformat/format_stream.h"
#include "reformat/invariant.h"
#include "reformat/record_breaker.h"
#include "reformat/whole_record.h"
#include "reformat_harness.h"
#include "support/memory_stream.h"

namespace kelvor {
namespace {

// The same pieces in a fixed pseudo-random order (a linear congruential
// generator, so the data is the same everywhere).
std::string record_text(std::uint32_t seed, std::size_t pieces, bool with_header) {
  using namespace std::string_view_literals;
  static constexpr std::array piece = {
      "abcde"sv, "{.fg"sv,      "}"sv,          "\t"sv,          "%A%"sv,        "&B&"sv,
      " "sv,     "\\"sv,        "\r\n2"sv,      "\r\n1"sv,      "\r\n* c\r\n1"sv, "\r\n\r\n2"sv,
      "\r\n\0002"sv, "\r"sv,  "%%C%"sv,       "&D&E&"sv,      "xyz "sv,       "\\\\"sv,
      "\r\n2\r\n2"sv, "}}"sv,   "{."sv,         "\n2"sv,         " \\\r\n2"sv,   "\x1A"sv};
  std::string text = with_header ? "* Vyk:2.0\r\n1" : "1";
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < pieces; ++i) {
    state = state * 1664525U + 1013904223U;
    text += piece[(state >> 16) % piece.size()];
  }
  return text;
}

struct outcome {
  std::string output;
  std::uint64_t count = 0;
  int result = 0;
  int output_error = 0;
  std::string rest;
  record_path_counts paths;  // of the fast run, in checked builds
};

struct run_choice {
  reformat_settings settings;
  stream_mode input_mode;
  std::size_t input_buffer;
  std::size_t output_buffer;
  bool counting;
  std::optional<std::size_t> write_fault;
};

outcome run(const std::string& data, const run_choice& c, bool fast) {
  outcome o;
  auto in = make_memory_reader(data, c.input_mode, {}, c.input_buffer);
  auto out = make_memory_writer(o.output, stream_mode::write_text, {.fail_at = c.write_fault},
                                c.output_buffer);
  char_stream* output = c.counting ? nullptr : out.get();
  reset_record_paths();
  o.result = fast ? format_stream(*in, output, c.settings, &o.count)
                  : reference::format_stream(*in, output, c.settings, &o.count);
  o.paths = record_paths_taken();
  o.output_error = out->error_number();
  for (int ch; (ch = in->get()) >= 0;) o.rest.push_back(static_cast<char>(ch));
  return o;
}

reformat_settings settings_of(bool length, std::int32_t max_length, bool fields, bool keywords,
                         keyword_conversion mode) {
  reformat_settings s;
  s.break_at_length = length;
  s.max_length = max_length;
  s.break_at_fields = fields;
  s.break_keywords = keywords;
  s.keyword_mode = mode;
  return s;
}

// The fast reformatter and the reference on the same data and choice: the same
// bytes, count, result and input left over.
void expect_fast_equals_reference(const std::string& data, const run_choice& c) {
  const outcome fast = run(data, c, true);
  const outcome reference = run(data, c, false);
  EXPECT_EQ(fast.output, reference.output);
  EXPECT_EQ(fast.count, reference.count);
  EXPECT_EQ(fast.result, reference.result);
  EXPECT_EQ(fast.rest, reference.rest);
}

// Every choice of these settings, both input modes, these buffer sizes, and
// writing and counting; the trace names the choice.
template <class Visit>
void for_each_choice(const std::vector<reformat_settings>& settings,
                     std::span<const std::size_t> input_buffers,
                     std::span<const std::size_t> output_buffers, Visit visit) {
  for (const reformat_settings& s : settings) {
    for (const stream_mode mode : {stream_mode::read_text, stream_mode::read_binary}) {
      for (const std::size_t in_buffer : input_buffers) {
        for (const std::size_t out_buffer : output_buffers) {
          for (const bool counting : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "max " << s.max_length << ", keyword mode "
                         << static_cast<int>(s.keyword_mode) << ", input mode "
                         << static_cast<int>(mode) << ", buffers " << in_buffer << "/"
                         << out_buffer << (counting ? ", counting" : ""));
            visit(run_choice{s, mode, in_buffer, out_buffer, counting, std::nullopt});
          }
        }
      }
    }
  }
}

constexpr std::array<std::size_t, 1> default_buffer = {default_stream_buffer};

TEST(FastPath, EqualsTheReferenceOnRecordData) {
  const std::vector<reformat_settings> settings = {
      settings_of(true, 60, true, true, keyword_conversion::to_percent),
      settings_of(true, 8, true, true, keyword_conversion::to_percent),
      settings_of(true, 9, false, true, keyword_conversion::off),
      settings_of(false, 60, true, false, keyword_conversion::to_percent),
      settings_of(true, 60, true, false, keyword_conversion::to_ampersand),
      settings_of(false, 60, false, false, keyword_conversion::off),
  };
  const std::array<std::size_t, 4> input_buffers = {default_stream_buffer, 1, 7, 100};
  const std::array<std::size_t, 3> output_buffers = {default_stream_buffer, 1, 97};
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const std::string data = record_text(seed, 400, seed % 2 == 1);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    for_each_choice(settings, input_buffers, output_buffers,
                    [&](const run_choice& c) { expect_fast_equals_reference(data, c); });
  }
}

// Three plain bytes after a tab or a joined line's '2', then a stop: the
// tab, line end, CR, Ctrl-Z or end of data that the loop reads next.
TEST(FastPath, EqualsTheReferenceWithThreeBytesAfterAStop) {
  using namespace std::string_view_literals;
  static constexpr std::array unit = {
      "abcdefgh\tijk\t"sv,     "abcdefgh\tijk\r\n2"sv, "abcdefgh\r\n2ijk\t"sv,
      "abcdefgh\r\n2ijk\r\n2"sv, "abcdefg\\\r\n2ijk\r"sv, "abcdefgh\t%A%\t"sv,
      "abcdefgh\r\n2{.f\t"sv,  "abcdefgh\tij}\x1A"sv,    "abcdefgh\r\n2ijk\r\n1"sv};
  const std::vector<reformat_settings> settings = {
      settings_of(true, 60, true, true, keyword_conversion::to_percent),
      settings_of(true, 8, true, true, keyword_conversion::off),
      settings_of(false, 60, false, false, keyword_conversion::off),
  };
  const std::array<std::size_t, 2> input_buffers = {default_stream_buffer, 7};
  const std::array<std::size_t, 2> output_buffers = {default_stream_buffer, 150};
  for (const std::string_view u : unit) {
    std::string data = "1";
    for (int i = 0; i < 40; ++i) data += u;
    data += "abc";
    SCOPED_TRACE(::testing::Message() << "unit " << ::testing::PrintToString(std::string(u)));
    for_each_choice(settings, input_buffers, output_buffers,
                    [&](const run_choice& c) { expect_fast_equals_reference(data, c); });
  }
}

// Records that lie whole in the buffer, with what decides their outcome
// near a line end: keywords before an escape backslash or a line end,
// patterns across joined lines (a converted keyword among them), bare '2'
// lines, NULs, Ctrl-Z and lone CRs; and records in a row, where one that
// cannot be done at once follows one that can.
TEST(FastPath, EqualsTheReferenceOnRecordsInTheBuffer) {
  using namespace std::string_view_literals;
  static constexpr std::array body = {
      "ab&A&\\\r\n1x"sv,        "ab&A&\r\n2cd"sv,      "ab&A&\r\n\r\n2cd"sv,
      "ab&A&\r\n2\r\n* c"sv,     "ab&A& \\\r\n2cd"sv,  "ab{\r\n2.cd"sv,
      "ab{\\\r\n2.cd"sv,         "ab%\\\r\n2A%cd"sv,   "ab%A\r\n2%cd"sv,
      "ab%A%\\\r\n2cd"sv,        "ab\\\\\r\n\r\n2\r\n* c"sv, "ab\r\n\0002cd"sv,
      "ab\r\n2\x1A" "cd"sv,       "ab\rcd\r\n2\r"sv,     "ab}\r\n2}cd"sv,
      "&A&&B&\r\n2&C&"sv,          "ab\t\r\n2\tcd"sv,     "ab \\\r\n2 \\\\\r\n* c"sv,
      "ab%A\r\n2%B%cd"sv,          "ab%\r\n2A%B%cd"sv,     "%A%B%%%C%"sv,
      "ab\r\n1cd\r\n2\r\n* c"sv,     "ab\r\n1&A&\r\n1\x1A"sv};
  const std::vector<reformat_settings> settings = {
      settings_of(true, 60, true, true, keyword_conversion::to_percent),
      settings_of(true, 8, true, true, keyword_conversion::to_percent),
      settings_of(false, 60, false, true, keyword_conversion::off),
      settings_of(true, 60, true, true, keyword_conversion::to_ampersand),
      settings_of(true, 9, false, false, keyword_conversion::to_ampersand),
  };
  const std::string padding(40, 'x');
  for (const std::string_view b : body) {
    for (const bool with_header : {true, false}) {
      std::string data = with_header ? "* Vyk:2.0\r\n" : "";
      data += "1" + padding + std::string(b) + "\r\n* c\r\n1" + padding + "\r\n1" + padding;
      SCOPED_TRACE(::testing::Message() << "body " << ::testing::PrintToString(std::string(b))
                                        << ", header " << with_header);
      for_each_choice(settings, default_buffer, default_buffer,
                      [&](const run_choice& c) { expect_fast_equals_reference(data, c); });
    }
  }
}

// The whole-record pass looks for the bytes that matter 64 at a time: an
// escape backslash, a keyword or a field marker at or across the end of
// such a block must come out as if the record were read byte by byte.
TEST(FastPath, EqualsTheReferenceWhereABlockOfBytesEnds) {
  using namespace std::string_view_literals;
  static constexpr std::array body = {
      "\\\r\n2cd"sv, " \\\r\n2cd"sv, "\\\\\r\n1x"sv, "%A%cd"sv,
      "&A&\r\n2cd"sv, "{.cd"sv,         "}\r\n2{.ab"sv,    "\t\r\n2x\t"sv};
  const std::vector<reformat_settings> settings = {
      settings_of(true, 60, true, true, keyword_conversion::to_percent),
      settings_of(true, 60, true, true, keyword_conversion::to_ampersand),
  };
  for (const std::string_view b : body) {
    for (std::size_t padding = 56; padding <= 72; ++padding) {
      // The record's first line ends past the body, so the block is not cut short.
      const std::string data = "* Vyk:2.0\r\n1" + std::string(padding, 'x') + std::string(b) +
                               std::string(90, 'y') + "\r\n* c\r\n";
      SCOPED_TRACE(::testing::Message() << "body " << ::testing::PrintToString(std::string(b))
                                        << " after " << padding << " bytes");
      for_each_choice(settings, default_buffer, default_buffer,
                      [&](const run_choice& c) { expect_fast_equals_reference(data, c); });
    }
  }
}

TEST(FastPath, EqualsTheReferenceAtEveryWriteFault) {
  const reformat_settings s = settings_of(true, 60, true, true, keyword_conversion::to_percent);
  const std::string data = record_text(7, 120, true);
  for (std::size_t fault = 1; fault <= data.size() + data.size() / 2; fault += 3) {
    const run_choice c{s, stream_mode::read_text, default_stream_buffer, default_stream_buffer,
                       false, fault};
    const outcome fast = run(data, c, true);
    const outcome reference = run(data, c, false);
    SCOPED_TRACE(::testing::Message() << "write fault at byte " << fault);
    EXPECT_EQ(fast.output, reference.output);
    EXPECT_EQ(fast.result, reference.result);
    EXPECT_EQ(fast.output_error, reference.output_error);
    EXPECT_EQ(fast.rest, reference.rest);
  }
}

// Records of every kind that the whole-record pass takes, each longer than
// the look-ahead it wants, in a row and among plain lines: the pass must
// take every one of them (checked builds count it) and write what the
// window loop writes.
using namespace std::string_view_literals;
constexpr std::array pass_bodies = {
    "ab{.cd}ef\tgh"sv,       "%A%B%%C% &D&E&"sv,     "ab \\\r\n2cd\\\\\r\n2ef "sv,
    "ab\r\n\r\n2cd\r\n\0002ef"sv, "ab&A&\r\n2cd&B&\r\n"sv, "%A\r\n2%cd{\r\n2.ef"sv,
    "ab\rcd\t}\r\n2}}"sv,    "ab&A& \\\r\n2cd"sv};

TEST(FastPath, TakesTheRecordsMeantForIt) {
  const std::vector<reformat_settings> settings = {
      settings_of(true, 60, true, true, keyword_conversion::to_percent),
      settings_of(true, 8, true, true, keyword_conversion::to_percent),
      settings_of(false, 60, false, true, keyword_conversion::off),
      settings_of(true, 60, true, false, keyword_conversion::to_ampersand),
      settings_of(true, 60, true, true, keyword_conversion::to_ampersand),
  };
  const std::string padding(whole_record::input_ahead, 'x');
  for (const std::string_view b : pass_bodies) {
    for (const bool with_header : {true, false}) {
      std::string data = with_header ? "* Vyk:2.0\r\n" : "";
      for (int record = 0; record < 3; ++record) {
        data += '1';
        data += padding;
        data += b;
        data += "\r\n";
      }
      for (const std::string_view line : {"* c"sv, "1"sv, "* "sv}) {
        data += line;
        data += padding;
        data += "\r\n";
      }
      SCOPED_TRACE(::testing::Message() << "body " << ::testing::PrintToString(std::string(b))
                                        << ", header " << with_header);
      for_each_choice(settings, default_buffer, default_buffer, [&](const run_choice& c) {
        expect_fast_equals_reference(data, c);
        if constexpr (checked_build) {
          EXPECT_EQ(run(data, c, true).paths, (record_path_counts{4, 0}));
        }
      });
    }
  }
}

// A write that fails when the output buffer is written out, at every place
// of records long enough for the whole-record pass: the pass stops short of
// the buffer's end, and what fails is then the window loop's or the
// scanner's next write, which must fail as the reference's does.
TEST(FastPath, EqualsTheReferenceAtEveryFailingFlush) {
  fuzzing::run_choice c;
  c.settings = settings_of(true, 60, true, true, keyword_conversion::to_percent);
  c.text_input = true;
  c.text_output = true;
  c.data = "* Vyk:2.0\r\n";
  for (int record = 0; record < 40; ++record) {
    c.data += '1';
    c.data.append(static_cast<std::size_t>(20 + record), 'x');
    c.data += pass_bodies[static_cast<std::size_t>(record) % pass_bodies.size()];
    c.data += record % 3 == 0 ? "\r\n* c\r\n" : "\r\n";
  }
  for (const std::size_t buffer : {std::size_t{512}, std::size_t{4096}}) {
    c.output_buffer = buffer;
    for (std::size_t fault = 1; fault <= c.data.size() + c.data.size() / 4; fault += 7) {
      c.write_fault = fault;
      SCOPED_TRACE(::testing::Message() << "buffer " << buffer << ", flush fails at byte " << fault);
      reset_record_paths();
      const fuzzing::outcome fast = fuzzing::run(c, fuzzing::implementation::fast);
      const record_path_counts paths = record_paths_taken();
      const fuzzing::outcome reference = fuzzing::run(c, fuzzing::implementation::reference);
      const char* property = fuzzing::first_difference(fast, reference);
      ASSERT_EQ(property, nullptr) << property << "\n" << fuzzing::describe(c, fast, reference);
      if constexpr (checked_build) {
        if (fault > buffer) {
          EXPECT_GT(paths.whole_record, 0U) << "the pass ran before the failing flush";
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvor
