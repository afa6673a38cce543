/*
 * Converts the held file with its output going into a change_finder, and returns true only when
 * the whole pass succeeds without a difference. The comparison reads the file through two streams,
 * as text for the formatter and as binary for the finder. False covers a changed file and a
 * failure alike.
 */
#include "update/compare_before_rename.h"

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

}  // namespace

bool already_converted(held_file& held, std::uint64_t size, run_settings& working,
                       bool& pre_scanned) {
  if (working.keep_originals || size > compared_first_size || !held.compares_contents()) {
    return false;
  }
  try {
    if (needs_pre_scan(working)) {
      // Counted on a copy, so a failed pre-scan leaves the caller's settings as they were.
      run_settings settled = working;
      open_result counted = held.read_stream(stream_mode::read_text);
      if (!counted.stream || pre_scan(*counted.stream, settled) != 0 ||
          counted.stream->error()) {
        return false;
      }
      // The same bytes, claimed: the update need not count them again.
      working = settled;
      // This stays set even when the comparison below then returns false.
      pre_scanned = true;
    }
    open_result input = held.read_stream(stream_mode::read_text);
    open_result old = held.read_stream(stream_mode::read_binary);
    if (!input.stream || !old.stream) return false;
    no_blocks blocks;
    // The output stream takes over the finder; the reference is for asking it afterwards.
    auto finder_owned = std::make_unique<change_finder>(*old.stream, blocks);
    change_finder& finder = *finder_owned;
    finder.stop_when_changed();
    char_stream output(std::move(finder_owned), output_mode(working));
    // Flushing comes before finish(), so that the last buffered output has been written when the
    // finder concludes.
    if (format_stream(*input.stream, &output, reformat_settings_of(working), nullptr) != 0 ||
        output.error() || output.flush() != 0 || finder.finish() != 0 ||
        input.stream->error() || old.stream->error() || interrupt_pending()) {
      return false;
    }
    return !finder.changed();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kelvor
