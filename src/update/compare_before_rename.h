// The comparison before the rename: a file already in the layout is left as
// it is, before anything is renamed. It is converted from the held file
// with the settings the update would use and compared, as the conversion
// goes, with a second read of it; a changed file pays for the comparison up
// to its first difference. Anything that fails here is left to the update
// itself, which meets it again and says so: this says nothing.
//
// A file larger than compared_first_size, a file whose backup is kept (-k)
// and a platform that cannot compare the held file's contents are not
// compared here: a larger file is compared as its new file is written
// (held_file::successor_unchanged) and put back.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "settings/run_settings.h"

namespace kelvor {

// Up to this size a file is compared with its conversion before anything is
// renamed; a changed file pays for at most a conversion of this much.
inline constexpr std::uint64_t compared_first_size = 1024 * 1024;

// Whether the held file of `size` bytes converts to itself under `working`.
// For CREATE and REPLACE the pre-scan comes first; when it succeeds,
// `working` is settled by it and `pre_scanned` set, so that the update need
// not count the same bytes again.
bool already_converted(held_file& held, std::uint64_t size, run_settings& working,
                       bool& pre_scanned);

// For a file above compared_first_size, which is compared only as its new
// file is written: whether the first compared_first_size bytes of its
// conversion are its own first bytes, so that it may yet turn out
// unchanged. A file that changes there costs at most a conversion of that
// much to tell; false too where nothing could be compared. The pre-scan as
// for already_converted.
bool starts_converted(held_file& held, std::uint64_t size, run_settings& working,
                      bool& pre_scanned);

}  // namespace kelvor
