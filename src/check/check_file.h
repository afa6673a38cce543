// Checks what a conversion would change, without changing anything: the
// data is converted to nowhere with the settings the in-place update would
// use (the pre-scan of CREATE and REPLACE and its switch to long lines
// included) and compared, as the conversion goes, with a second read of the
// data's present bytes.
//
// With `check_kind::list` the name of data that would change is written to
// the listing, one per line; with `check_kind::diff` a unified diff of it
// (see check/unified_diff.h). Failures say what a normal run says ("Cannot
// find file", "Error opening file", "Error reading file") and count in the
// exit status as in a normal run: a failure before the data is read leaves
// its error number; a checked file sets 1 when it would change or its read
// failed, or when the status was already non-zero, and 0 otherwise.
#pragma once

#include <string>

#include "platform/char_stream.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "settings/run_settings.h"
#include "check/data_source.h"
#include "run/exit_status.h"
#include "run/run_tally.h"

namespace kelvor {

enum class check_kind { list, diff };

struct check_context {
  text_sink& err;
  file_system& fs;  // for error texts, and the files checked by name
  exit_status& status;
  char_stream& listing;  // names or the diff (binary)
  check_kind kind;
};

// Checks the data of `source`: `shown` names it in messages, `listed` in
// the listing and the diff. `working` is this data's copy of the settings,
// hook presets applied. Gives what the check found: changed (would
// change), unchanged or failed.
file_outcome check_source(data_source& source, const std::string& shown,
                          const std::string& listed, run_settings working,
                          check_context& context);

// Checks one named file: status query, regular file (anything else is
// passed over without a word, as by the update), the links on the way
// (followed as by the update), then check_source over one read-only open
// of it that every pass reads, whatever the name leads to meanwhile. A
// file that an update has not finished (platform/half_written.h: "Cannot
// check file NAME: ...", naming the backup that holds the whole old
// contents, and the --recover command that puts them back) counts as a
// failure.
file_outcome check_file(const std::string& name, const run_settings& working,
                        check_context& context);

// A file whose only copy is its marked backup (run/stranded_files.h): said
// as a file an update has not finished, and failed.
file_outcome say_stranded(const std::string& name, const std::string& backup,
                          check_context& context);

}  // namespace kelvor
