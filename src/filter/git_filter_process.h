// Git's long-running filter (filter.<driver>.process): one process that
// converts every file a git command hands it, instead of one process per
// file.
//
// The protocol, version 2, in pkt-lines (filter/pkt_line.h): git greets
// with "git-filter-client" and its versions, and the filter answers
// "git-filter-server" and "version=2"; git lists its capabilities and the
// filter answers with those of "clean" and "smudge" that git offered. Then,
// per file, git sends "command=", "pathname=" and other keys, a flush, the
// content and a flush; the filter answers "status=success", a flush, the
// content, a flush and an empty list (the status stands), or
// "status=error" and a flush for a file it cannot serve. Clean converts as
// `kelvor --stdin` with the same letter options does
// (check/filter_conversion.h). Smudge gives the stored bytes back as they
// are: what clean stored is already the form to work on, and a checkout
// must never depend on a conversion (nor on the settings) succeeding. Each
// content is held whole before its answer begins, since git writes all of
// it before it reads.
//
// A file that cannot be served is reported on the error stream and answered
// with "status=error", and the process goes on; so is one whose held
// content fails to read back after part of the answer went out (git drops
// what it got on that status). A stream that breaks the
// protocol ends the process with "Error in the git filter protocol: ..."
// and status 1; a failed read or write of the streams themselves with the
// usual messages and 1; the end of the input between two files with 0.
#pragma once

#include <cstddef>

#include "check/filter_conversion.h"
#include "check/spill_buffer.h"
#include "platform/char_stream.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "settings/run_settings.h"

namespace kelvor {

// Where each file's content is held while it is served: in memory up to
// `memory` bytes, past that in a temporary file that `make_file` makes.
struct content_holding {
  std::size_t memory = held_input_memory;
  temp_file_maker make_file = create_temp_file;
};

// Serves git over `in` and `out` (both binary); the exit status.
int serve_git_filter(const run_settings& parsed, char_stream& in, char_stream& out, text_sink& err,
                     file_system& fs, const content_holding& holding = {});

// The same over the process's standard input and output.
int run_git_filter_process(const run_settings& parsed, console& con, file_system& fs);

}  // namespace kelvor
