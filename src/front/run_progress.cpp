#include "front/run_progress.h"

#include <new>
#include <utility>

namespace kelvor {

namespace {

// What the line counts toward: the files named and their sizes, unless a
// directory among them is walked. A directory that is not walked is passed
// over and counts for nothing; a name that cannot be looked at is counted,
// as it is, failed.
progress_totals totals_of(file_system& fs, std::span<const std::string> files, bool walks) {
  progress_totals totals;
  for (const std::string& name : files) {
    file_status status;
    const bool found = fs.status(name, status) == 0;
    if (found && !status.regular) {
      if (walks) return {};
      continue;
    }
    ++totals.files;
    if (found) totals.bytes += status.size;
  }
  totals.known = true;
  return totals;
}

// The standard output of a check, each buffer written only once the line
// is erased: a listing on the terminal goes around the console's sinks.
class erasing_channel final : public byte_channel {
 public:
  erasing_channel(std::unique_ptr<char_stream> inner, progress_line& line)
      : inner_(std::move(inner)), line_(line) {}
  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }
  int write(std::span<const unsigned char> bytes) override {
    const auto lock = line_.erased();
    if (inner_->write_stored(bytes) != bytes.size() || inner_->flush() != 0) {
      return inner_->error_number() != 0 ? inner_->error_number() : EIO;
    }
    return 0;
  }
  int close() override { return inner_->close(); }

 private:
  std::unique_ptr<char_stream> inner_;
  progress_line& line_;
};

}  // namespace

run_progress::run_progress(console& con, file_system& fs, std::span<const std::string> files,
                           bool walks, run_tally& tally, run_settings& settings)
    : con_(con), io_(process_standard_io()) {
  if (!con.err.is_terminal() || settings.verbosity == verbosity_level::quiet) return;
  // The line is drawn by a thread of its own, and --jobs=1 promises a run
  // that starts none.
  if (settings.jobs == 1) return;
  try {
    line_ = std::make_unique<progress_line>(con, totals_of(fs, files, walks),
                                            progress_line::clock::now());
  } catch (const std::bad_alloc&) {
    return;  // the run goes on without the line
  }
  tally.files_counted = &line_->files_done();
  settings.bytes_read = &line_->bytes_done();
  progress_line& line = *line_;
  io_.open_output = [&line, plain = io_.open_output](stream_mode mode) -> open_result {
    open_result opened = plain(mode);
    if (!opened.stream) return opened;
    return {std::make_unique<char_stream>(
                std::make_unique<erasing_channel>(std::move(opened.stream), line), mode),
            0};
  };
  line_->start();
}

run_progress::~run_progress() { finish(); }

void run_progress::finish() {
  if (line_) line_->finish();
}

}  // namespace kelvor
