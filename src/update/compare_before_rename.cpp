/*
 * Converts a held file in memory and checks the result against the file's own bytes, so that
 * callers learn whether an update would change it. The conversion writes to a char_stream, which
 * passes its bytes through bounded_channel to a change_finder reading the old file from a second
 * stream. Either of the two can end the conversion early by failing a write. The two public
 * functions differ only in the sizes they accept, the limit they set and the outcomes they count
 * as true.
 */
#include "update/compare_before_rename.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/interrupt.h"
#include "reformat/format_stream.h"
#include "run/change_finder.h"
#include "run/file_settings.h"
#include "run/reformat_settings_of.h"

namespace kelvor {

namespace {

// Takes the blocks of changed lines that a comparison finds, and forgets them.
class no_blocks final : public block_sink {
 public:
  int add(const line_block&) override { return 0; }
};

// Passes the first `limit` bytes written on, then stops the conversion.
class bounded_channel final : public byte_channel {
 public:
  bounded_channel(std::unique_ptr<byte_channel> inner, std::uint64_t limit)
      : inner_(std::move(inner)), left_(limit) {}
  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }
  // With a limit of 10 and two writes of 6 bytes, the first leaves 4; the second passes on 4
  // bytes, sets `reached_` and fails. Output of exactly `limit` bytes does not set it: only a byte
  // beyond the limit does.
  int write(std::span<const unsigned char> bytes) override {
    if (bytes.size() <= left_) {
      left_ -= bytes.size();
      return inner_->write(bytes);
    }
    const auto taken = static_cast<std::size_t>(left_);
    left_ = 0;
    if (const int err = inner_->write(bytes.first(taken)); err != 0) return err;
    reached_ = true;
    return change_finder::stopped_error;
  }
  int close() override { return inner_->close(); }
  bool reached() const noexcept { return reached_; }

 private:
  std::unique_ptr<byte_channel> inner_;
  std::uint64_t left_;
  bool reached_ = false;
};

enum class comparison_end {
  unchanged,     // the whole conversion is the old file
  same_so_far,   // its first `limit` bytes are
  changed,       // it differs within them
  not_compared,  // something failed
};

comparison_end compare_conversion(held_file& held, std::uint64_t limit, run_settings& working,
                                  bool& pre_scanned) {
  try {
    if (needs_pre_scan(working)) {
      run_settings settled = working;
      // Counts into a copy, so a failed pre-scan leaves the caller's `working` as it was.
      open_result counted = held.read_stream(stream_mode::read_text);
      if (!counted.stream || pre_scan(*counted.stream, settled) != 0 ||
          counted.stream->error()) {
        return comparison_end::not_compared;
      }
      // The same bytes, claimed: the update need not count them again.
      working = settled;
      pre_scanned = true;
    }
    open_result input = held.read_stream(stream_mode::read_text);
    open_result old = held.read_stream(stream_mode::read_binary);
    if (!input.stream || !old.stream) return comparison_end::not_compared;
    no_blocks blocks;
    auto finder_owned = std::make_unique<change_finder>(*old.stream, blocks);
    // `finder` and `bounded` refer to objects that `output` comes to own, so they are valid only
    // while `output` lives.
    change_finder& finder = *finder_owned;
    finder.stop_when_changed();
    auto bounded_owned = std::make_unique<bounded_channel>(std::move(finder_owned), limit);
    const bounded_channel& bounded = *bounded_owned;
    char_stream output(std::move(bounded_owned), output_mode(working));
    const bool converted =
        format_stream(*input.stream, &output, reformat_settings_of(working), nullptr) == 0 &&
        !output.error() && output.flush() == 0;
    // Comes before any verdict: input cut short by a signal or read error could pass for a
    // difference.
    if (interrupt_pending() || input.stream->error() || old.stream->error()) {
      return comparison_end::not_compared;
    }
    // A difference or the limit also makes the conversion fail, so both are asked about before
    // `converted`. The difference goes first, since the bytes up to the limit were compared too.
    if (finder.changed()) return comparison_end::changed;
    if (bounded.reached()) return comparison_end::same_so_far;
    if (!converted || finder.finish() != 0) return comparison_end::not_compared;
    return finder.changed() ? comparison_end::changed : comparison_end::unchanged;
  } catch (const std::bad_alloc&) {
    return comparison_end::not_compared;
  }
}

}  // namespace

bool already_converted(held_file& held, std::uint64_t size, run_settings& working,
                       bool& pre_scanned) {
  if (working.keep_originals || size > compared_first_size || !held.compares_contents()) {
    return false;
  }
  // Its conversion is never more than a bounded multiple of it: no bound.
  return compare_conversion(held, UINT64_MAX, working, pre_scanned) == comparison_end::unchanged;
}

bool starts_converted(held_file& held, std::uint64_t size, run_settings& working,
                      bool& pre_scanned) {
  // A file of exactly 1048576 bytes is left to already_converted; one byte more and it is compared
  // here.
  if (working.keep_originals || size <= compared_first_size || !held.compares_contents()) {
    return false;
  }
  const comparison_end end = compare_conversion(held, compared_first_size, working, pre_scanned);
  return end == comparison_end::same_so_far || end == comparison_end::unchanged;
}

}  // namespace kelvor
