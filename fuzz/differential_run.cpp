/*
 * Turns a string of fuzz bytes into one run of the reformatter and reports where the
 * implementations disagree. choose takes settings, buffer sizes and faults from a short header and
 * the remaining bytes as data; run builds fresh streams over that data and records an outcome;
 * compare holds the fast outcome, and for whole streams the threaded one, against the reference.
 * check does this for the data as given, then for a longer repetition of it, and returns an empty
 * string when they agree. Each run has its own source and sink built from the same run_choice, so
 * each implementation meets the same data and fault positions.
 */
#include "differential_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "fuzz_settings.h"
#include "reformat/format_record.h"
#include "reformat/format_stream.h"
#include "reformat/threaded_format.h"

namespace kelvor::fuzzing {

namespace {

// Changing this size shifts where the data begins, so saved inputs would then decode to different
// runs.
constexpr std::size_t header_bytes = 10;

// Small buffers move the points where the fast pass gives up byte by byte;
// larger ones let a whole record, and the room for it, fit at every offset.
std::size_t buffer_size(std::uint8_t value) {
  if (value == 0) return default_stream_buffer;
  // Values 1 to 0x7F give 1 to 24 bytes (0x18 gives 1), and 0x80 to 0xFF give 32 to 413 in steps
  // of 3.
  return value < 0x80 ? 1 + value % 24U : 32 + 3 * (value - 0x80U);
}

// A source that hands out the data in pieces of varying size and fails the
// read that would deliver byte `fail_at`, as a file on a flaky device might.
class chunked_source final : public byte_channel {
 public:
  chunked_source(std::string_view data, unsigned pattern, std::optional<std::size_t> fail_at)
      : data_(data), pattern_(pattern), fail_at_(fail_at) {}

  // A read fault counts bytes from 1: with `fail_at` 5, four bytes are delivered and later reads
  // return error 5. A fault past the end of the data never fires, and the source just ends.
  transfer read(std::span<unsigned char> dest) override {
    std::size_t limit = data_.size();
    if (fail_at_) limit = std::min(limit, *fail_at_ - 1);
    if (pos_ >= limit) {
      if (fail_at_ && pos_ < data_.size()) return {0, 5};
      return {0, 0};
    }
    std::size_t n = std::min(dest.size(), limit - pos_);
    if (pattern_ != 0) {
      // The length stays at least 1, because a read of 0 bytes without an error means the end of
      // the data. Pattern 1 allows at most 2, 1, 4, 3 bytes and then repeats.
      n = std::min<std::size_t>(n, 1 + (reads_ * 7 + pattern_) % (pattern_ * 3 + 1));
    }
    ++reads_;
    std::copy_n(data_.data() + pos_, n, dest.data());
    pos_ += n;
    return {n, 0};
  }
  int write(std::span<const unsigned char>) override { return 9; }
  int close() override { return 0; }

 private:
  // A view into the data of the run_choice, which must outlive the stream.
  std::string_view data_;
  unsigned pattern_;
  std::optional<std::size_t> fail_at_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

// A sink that takes bytes up to `fail_at` and then fails the write that
// holds it: at a buffer flush as a full disk would, or, behind a buffer of
// one byte, at the put() of that very byte.
class failing_sink final : public byte_channel {
 public:
  failing_sink(std::string& sink, std::optional<std::size_t> fail_at, int error_number)
      : sink_(sink), fail_at_(fail_at), error_number_(error_number) {}
  transfer read(std::span<unsigned char>) override { return {0, 9}; }
  int write(std::span<const unsigned char> src) override {
    for (const unsigned char byte : src) {
      // Bytes ahead of the failing one stay in the sink: with `fail_at` 3, two are kept. The sink
      // grows no further, so later writes that hold a byte fail too.
      if (fail_at_ && sink_.size() + 1 >= *fail_at_) return error_number_;
      sink_.push_back(static_cast<char>(byte));
    }
    return 0;
  }
  int close() override { return 0; }

 private:
  std::string& sink_;
  std::optional<std::size_t> fail_at_;
  int error_number_;
};

// A starting count that differs from 0, so a path that leaves the count alone can be told from one
// that stores 0.
constexpr std::uint64_t unset_count = 0xC0FFEE;

std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash is doubled so that a literal one cannot be confused with the start of a \x
    // escape.
    if (b == '\\') {
      text += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      text += escaped;
    }
  }
  return text;
}

std::string shown(const char* label, const outcome& o) {
  char line[160];
  std::snprintf(line, sizeof line,
                "  %s: result %d, count %llu, input error %d, output error %d, close %d\n", label,
                o.result, static_cast<unsigned long long>(o.count), o.input_error, o.output_error,
                o.output_close);
  return line + ("    written: \"" + shown(o.output) + "\"\n    left: \"" + shown(o.rest) + "\"\n");
}

// The file's length chooses the threaded conversion's jobs.
unsigned jobs_for(const std::string& data) { return 2 + static_cast<unsigned>(data.size() % 3); }

}  // namespace

run_choice choose(const std::uint8_t* bytes, std::size_t size) {
  // Zeroed, so an input shorter than the header still gives a complete choice, with empty data.
  std::uint8_t head[header_bytes] = {};
  const std::size_t taken = std::min(size, header_bytes);
  std::copy(bytes, bytes + taken, head);
  run_choice c;
  choose_breaks(c.settings, head[0]);
  if ((head[0] & 32U) != 0) {
    // The signed byte lets zero and negative lengths through, from -128 to 127; the other branch
    // stays within 1 to 64, or 250.
    c.settings.max_length = static_cast<std::int8_t>(head[1]);
  } else {
    c.settings.max_length = head[1] >= 0xF0 ? 250 : 1 + head[1] % 64;
  }
  c.text_input = (head[0] & 64U) != 0;
  c.text_output = (head[0] & 128U) != 0;
  c.record_only = (head[2] & 1U) != 0;
  constexpr int header_states[] = {-1, 0, 1, 2, 7, -1, 0, 2};
  c.header = header_state{header_states[(head[2] >> 1) & 7U]};
  c.short_reads = head[2] >> 4;
  constexpr std::size_t part_sizes[] = {1, 2, 3, 5, 8, 16, 64, 512};
  // These are the same bits that pick the header state. No combination is lost, since the header
  // matters only to format_record and the part size only to the threaded conversion, which compare
  // leaves out for single records.
  c.threads.part_size = part_sizes[(head[2] >> 1) & 7U];
  c.input_buffer = buffer_size(head[3]);
  c.output_buffer = buffer_size(head[4]);
  const auto position = [&](int at) {
    // Two bytes, high one first, plus 1: 0x01 0x02 gives 259. The result is never 0, which the
    // subtraction in chunked_source::read relies on.
    return static_cast<std::size_t>((head[at] << 8) | head[at + 1]) + 1;
  };
  if ((head[5] & 1U) != 0) c.read_fault = position(6);
  if ((head[5] & 2U) != 0) c.write_fault = position(8);
  c.exact_write_fault = (head[5] & 4U) != 0;
  c.counting = (head[5] & 8U) != 0;
  c.data.assign(reinterpret_cast<const char*>(bytes) + taken, size - taken);
  // Depends on the data's length, so it has to follow the assignment above.
  c.threads.jobs = jobs_for(c.data);
  c.threads.output_on_any_thread = true;
  return c;
}

outcome run(const run_choice& c, implementation which) {
  outcome o;
  auto in = std::make_unique<char_stream>(
      std::make_unique<chunked_source>(c.data, c.short_reads, c.read_fault),
      c.text_input ? stream_mode::read_text : stream_mode::read_binary, c.input_buffer);
  const auto out_mode = c.text_output ? stream_mode::write_text : stream_mode::write_binary;
  constexpr int eio = 5;
  constexpr int enospc = 28;
  auto out = std::make_unique<char_stream>(
      std::make_unique<failing_sink>(o.output, c.write_fault,
                                     c.exact_write_fault ? eio : enospc),
      out_mode, c.exact_write_fault && c.write_fault ? 1 : c.output_buffer);
  // When counting, the conversion gets no output, yet the stream still exists, so its error number
  // and close result can be compared as usual.
  char_stream* output = c.counting ? nullptr : out.get();
  o.count = unset_count;
  const bool fast = which == implementation::fast;
  // Tested before record_only, so a threaded run converts the whole stream whatever that flag
  // says.
  if (which == implementation::threaded) {
    o.result = format_stream_threaded(*in, output, c.settings, &o.count, c.threads);
  } else if (c.record_only) {
    // As the scanner does: the '1' is read, and written, before the call.
    if (in->get() < 0) return o;
    if (output != nullptr && output->put('1') != '1') return o;
    o.result = fast ? format_record(*in, output, c.settings, c.header, o.count)
                    : reference::format_record(*in, output, c.settings, c.header, o.count);
  } else {
    o.result = fast ? format_stream(*in, output, c.settings, &o.count)
                    : reference::format_stream(*in, output, c.settings, &o.count);
  }
  // Both error numbers are taken before the input is drained and the output closed, since draining
  // can itself run into the read fault and change what the conversion left behind.
  o.input_error = in->error_number();
  o.output_error = out->error_number();
  for (int ch; (ch = in->get()) >= 0;) o.rest.push_back(static_cast<char>(ch));
  o.output_close = out->close();
  return o;
}

// Names the first property that differs, or returns null when the outcomes match.
const char* first_difference(const outcome& fast, const outcome& reference, compared what) {
  if (fast.output != reference.output) return "bytes written";
  if (fast.count != reference.count) return "count";
  if (fast.result != reference.result) return "result";
  if (fast.input_error != reference.input_error) return "input error indicator";
  if (fast.output_error != reference.output_error) return "output error indicator";
  if (what == compared::everything && fast.rest != reference.rest) return "input left unread";
  if (fast.output_close != reference.output_close) return "result of closing the output";
  return nullptr;
}

// A fault position printed as 0 means no fault, since real positions start at 1.
std::string describe(const run_choice& c, const outcome& fast, const outcome& reference) {
  const auto& s = c.settings;
  char line[400];
  std::snprintf(line, sizeof line,
                "  settings: length %d max %d fields %d keywords %d mode %d; %s in, %s out; %s, "
                "header %d; buffers %zu/%zu, short reads %u; read fault %zu, write fault %zu%s%s; "
                "threaded: %u jobs, parts of %zu; %zu bytes of data\n",
                s.break_at_length, s.max_length, s.break_at_fields, s.break_keywords,
                static_cast<int>(s.keyword_mode), c.text_input ? "text" : "binary",
                c.text_output ? "text" : "binary",
                c.record_only ? "format_record" : "format_stream",
                static_cast<int>(c.header), c.input_buffer, c.output_buffer, c.short_reads,
                c.read_fault.value_or(0), c.write_fault.value_or(0),
                c.exact_write_fault ? " (exact)" : "", c.counting ? ", counting" : "",
                c.threads.jobs, c.threads.part_size, c.data.size());
  return line + ("  data: \"" + shown(c.data) + "\"\n") + shown("fast", fast) +
         shown("reference", reference);
}

namespace {

// Repeats the data, without the header, until it holds at least 1024 bytes, enough for two of the
// largest parts. 300 bytes become 1200, and jobs are chosen again for the new length. Empty data
// stays empty, as appending it would never end the loop, and data already long enough is returned
// unchanged.
run_choice amplified(const run_choice& c) {
  constexpr std::size_t amplified_size = 1024;
  run_choice longer = c;
  while (!c.data.empty() && longer.data.size() < amplified_size) longer.data += c.data;
  longer.threads.jobs = jobs_for(longer.data);
  return longer;
}

// The fast reformatter and the threaded conversion against the reference.
std::string compare(const run_choice& c) {
  const outcome reference = run(c, implementation::reference);
  const outcome fast = run(c, implementation::fast);
  if (const char* property = first_difference(fast, reference)) {
    return std::string("fast path differs from the reference: ") + property + "\n" +
           describe(c, fast, reference);
  }
  // A single record has no threaded counterpart to compare.
  if (c.record_only) return {};
  const outcome threaded = run(c, implementation::threaded);
  if (const char* property = first_difference(threaded, reference, compared::all_but_rest)) {
    return std::string("threaded conversion differs from the reference: ") + property + "\n" +
           describe(c, threaded, reference);
  }
  return {};
}

}  // namespace

std::string check(const run_choice& given) {
  std::string failure = compare(given);
  if (!failure.empty()) return failure;
  const run_choice longer = amplified(given);
  // An equal length means nothing was repeated, so a second comparison would only run the same
  // case again.
  return longer.data.size() == given.data.size() ? std::string() : compare(longer);
}

}  // namespace kelvor::fuzzing
