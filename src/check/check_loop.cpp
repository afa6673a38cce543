#include "check/check_loop.h"

#include <memory>

#include "check/filter_conversion.h"
#include "check/spill_buffer.h"
#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "run/exit_status.h"
#include "run/file_settings.h"
#include "run/messages.h"
#include "run/standard_names.h"
#include "run/stranded_files.h"

namespace kelvor {

namespace {

// Both names are built once as strings, because the message calls and check_source are given the
// same text again and again.
const std::string input_shown(standard_input_shown);
const std::string output_shown(standard_output_shown);

// The standard output as a stream; its failure to open is said here.
std::unique_ptr<char_stream> open_output(const standard_io& io, stream_mode mode, console& con,
                                         file_system& fs, int& status) {
  // A null result means that the message is out and `status` holds the error number; on success
  // `status` is left as the caller set it.
  open_result opened = io.open_output(mode);
  if (!opened.stream) {
    say_cannot_open(con.err, fs, output_shown, opened.error);
    status = opened.error;
  }
  return std::move(opened.stream);
}

// Writes out what the listing holds; false (with the message) when it fails.
bool listing_written(char_stream& listing, console& con) {
  // The error indicator is asked as well as the flush, since a write that failed earlier may have
  // left nothing for this flush to fail on.
  if (listing.flush() == 0 && !listing.error()) return true;
  say_cannot_write(con.err, output_shown);
  return false;
}

// The standard input, read whole into `held` (binary). 0, or the status of
// the failure after its message.
int hold_standard_input(const standard_io& io, spill_buffer& held, console& con, file_system& fs) {
  // Binary mode keeps the raw bytes in `held`; a reader opened on them later brings its own mode,
  // so text is translated once and not twice.
  open_result opened = io.open_input(stream_mode::read_binary);
  if (!opened.stream) {
    say_cannot_open(con.err, fs, input_shown, opened.error);
    return opened.error;
  }
  const int err = spill_stream(*opened.stream, held);
  // spill_stream returns one number for a failed read and for a failed spill. The stream's own
  // indicator tells them apart, so it is looked at before `err`.
  if (opened.stream->error()) {
    say_cannot_read(con.err, input_shown);
    return 1;
  }
  if (err != 0) {
    say_cannot_write_temporary(con.err, fs, err);
    return 1;
  }
  return 0;
}

// The standard input read as it comes, for a conversion that reads it once.
class standard_input_source final : public data_source {
 public:
  explicit standard_input_source(const standard_io& io) : io_(io) {}
  // Nothing is rewound here, so this source suits only a conversion without a pre-scan, which
  // opens its data a single time.
  open_result open(stream_mode mode) override { return io_.open_input(mode); }

 private:
  const standard_io& io_;
};

// Checks the files as the walk finds them; the listing is written out
// after each.
class check_visitor final : public tree_visitor {
 public:
  check_visitor(const run_settings& parsed, check_context& context, console& con,
                const walk_rules& walk, run_tally* tally)
      : parsed_(parsed), context_(context), con_(con), walk_(walk), tally_(tally) {}

  // A file of the tree whose only copy is its marked backup is no file the
  // walk meets, and never clean.
  bool directory(const std::string& path, std::string_view relative,
                 std::span<const directory_entry> entries) override {
    for (const stranded_file& stranded :
         find_stranded_files(context_.fs, path, relative, entries, walk_)) {
      const file_outcome outcome = say_stranded(stranded.name, stranded.backup, context_);
      if (tally_) tally_->count(outcome);
    }
    return !interrupt_pending();
  }

  bool file(const std::string& path) override {
    // Asked before the file and again after it: a signal that came between two files starts no new
    // check, and one that came during a check still lets that file be counted and listed.
    if (interrupt_pending()) return false;
    // The settings are made anew for each file, so a change made to them for one file does not
    // reach the next.
    const file_outcome outcome = check_file(path, working_settings(parsed_), context_);
    if (tally_) tally_->count(outcome);
    // The outcome is counted first, so a file whose listing cannot be written is still in the
    // tally.
    if (!listing_written(context_.listing, con_)) {
      listing_failed_ = true;
      return false;
    }
    return !interrupt_pending();
  }

  bool unreadable(const std::string& path, int error_number) override {
    say_unreadable(context_.err, context_.fs, path, error_number);
    // The number is kept for the end of the run and the walk goes on; only a pending signal stops
    // it here.
    context_.status.error_number(error_number);
    return !interrupt_pending();
  }

  bool listing_failed() const { return listing_failed_; }

 private:
  const run_settings& parsed_;
  check_context& context_;
  console& con_;
  const walk_rules& walk_;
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
  check_visitor visitor(parsed, context, con, walk, tally);
  visit_arguments(files, fs, &walk, visitor);
  if (visitor.listing_failed()) {
    if (tally) tally->cut_short = true;
    return run_exit_status(1);
  }
  return run_exit_status(status.value());
}

int check_standard_input(const run_settings& parsed, check_kind kind, console& con,
                         file_system& fs, const standard_io& io) {
  int open_status = 0;
  auto listing = open_output(io, stream_mode::write_binary, con, fs, open_status);
  if (!listing) return open_status;
  // The input is copied whole before the check, because a check may open its source several times
  // and the standard input gives its bytes once. The output is already open by then, so a failure
  // there consumes no input.
  spill_buffer held(held_input_memory);
  if (const int failed = hold_standard_input(io, held, con, fs); failed != 0) {
    return run_exit_status(failed);
  }
  exit_status status;
  check_context context{con.err, fs, status, *listing, kind};
  spilled_source source(held);
  check_source(source, input_shown, std::string(standard_input_listed), working_settings(parsed),
               context);
  if (!listing_written(*listing, con)) return run_exit_status(1);
  return run_exit_status(status.value());
}

int filter_standard_input(const run_settings& parsed, console& con, file_system& fs,
                          const standard_io& io) {
  spill_buffer held(held_input_memory);
  standard_input_source streamed(io);
  spilled_source spilled(held);
  // Neither source has opened anything yet. Without a pre-scan the data streams straight through
  // and `held` stays empty; with one, the pointer moves to the held copy, which can be opened
  // twice.
  data_source* source = &streamed;
  // open_filter_input asks the same question of its own copy of the settings. The two answers must
  // agree, or the streamed input would be opened a second time.
  if (needs_pre_scan(working_settings(parsed))) {
    // The pre-scan reads the data once before the conversion reads it.
    if (const int failed = hold_standard_input(io, held, con, fs); failed != 0) {
      return run_exit_status(failed);
    }
    source = &spilled;
  }
  filter_input input = open_filter_input(*source, parsed);
  switch (input.failed) {
    case filter_step::none: break;
    case filter_step::open_input:
      // Of the held copy too: a temporary file that cannot be opened again.
      say_cannot_open(con.err, fs, input_shown, input.error);
      // An open that failed with error number 0 must still not end as a success, hence the 1.
      return input.error != 0 ? input.error : 1;
    case filter_step::read_input:
      // The held copy failed to read back: the input is lost all the same.
      say_cannot_read(con.err, input_shown);
      return 1;
  }
  // The output waits until the input is ready: its mode comes from the working settings, which the
  // pre-scan may have changed, and an input that fails leaves the output unopened.
  int open_status = 0;
  auto output = open_output(io, output_mode(input.working), con, fs, open_status);
  if (!output) return open_status;

  const filter_faults faults = convert_filter_input(input, *output);
  // Both faults can be set by one conversion, and then both messages are given.
  if (faults.write_failed) say_cannot_write(con.err, output_shown);
  if (faults.read_failed) say_cannot_read(con.err, input_shown);
  return run_exit_status(faults.write_failed || faults.read_failed ? 1 : 0);
}

}  // namespace kelvor
