// libFuzzer target: arbitrary bytes and settings through format_stream, in
// writing and in counting mode (also stopping early), over memory streams,
// with read and write failures injected at chosen positions.
//
// The first bytes of the input choose the run:
//   0: bit 0 break_at_length, bit 1 break_at_fields, bit 2 break_keywords,
//      bits 3-4 keyword mode (1 to_percent, 2 to_ampersand, else off),
//      bit 5 max_length taken raw (signed, may be 0 or negative),
//      bits 6-7 a first line: 1 the header line, 2 a comment, else none
//   1: max_length (1 + value % 64 unless raw)
//   2: bits 0-1 fault (2 a read failure, 3 a write failure), bits 2-7 with
//      byte 3 the 1-based byte position of the failure
//   4: stream buffer size (1 + value % 8, or the default for 0)
// The rest is the file. Checked builds abort on a window bound violation;
// every property below aborts through check().
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_settings.h"
#include "layout_model.h"
#include "support/memory_stream.h"
#include "reformat/format_stream.h"

namespace {

using namespace kelvor;

void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "reformat property violated: %s\n", property);
    std::abort();
  }
}

struct run_choice {
  reformat_settings settings;
  int fault = 0;  // 0 none, 2 read, 3 write
  std::size_t fault_at = 0;
  std::size_t buffer = default_stream_buffer;
  std::string data;
};

run_choice choose(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t head[5] = {};
  const std::size_t taken = size < 5 ? size : 5;
  for (std::size_t i = 0; i < taken; ++i) head[i] = bytes[i];
  run_choice c;
  fuzzing::choose_breaks(c.settings, head[0]);
  c.settings.max_length = (head[0] & 32U) != 0 ? static_cast<std::int8_t>(head[1])
                                                : 1 + head[1] % 64;
  switch (head[0] >> 6) {
    case 1: c.data = "* Vyk:2.0\n"; break;
    case 2: c.data = "# plain\n"; break;
    default: break;
  }
  c.fault = head[2] & 3U;
  c.fault_at = ((static_cast<std::size_t>(head[2] >> 2) << 8) | head[3]) + 1;
  if (head[4] % 9 != 0) c.buffer = 1 + head[4] % 8;
  c.data.append(reinterpret_cast<const char*>(bytes) + taken, size - taken);
  return c;
}

struct outcome {
  std::string output;
  std::uint64_t count = 0;
  int result = 0;
  bool input_error = false;
  bool output_error = false;
};

constexpr std::uint64_t unset_count = 0xC0FFEE;

outcome run(std::string_view data, const reformat_settings& settings, bool writing,
            std::size_t buffer, memory_faults read_faults = {}, memory_faults write_faults = {}) {
  outcome o;
  auto in = make_memory_reader(std::string(data), stream_mode::read_binary, read_faults, buffer);
  auto out = make_memory_writer(o.output, stream_mode::write_binary, write_faults, buffer);
  o.count = unset_count;
  o.result = format_stream(*in, writing ? out.get() : nullptr, settings, &o.count);
  o.input_error = in->error();
  o.output_error = out->error();
  out->close();
  return o;
}

std::uint64_t lines_in(std::string_view text) {
  std::uint64_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1U : 0U;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// Output lines that belong to records: a line beginning '1' and the lines
// beginning '2' right after it. (A plain line never follows a record with a
// '2': the record would have taken it.) For each such line, calls
// visit(line, header_state of its record, offset of the line).
template <class Visit>
void for_each_record_line(std::string_view out, const fuzzing::layout& layout, Visit visit) {
  std::size_t record = 0;
  bool in_record = false;
  int header = -1;
  for (std::size_t begin = 0; begin < out.size();) {
    const std::size_t lf = out.find('\n', begin);
    const std::size_t end = lf == std::string_view::npos ? out.size() : lf + 1;
    const std::string_view line = out.substr(begin, end - begin);
    if (line.front() == '1') {
      check(record < layout.record_headers.size(), "more records written than read");
      header = layout.record_headers[record++];
      in_record = true;
    } else if (line.front() != '2') {
      in_record = false;
    }
    if (in_record) visit(line, header, begin);
    begin = end;
  }
}

void check_record_count(std::string_view out, const reformat_settings& settings,
                        const fuzzing::layout& layout) {
  const bool limited = settings.break_at_length && settings.max_length >= 1;
  for_each_record_line(out, layout, [&](std::string_view line, int header, std::size_t) {
    const bool ended = line.back() == '\n';
    std::string_view data = line.substr(1, line.size() - 1 - (ended ? 1 : 0));
    if (header > 1 && ended) {
      // In a version-2.0 file a line never ends in a bare space or
      // backslash: the last backslash before a line feed is an escape.
      check(data.empty() || data.back() != ' ', "record line ends in an unescaped space");
      if (!data.empty() && data.back() == '\\') data.remove_suffix(1);
    }
    if (limited) {
      check(data.size() <= static_cast<std::size_t>(settings.max_length),
            "record line longer than max_length");
    }
  });
}

// Whether output byte `at` is written by format_record (every byte of a
// record's lines but the record line's '1') rather than by the scanner.
bool written_by_record(std::string_view out, const fuzzing::layout& layout, std::size_t at) {
  bool by_record = false;
  for_each_record_line(out, layout, [&](std::string_view line, int, std::size_t begin) {
    if (at >= begin && at < begin + line.size()) by_record = !(at == begin && line.front() == '1');
  });
  return by_record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const run_choice c = choose(bytes, size);
  const auto& s = c.settings;
  const auto layout = fuzzing::read_layout(c.data, s.break_keywords);

  const outcome written = run(c.data, s, true, c.buffer);
  const outcome counted = run(c.data, s, false, c.buffer);
  check(written.result == 0 && counted.result == 0, "a run without faults reports a failure");
  check(counted.output.empty(), "counting mode wrote something");
  check(written.count == lines_in(written.output), "writing-mode count differs from lines written");
  check(layout.plain_keyword_breaks <= written.count, "more keyword breaks than lines");
  check(counted.count == written.count - layout.plain_keyword_breaks,
        "counting-mode count is not the writing count less the plain-line keyword breaks");
  {
    // The pre-scan's early stop gives the same answer to "more than limit
    // lines?", here for a limit halfway.
    const std::uint64_t limit = counted.count / 2;
    auto in = make_memory_reader(c.data, stream_mode::read_binary, {}, c.buffer);
    std::uint64_t past = unset_count;
    check(count_lines_past(*in, s, limit, &past) == 0, "an early-stopping count reports a failure");
    check(counted.count <= limit ? past == counted.count : past > limit && past <= counted.count,
          "an early-stopping count gives another answer");
  }
  // A negative max_length (which the command line never lets through) puts
  // a length break right after every line feed, so records then hold empty
  // lines and the output no longer shows which lines are theirs.
  const bool lines_attributable = !s.break_at_length || s.max_length >= 0;
  if (lines_attributable) check_record_count(written.output, s, layout);

  if (c.fault == 2) {
    // A read failure looks like the end of the data there.
    const std::size_t kept = c.fault_at - 1 < c.data.size() ? c.fault_at - 1 : c.data.size();
    const std::string_view head = std::string_view(c.data).substr(0, kept);
    const outcome cut = run(head, s, true, c.buffer);
    const outcome failed = run(c.data, s, true, c.buffer, {.fail_at = c.fault_at});
    check(failed.output == cut.output, "a read failure changed what was written before it");
    if (kept == c.data.size()) {
      check(failed.result == 0 && failed.count == cut.count, "a failure past the end showed");
    } else if (fuzzing::read_layout(head, s.break_keywords).ends_in_record) {
      check(failed.result == -1 && failed.count == unset_count,
            "a read failure ending a record is not -1 without a count");
    } else {
      check(failed.result > 0 && failed.count == cut.count,
            "a read failure on a plain line is not reported with the count so far");
    }
  } else if (c.fault == 3) {
    const outcome failed = run(c.data, s, true, c.buffer, {}, {.fail_at = c.fault_at});
    const std::size_t kept = c.fault_at - 1;
    if (kept >= written.output.size()) {
      check(failed.output == written.output && failed.result == 0 && !failed.output_error,
            "a write failure past the end showed");
    } else {
      check(failed.output == std::string_view(written.output).substr(0, kept),
            "a failed write did not stop the output there");
      check(failed.output_error, "a failed write left no error in the output");
      if (!lines_attributable) {
        check(failed.result == -1 || failed.result == 0, "a failed write gave another result");
      } else if (written_by_record(written.output, layout, kept)) {
        check(failed.result == 0 && failed.count != unset_count,
              "a failed write inside a record did not end the run like the end of the data");
      } else {
        check(failed.result == -1 && failed.count == unset_count,
              "a failed write of the scanner is not -1 without a count");
      }
    }
  }
  return 0;
}
