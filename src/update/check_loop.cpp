/*
 * Checks named files and trees, checks the standard input, or converts the standard input to the
 * standard output. Both checks open the listing first, collect results through a check_context,
 * and let finished() turn them into the exit status. The filter writes the converted text straight
 * out, and holds its input in a spill_buffer only when the data must be read twice. Along all
 * three paths a pending signal takes precedence over the status that was reached otherwise.
 */
#include "update/check_loop.h"

#include <memory>

#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "reformat/format_stream.h"
#include "update/exit_status.h"
#include "update/file_loop.h"
#include "update/long_file_rule.h"
#include "update/messages.h"
#include "update/reformat_settings_of.h"
#include "update/spill_buffer.h"
#include "update/standard_names.h"

namespace kelvor {

namespace {

// The standard input is held in memory up to this much, past it in a file.
constexpr std::size_t standard_input_memory = 4 * 1024 * 1024;

const std::string input_shown(standard_input_shown);
const std::string output_shown(standard_output_shown);

// Asks for the signal first, so an interrupted run ends with the signal's status even if failures
// were collected before it came.
int finished(const exit_status& status) {
  if (interrupt_pending()) return interrupted_exit_status(interrupt_signal());
  return status.value();
}

// The standard output as a stream; its failure to open is told here.
std::unique_ptr<char_stream> open_output(const standard_io& io, stream_mode mode, console& con,
                                         file_system& fs, int& status) {
  open_result opened = io.open_output(mode);
  if (!opened.stream) {
    say(con.err, {"Error opening file ", output_shown, ": ", fs.error_text(opened.error), "\n"});
    // `status` is written only on failure: callers start it at 0 and read it only when the
    // returned pointer is null.
    status = opened.error;
  }
  return std::move(opened.stream);
}

// Writes out what the listing holds; false (with the message) when it fails.
bool listing_written(char_stream& listing, console& con) {
  // The flush comes first because an error may show only when buffered bytes are written; error()
  // then also catches one left by an earlier write.
  if (listing.flush() == 0 && !listing.error()) return true;
  if (!interrupt_pending()) say(con.err, {"Error writing file ", output_shown, "\n"});
  return false;
}

// The standard input, read whole into `held` (binary). 0, or the status of
// the failure after its message.
int hold_standard_input(const standard_io& io, spill_buffer& held, console& con, file_system& fs) {
  open_result opened = io.open_input(stream_mode::read_binary);
  if (!opened.stream) {
    say(con.err, {"Error opening file ", input_shown, ": ", fs.error_text(opened.error), "\n"});
    return opened.error;
  }
  const int err = spill_stream(*opened.stream, held);
  // The input's error indicator is looked at before `err`, so a failed read is reported as a read
  // failure. A non-zero `err` with a sound input is then put down to the temporary file.
  if (opened.stream->error()) {
    if (!interrupt_pending()) say(con.err, {"Error reading file ", input_shown, "\n"});
    return 1;
  }
  if (err != 0) {
    say(con.err, {"Error writing temporary file: ", fs.error_text(err), "\n"});
    return 1;
  }
  return 0;
}

// Checks the files as the walk finds them; the listing is written out
// after each.
class check_visitor final : public tree_visitor {
 public:
  check_visitor(const run_settings& parsed, check_context& context, console& con)
      : parsed_(parsed), context_(context), con_(con) {}

  bool file(const std::string& path) override {
    // Asked before and after the check: no file is started once a signal has come, and one that
    // comes during a check ends the walk after that file.
    if (interrupt_pending()) return false;
    check_file(path, working_settings(parsed_), context_);
    if (!listing_written(context_.listing, con_)) {
      listing_failed_ = true;
      return false;
    }
    return !interrupt_pending();
  }

  bool unreadable(const std::string& path, int error_number) override {
    say_unreadable(context_.err, context_.fs, path, error_number);
    // The failure goes into the run's exit status, but by itself it does not end the walk.
    context_.status.error_number(error_number);
    return !interrupt_pending();
  }

  // visit_arguments() returns nothing, so this is how its caller tells a lost listing from a walk
  // that reached its end or was interrupted.
  bool listing_failed() const { return listing_failed_; }

 private:
  // The visitor keeps references only, so the settings, the context and the console must outlive
  // it.
  const run_settings& parsed_;
  check_context& context_;
  console& con_;
  bool listing_failed_ = false;
};

}  // namespace

standard_io process_standard_io() {
  return {open_standard_input, open_standard_output};
}

int check_listed_files(std::span<const std::string> files, const run_settings& parsed,
                       check_kind kind, console& con, file_system& fs, const standard_io& io,
                       const walk_rules& walk) {
  int open_status = 0;
  // The listing is opened before any argument is looked at, so without a standard output no file
  // is checked.
  auto listing = open_output(io, stream_mode::write_binary, con, fs, open_status);
  if (!listing) return open_status;
  exit_status status;
  check_context context{con.err, fs, status, *listing, kind};
  check_visitor visitor(parsed, context, con);
  visit_arguments(files, fs, &walk, visitor);
  // A failed listing is not recorded in `status`, so 1 is returned in its place; if a signal is
  // pending, finished() answers instead.
  if (visitor.listing_failed()) return interrupt_pending() ? finished(status) : 1;
  return finished(status);
}

int check_standard_input(const run_settings& parsed, check_kind kind, console& con,
                         file_system& fs, const standard_io& io) {
  int open_status = 0;
  auto listing = open_output(io, stream_mode::write_binary, con, fs, open_status);
  if (!listing) return open_status;
  spill_buffer held(standard_input_memory);
  // A signal makes the streams fail too, so a failure here may be only its consequence; the signal
  // is asked about before the failure's own status is returned.
  if (const int failed = hold_standard_input(io, held, con, fs); failed != 0) {
    exit_status none;
    return interrupt_pending() ? finished(none) : failed;
  }
  exit_status status;
  check_context context{con.err, fs, status, *listing, kind};
  spilled_source source(held);
  // The input goes by two names: "<stdin>" for messages and "-" for the listing.
  check_source(source, input_shown, std::string(standard_input_listed), working_settings(parsed),
               context);
  if (!listing_written(*listing, con)) return interrupt_pending() ? finished(status) : 1;
  return finished(status);
}

int filter_standard_input(const run_settings& parsed, console& con, file_system& fs,
                          const standard_io& io) {
  run_settings working = working_settings(parsed);
  // Passed to finished() only where a signal is pending, so the signal decides the result and this
  // empty status does not.
  const exit_status none;
  std::unique_ptr<char_stream> input;
  spill_buffer held(standard_input_memory);
  // Counting uses up the stream it reads, and a standard input such as a pipe cannot be rewound.
  // For create and replace the data is therefore held and read back twice, once to count and once
  // to convert.
  if (counts_lines_first(working.hook_command)) {
    // The pre-scan reads the data once before the conversion reads it.
    if (const int failed = hold_standard_input(io, held, con, fs); failed != 0) {
      return interrupt_pending() ? finished(none) : failed;
    }
    // The held copy is read twice; a temporary file that cannot be opened
    // again is a failed open of the input.
    const auto reopen = [&](std::unique_ptr<char_stream>& into) {
      open_result opened = held.open_reader(stream_mode::read_text);
      if (!opened.stream) {
        say(con.err, {"Error opening file ", input_shown, ": ", fs.error_text(opened.error), "\n"});
        // An open that failed with error number 0 must not look like success to the callers, which
        // test for non-zero, so it becomes 1.
        return opened.error != 0 ? opened.error : 1;
      }
      into = std::move(opened.stream);
      return 0;
    };
    // The count has a reader of its own; the conversion gets a second one that starts again at the
    // first byte.
    std::unique_ptr<char_stream> counted;
    if (const int failed = reopen(counted); failed != 0) return failed;
    bool is_long = false;
    if (count_for_long_file(*counted, working, is_long) != 0) {
      // The held copy failed to read back: the input is lost all the same.
      say(con.err, {"Error reading file ", input_shown, "\n"});
      return 1;
    }
    // This has to come before the conversion, which takes its settings from `working`.
    if (is_long) use_long_file_settings(working);
    if (const int failed = reopen(input); failed != 0) return failed;
  } else {
    // With no count to make, the input is converted as it arrives and never held whole.
    open_result opened = io.open_input(stream_mode::read_text);
    if (!opened.stream) {
      say(con.err, {"Error opening file ", input_shown, ": ", fs.error_text(opened.error), "\n"});
      return opened.error;
    }
    input = std::move(opened.stream);
  }
  const auto mode = working.binary_output ? stream_mode::write_binary : stream_mode::write_text;
  int open_status = 0;
  // The output is opened only once the input is open and any count has succeeded, so those
  // failures return before the standard output is touched.
  auto output = open_output(io, mode, con, fs, open_status);
  if (!output) return open_status;

  format_stream(*input, output.get(), reformat_settings_of(working), nullptr);
  bool failed = false;
  // close() is called here only if no error is set yet, and its result counts as well, since
  // closing may write out the last buffered bytes.
  if (output->error() || output->close() != 0) {
    failed = true;
    if (!interrupt_pending()) say(con.err, {"Error writing file ", output_shown, "\n"});
  }
  // Asked whether or not the output failed, so one run can report both a write and a read failure.
  if (input->error()) {
    failed = true;
    if (!interrupt_pending()) say(con.err, {"Error reading file ", input_shown, "\n"});
  }
  if (interrupt_pending()) return finished(none);
  return failed ? 1 : 0;
}

}  // namespace kelvor
