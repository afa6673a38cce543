#include "check/check_loop.h"

#include <memory>

#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "run/exit_status.h"
#include "run/file_settings.h"
#include "check/filter_conversion.h"
#include "run/long_file_rule.h"
#include "run/messages.h"
#include "check/spill_buffer.h"
#include "run/standard_names.h"

namespace kelvor {

namespace {

const std::string input_shown(standard_input_shown);
const std::string output_shown(standard_output_shown);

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
    status = opened.error;
  }
  return std::move(opened.stream);
}

// Writes out what the listing holds; false (with the message) when it fails.
bool listing_written(char_stream& listing, console& con) {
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

// The standard input read as it comes, for a conversion that reads it once.
class standard_input_source final : public data_source {
 public:
  explicit standard_input_source(const standard_io& io) : io_(io) {}
  open_result open(stream_mode mode) override { return io_.open_input(mode); }

 private:
  const standard_io& io_;
};

// Checks the files as the walk finds them; the listing is written out
// after each.
class check_visitor final : public tree_visitor {
 public:
  check_visitor(const run_settings& parsed, check_context& context, console& con,
                run_tally* tally)
      : parsed_(parsed), context_(context), con_(con), tally_(tally) {}

  bool file(const std::string& path) override {
    if (interrupt_pending()) return false;
    const file_outcome outcome = check_file(path, working_settings(parsed_), context_);
    if (tally_) tally_->count(outcome);
    if (!listing_written(context_.listing, con_)) {
      listing_failed_ = true;
      return false;
    }
    return !interrupt_pending();
  }

  bool unreadable(const std::string& path, int error_number) override {
    say_unreadable(context_.err, context_.fs, path, error_number);
    context_.status.error_number(error_number);
    return !interrupt_pending();
  }

  bool listing_failed() const { return listing_failed_; }

 private:
  const run_settings& parsed_;
  check_context& context_;
  console& con_;
  run_tally* tally_;
  bool listing_failed_ = false;
};

}  // namespace

standard_io process_standard_io() {
  return {open_standard_input, open_standard_output};
}

int check_listed_files(std::span<const std::string> files, const run_settings& parsed,
                       check_kind kind, console& con, file_system& fs, const standard_io& io,
                       const walk_rules& walk, run_tally* tally) {
  int open_status = 0;
  auto listing = open_output(io, stream_mode::write_binary, con, fs, open_status);
  if (!listing) {
    if (tally) tally->cut_short = true;
    return open_status;
  }
  exit_status status;
  check_context context{con.err, fs, status, *listing, kind};
  check_visitor visitor(parsed, context, con, tally);
  visit_arguments(files, fs, &walk, visitor);
  if (visitor.listing_failed()) {
    if (tally) tally->cut_short = true;
    return interrupt_pending() ? finished(status) : 1;
  }
  return finished(status);
}

int check_standard_input(const run_settings& parsed, check_kind kind, console& con,
                         file_system& fs, const standard_io& io) {
  int open_status = 0;
  auto listing = open_output(io, stream_mode::write_binary, con, fs, open_status);
  if (!listing) return open_status;
  spill_buffer held(held_input_memory);
  if (const int failed = hold_standard_input(io, held, con, fs); failed != 0) {
    exit_status none;
    return interrupt_pending() ? finished(none) : failed;
  }
  exit_status status;
  check_context context{con.err, fs, status, *listing, kind};
  spilled_source source(held);
  check_source(source, input_shown, std::string(standard_input_listed), working_settings(parsed),
               context);
  if (!listing_written(*listing, con)) return interrupt_pending() ? finished(status) : 1;
  return finished(status);
}

int filter_standard_input(const run_settings& parsed, console& con, file_system& fs,
                          const standard_io& io) {
  const exit_status none;
  spill_buffer held(held_input_memory);
  standard_input_source streamed(io);
  spilled_source spilled(held);
  data_source* source = &streamed;
  if (counts_lines_first(working_settings(parsed).hook_command)) {
    // The pre-scan reads the data once before the conversion reads it.
    if (const int failed = hold_standard_input(io, held, con, fs); failed != 0) {
      return interrupt_pending() ? finished(none) : failed;
    }
    source = &spilled;
  }
  filter_input input = open_filter_input(*source, parsed);
  switch (input.failed) {
    case filter_step::none: break;
    case filter_step::open_input:
      // Of the held copy too: a temporary file that cannot be opened again.
      say(con.err, {"Error opening file ", input_shown, ": ", fs.error_text(input.error), "\n"});
      return input.error != 0 ? input.error : 1;
    case filter_step::read_input:
      // The held copy failed to read back: the input is lost all the same.
      say(con.err, {"Error reading file ", input_shown, "\n"});
      return 1;
  }
  const auto mode = input.working.binary_output ? stream_mode::write_binary : stream_mode::write_text;
  int open_status = 0;
  auto output = open_output(io, mode, con, fs, open_status);
  if (!output) return open_status;

  const filter_faults faults = convert_filter_input(input, *output);
  if (faults.write_failed && !interrupt_pending()) {
    say(con.err, {"Error writing file ", output_shown, "\n"});
  }
  if (faults.read_failed && !interrupt_pending()) {
    say(con.err, {"Error reading file ", input_shown, "\n"});
  }
  if (interrupt_pending()) return finished(none);
  return faults.write_failed || faults.read_failed ? 1 : 0;
}

}  // namespace kelvor
