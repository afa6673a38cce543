// The process's standard input and output as character streams, for a run
// that filters data instead of naming files.
//
// The bytes are taken and given as they are (no translation by the system on
// any platform); text mode is the stream's own, as for files. The streams
// are file streams over duplicates of the standard handles, so they look at
// the interrupt flag once per buffer, and closing them leaves the console's.
#pragma once

#include "platform/file_stream.h"

namespace kelvor {

// Fails with the error number of the cause: EISDIR when the standard input
// is a directory, EBADF when there is none.
open_result open_standard_input(stream_mode mode);

// A write mode; fails with EBADF when there is no standard output. A closed
// or gone reader shows as a failed write (EPIPE), not as the end of the run.
// Write it out with flush(): a pipe has no stable storage to sync.
open_result open_standard_output(stream_mode mode);

}  // namespace kelvor
