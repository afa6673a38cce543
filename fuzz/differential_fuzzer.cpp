// libFuzzer target: the fast reformatter against the literal reference.
//
// Arbitrary bytes, settings, header states, stream modes, buffer sizes,
// short reads and faults go through format_stream and reference::format_stream
// (or format_record and reference::format_record); every observable outcome
// must be the same: the bytes written, the count, the result, both streams'
// error numbers, and what is left to read in the input afterwards.
//
// The first bytes of the input choose the run:
//   0: bit 0 break_at_length, bit 1 break_at_fields, bit 2 break_keywords,
//      bits 3-4 keyword mode (1 to_percent, 2 to_ampersand, else off),
//      bit 5 max_length taken raw (signed), bit 6 text-mode input,
//      bit 7 text-mode output
//   1: max_length: raw, or 250 from 0xF0 on, else 1 + value % 64
//   2: bit 0 format_record instead of format_stream (after a '1' is read),
//      bits 1-3 its header state (-1, 0, 1, 2 or 7), bits 4-7 the pattern of
//      short reads (0: whole buffers)
//   3: input buffer size (0: the default; below 0x80 1 + value % 24; else
//      32 + 3 * (value - 0x80))
//   4: output buffer size, likewise
//   5: bit 0 a read failure, bit 1 a write failure, bit 2 the write failure
//      exact at its byte (unbuffered writer) rather than at a buffer flush,
//      bit 3 counting mode
//   6-7: the 1-based byte position of the read failure
//   8-9: the 1-based byte position of the write failure
// The rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_settings.h"
#include "support/memory_stream.h"
#include "reformat/format_record.h"
#include "reformat/format_stream.h"

namespace {

using namespace kelvor;

std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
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

constexpr std::size_t header_bytes = 10;

struct run_choice {
  run_settings settings;
  bool text_input = false;
  bool text_output = false;
  bool record_only = false;
  int header_state = -1;
  unsigned short_reads = 0;
  std::size_t input_buffer = default_stream_buffer;
  std::size_t output_buffer = default_stream_buffer;
  std::optional<std::size_t> read_fault;
  std::optional<std::size_t> write_fault;
  bool exact_write_fault = false;
  bool counting = false;
  std::string data;
};

// Small buffers move the hand-over points of the fast paths byte by byte;
// larger ones let a whole record, and the room for it, fit at every offset.
std::size_t buffer_size(std::uint8_t value) {
  if (value == 0) return default_stream_buffer;
  return value < 0x80 ? 1 + value % 24U : 32 + 3 * (value - 0x80U);
}

run_choice choose(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t head[header_bytes] = {};
  const std::size_t taken = std::min(size, header_bytes);
  std::copy(bytes, bytes + taken, head);
  run_choice c;
  fuzzing::choose_breaks(c.settings, head[0]);
  if ((head[0] & 32U) != 0) {
    c.settings.max_length = static_cast<std::int8_t>(head[1]);
  } else {
    c.settings.max_length = head[1] >= 0xF0 ? 250 : 1 + head[1] % 64;
  }
  c.text_input = (head[0] & 64U) != 0;
  c.text_output = (head[0] & 128U) != 0;
  c.record_only = (head[2] & 1U) != 0;
  constexpr int header_states[] = {-1, 0, 1, 2, 7, -1, 0, 2};
  c.header_state = header_states[(head[2] >> 1) & 7U];
  c.short_reads = head[2] >> 4;
  c.input_buffer = buffer_size(head[3]);
  c.output_buffer = buffer_size(head[4]);
  const auto position = [&](int at) {
    return static_cast<std::size_t>((head[at] << 8) | head[at + 1]) + 1;
  };
  if ((head[5] & 1U) != 0) c.read_fault = position(6);
  if ((head[5] & 2U) != 0) c.write_fault = position(8);
  c.exact_write_fault = (head[5] & 4U) != 0;
  c.counting = (head[5] & 8U) != 0;
  c.data.assign(reinterpret_cast<const char*>(bytes) + taken, size - taken);
  return c;
}

// A source that hands out the data in pieces of varying size and fails the
// read that would deliver byte `fail_at`, as a file on a flaky device might.
class chunked_source final : public byte_channel {
 public:
  chunked_source(std::string_view data, unsigned pattern, std::optional<std::size_t> fail_at)
      : data_(data), pattern_(pattern), fail_at_(fail_at) {}

  transfer read(std::span<unsigned char> dest) override {
    std::size_t limit = data_.size();
    if (fail_at_) limit = std::min(limit, *fail_at_ - 1);
    if (pos_ >= limit) {
      if (fail_at_ && pos_ < data_.size()) return {0, 5};
      return {0, 0};
    }
    std::size_t n = std::min(dest.size(), limit - pos_);
    if (pattern_ != 0) n = std::min<std::size_t>(n, 1 + (reads_ * 7 + pattern_) % (pattern_ * 3 + 1));
    ++reads_;
    std::copy_n(data_.data() + pos_, n, dest.data());
    pos_ += n;
    return {n, 0};
  }
  int write(std::span<const unsigned char>) override { return 9; }
  int close() override { return 0; }

 private:
  std::string_view data_;
  unsigned pattern_;
  std::optional<std::size_t> fail_at_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

// A sink that takes bytes up to `fail_at` and then fails the write that
// holds it, as a full disk would; the stream sees it at a buffer flush.
class failing_sink final : public byte_channel {
 public:
  failing_sink(std::string& sink, std::optional<std::size_t> fail_at)
      : sink_(sink), fail_at_(fail_at) {}
  transfer read(std::span<unsigned char>) override { return {0, 9}; }
  int write(std::span<const unsigned char> src) override {
    for (const unsigned char byte : src) {
      if (fail_at_ && sink_.size() + 1 >= *fail_at_) return 28;  // ENOSPC
      sink_.push_back(static_cast<char>(byte));
    }
    return 0;
  }
  int close() override { return 0; }

 private:
  std::string& sink_;
  std::optional<std::size_t> fail_at_;
};

struct outcome {
  std::string output;
  std::uint64_t count = 0;
  int result = 0;
  int input_error = 0;
  int output_error = 0;
  std::string rest;
  int output_close = 0;
};

constexpr std::uint64_t unset_count = 0xC0FFEE;

enum class implementation { fast, reference };

outcome run(const run_choice& c, implementation which) {
  outcome o;
  auto in = std::make_unique<char_stream>(
      std::make_unique<chunked_source>(c.data, c.short_reads, c.read_fault),
      c.text_input ? stream_mode::read_text : stream_mode::read_binary, c.input_buffer);
  const auto out_mode = c.text_output ? stream_mode::write_text : stream_mode::write_binary;
  std::unique_ptr<char_stream> out;
  if (c.exact_write_fault) {
    out = make_memory_writer(o.output, out_mode, {.fail_at = c.write_fault}, c.output_buffer);
  } else {
    out = std::make_unique<char_stream>(std::make_unique<failing_sink>(o.output, c.write_fault),
                                        out_mode, c.output_buffer);
  }
  char_stream* output = c.counting ? nullptr : out.get();
  o.count = unset_count;
  const bool fast = which == implementation::fast;
  if (c.record_only) {
    // As the scanner does: the '1' is read, and written, before the call.
    if (in->get() < 0) return o;
    if (output != nullptr && output->put('1') != '1') return o;
    o.result = fast ? format_record(*in, output, c.settings, c.header_state, o.count)
                    : reference::format_record(*in, output, c.settings, c.header_state, o.count);
  } else {
    o.result = fast ? format_stream(*in, output, c.settings, &o.count)
                    : reference::format_stream(*in, output, c.settings, &o.count);
  }
  o.input_error = in->error_number();
  o.output_error = out->error_number();
  for (int ch; (ch = in->get()) >= 0;) o.rest.push_back(static_cast<char>(ch));
  o.output_close = out->close();
  return o;
}

void show(const char* label, const outcome& o) {
  std::fprintf(stderr, "  %s: result %d, count %llu, input error %d, output error %d, close %d\n",
               label, o.result, static_cast<unsigned long long>(o.count), o.input_error,
               o.output_error, o.output_close);
  std::fprintf(stderr, "    written: \"%s\"\n    left: \"%s\"\n", shown(o.output).c_str(),
               shown(o.rest).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const run_choice c = choose(bytes, size);
  const outcome fast = run(c, implementation::fast);
  const outcome reference = run(c, implementation::reference);
  const auto check = [&](bool holds, const char* property) {
    if (holds) return;
    const auto& s = c.settings;
    std::fprintf(stderr, "fast path differs from the reference: %s\n", property);
    std::fprintf(stderr,
                 "  settings: length %d max %d fields %d keywords %d mode %d; %s in, %s out; %s, "
                 "header %d; buffers %zu/%zu, short reads %u; read fault %zu, write fault %zu%s%s\n",
                 s.break_at_length, s.max_length, s.break_at_fields, s.break_keywords,
                 static_cast<int>(s.keyword_mode), c.text_input ? "text" : "binary",
                 c.text_output ? "text" : "binary", c.record_only ? "format_record" : "format_stream",
                 c.header_state, c.input_buffer, c.output_buffer, c.short_reads,
                 c.read_fault.value_or(0), c.write_fault.value_or(0),
                 c.exact_write_fault ? " (exact)" : "", c.counting ? ", counting" : "");
    std::fprintf(stderr, "  data: \"%s\"\n", shown(c.data).c_str());
    show("fast", fast);
    show("reference", reference);
    std::abort();
  };
  check(fast.output == reference.output, "bytes written");
  check(fast.count == reference.count, "count");
  check(fast.result == reference.result, "result");
  check(fast.input_error == reference.input_error, "input error indicator");
  check(fast.output_error == reference.output_error, "output error indicator");
  check(fast.rest == reference.rest, "input left unread");
  check(fast.output_close == reference.output_close, "result of closing the output");
  return 0;
}
