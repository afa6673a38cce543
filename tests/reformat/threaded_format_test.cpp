// The threaded conversion against the literal reference on files built to
// put cuts at the hard places: a record running across a part's end, a bare
// '2' line, CR LF pairs and Ctrl-Z runs in text mode, a NUL or empty lines
// after a record, a header line that comes late or never. Tiny parts put a
// cut at every line start the cutter may take; faults at every position
// show that a failure gives what one thread gives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "differential_run.h"
#include "reformat/threaded_format.h"

namespace kelvor {
namespace {

using fuzzing::compared;
using fuzzing::implementation;
using fuzzing::run_choice;

struct file_case {
  const char* name;
  std::string data;
  bool text_input = false;
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

const file_case files[] = {
    {"record_across_parts", "* Vyk:2.0\n1abc \n2def\\\n2ghi\n\n2jkl\nP\n1mno\n2pqr"},
    {"bare_continuation_lines", "1ab\n2\n2cd\nx\n2\n2ef\n1gh\n2"},
    {"crlf_at_every_cut", "* c\r\n1ab\r\n2cd\r\n\r\nP\r\n1e\rf\r\n\rg\r\n", true},
    {"ctrl_z_runs", "x\n\x1a\x1a\n1a\n\x1a\n1b\n2c\n\x1a\x1a", true},
    {"nul_after_record", std::string("1ab\n\0cd\nx\n1ab\n\0", 16) + "2cd\n1e\n\0"},
    {"empty_lines_after_record", "1ab\n\n\n2cd\n\nP\n1ef\n\n\n"},
    {"header_line_late", "1a \n\n* \n1b\\\n2c\n* Vyk:2.0\n1ab \n2c\\\n* x\n1d \n"},
    {"header_never_decided", "\n*\n1a \n2b\n\n* Vy\n1c\\\n"},
    {"keywords_at_record_ends", "* %A%\n1ab&A&\nP\n1ab&A&\n2cd\n1%A%B%\n1ab&A&"},
    {"one_record_without_a_cut", "1a\n2b\n2c\n2d\n2e\n2f\n2g\n2h\n2i\n2j\n2k\n2l\n2m\n2n\n2o\n2p\n"
                                 "2q\n2r\n2s\n2t\n2u\n2v\n2w\n2x\n2y\n2z\n\n2a\n2b\n2c\n2d\n2e\n2f\n2g\n2h\n"
                                 "2i\n2j\n2k\n2l\n2m\n2n\n2o\n2p\n2q\n2r\n2s\n2t\n2u\n2v\n2w\n2x\n2y\n2z\nP\n1q\n"},
    // Read on past the missing cut, the data may part a CR LF pair.
    {"crlf_record_without_a_cut", "1a\r\n2bc\r\n2d\r\n2ef\r\n2g\r\n2hij\r\n2k\r\n2l\r\n2mn\r\n2o\r\n"
                                  "2pqr\r\n2s\r\n2t\r\n2uv\r\n2w\r\n2x\r\n2yz\r\n2a\r\n2bc\r\n2d\r\n2e\r\n"
                                  "2fgh\r\n2i\r\n2j\r\n2kl\r\n2m\r\n2n\r\n2op\r\n2q\r\n2r\r\nP\r\n1s\r\n", true},
};

const reformat_settings setting_choices[] = {
    {},
    {.break_at_length = true, .max_length = 3},
    {.break_at_fields = true, .break_keywords = true},
    {.keyword_mode = keyword_conversion::to_percent},
    {.break_at_length = true, .max_length = 2, .keyword_mode = keyword_conversion::to_ampersand},
};

// Every choice of part size, settings, mode and thread count, with the run
// that `adjust` makes of it; each must give what the reference gives.
template <typename Adjust>
void expect_same_as_reference(const file_case& file, Adjust adjust) {
  for (const std::size_t part : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    for (const reformat_settings& settings : setting_choices) {
      for (const bool text_output : {false, true}) {
        run_choice c;
        c.data = file.data;
        c.text_input = file.text_input;
        c.text_output = text_output;
        c.settings = settings;
        c.threads = {.jobs = part == 3 ? 3U : 2U, .part_size = part, .output_on_any_thread = true};
        c.input_buffer = 1 + part % 3;
        c.output_buffer = 2 + part;
        adjust(c);
        const auto threaded = fuzzing::run(c, implementation::threaded);
        const auto reference = fuzzing::run(c, implementation::reference);
        const char* property = fuzzing::first_difference(threaded, reference, compared::all_but_rest);
        ASSERT_EQ(property, nullptr) << property << "\n" << fuzzing::describe(c, threaded, reference);
      }
    }
  }
}

class ThreadedConversion : public ::testing::TestWithParam<file_case> {};

TEST_P(ThreadedConversion, WritesWhatOneThreadWrites) {
  expect_same_as_reference(GetParam(), [](run_choice&) {});
}

TEST_P(ThreadedConversion, CountsWhatOneThreadCounts) {
  expect_same_as_reference(GetParam(), [](run_choice& c) { c.counting = true; });
}

TEST_P(ThreadedConversion, ReadFailureAtEveryPosition) {
  for (std::size_t at = 1; at <= GetParam().data.size() + 1; ++at) {
    SCOPED_TRACE(at);
    expect_same_as_reference(GetParam(), [at](run_choice& c) { c.read_fault = at; });
  }
}

TEST_P(ThreadedConversion, WriteFailureAtEveryPosition) {
  for (std::size_t at = 1; at <= GetParam().data.size() + 8; ++at) {
    SCOPED_TRACE(at);
    expect_same_as_reference(GetParam(), [at](run_choice& c) {
      c.write_fault = at;
      c.exact_write_fault = at % 2 == 0;
    });
  }
}

// A read failure beyond the write failure: one thread never reads that far,
// so its indicator must stay clear although the reading ahead met it.
TEST_P(ThreadedConversion, WriteFailureBeforeAReadFailure) {
  const std::size_t size = GetParam().data.size();
  for (std::size_t at = 1; at <= size; ++at) {
    SCOPED_TRACE(at);
    expect_same_as_reference(GetParam(), [at, size](run_choice& c) {
      c.write_fault = at;
      c.exact_write_fault = true;
      c.read_fault = size - size / 4;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(HardCuts, ThreadedConversion, ::testing::ValuesIn(files),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The header state is decided in the first part and every later part must
// begin with it: a part that began undecided would write its records
// without escape backslashes, or let a later "* Vyk:2.0" line decide.
TEST(ThreadedConversion, HeaderDecidedInTheFirstPartGoesToEveryLater) {
  struct header_case {
    const char* name;
    std::string first_part;  // decides the header
    std::string later;       // repeated; alone, it would decide otherwise
  };
  const header_case cases[] = {
      {"present", "* Vyk:2.0\n", "1ab \nP\n1cd\\\n2e\n* other\n1f \n"},
      {"absent", "P\n", "* Vyk:2.0\n1ab \n2c\\\nP\n1d \n"},
  };
  for (const header_case& h : cases) {
    std::string later;
    for (int i = 0; i < 6; ++i) later += h.later;
    run_choice c;
    c.data = h.first_part + later;
    c.settings = {.break_at_length = true, .max_length = 3};
    run_choice alone = c;
    alone.data = later;
    const auto whole = fuzzing::run(c, implementation::reference);
    const auto undecided = fuzzing::run(alone, implementation::reference);
    ASSERT_FALSE(whole.output.ends_with(undecided.output))
        << h.name << ": the later parts must depend on the header";
    for (const std::size_t part : {h.first_part.size(), std::size_t{4}, std::size_t{9}}) {
      for (const unsigned jobs : {2U, 3U, 4U}) {
        SCOPED_TRACE(testing::Message() << h.name << ", parts of " << part << ", " << jobs << " jobs");
        c.threads = {.jobs = jobs, .part_size = part, .output_on_any_thread = true};
        const auto threaded = fuzzing::run(c, implementation::threaded);
        EXPECT_EQ(threaded.output, whole.output);
        EXPECT_EQ(threaded.count, whole.count);
        EXPECT_EQ(threaded.result, whole.result);
      }
    }
  }
}

TEST(ThreadedConversion, OneJobIsTheSingleThreadedPath) {
  run_choice c;
  c.data = "* Vyk:2.0\n1ab \n2cd\n";
  c.threads = {.jobs = 1, .part_size = 1};
  const auto one = fuzzing::run(c, implementation::threaded);
  const auto fast = fuzzing::run(c, implementation::fast);
  EXPECT_EQ(fuzzing::first_difference(one, fast), nullptr) << "even what is left unread";
}

}  // namespace
}  // namespace kelvor
