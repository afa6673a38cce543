// format_stream on several threads, for one big file.
//
// The calling thread reads the input in parts cut where no rule can see
// across (part_cutter.h), straight into the parts' buffers, and hands them
// to the threads of platform/worker_pool.h, which convert each into memory.
// The results are written strictly in order through the output stream,
// whole buffers straight from the parts: by the calling thread, or, where
// the plan allows it and from three jobs on, by a writer thread of their
// own. The calling thread converts parts too whenever it has nothing to
// read or write. Until the header state
// is decided, parts are converted one after the other with the state that
// the part before ended in; from then on every part begins with it.
//
// The same contract as format_stream, to the byte: the same bytes written,
// count, result and error indicators, under read and write failures too.
// When a write fails, the part it fails in is converted again behind a sink
// that fails at the same character, which tells what one thread would have
// given; a read failure that the reading ahead met beyond that point is
// taken back. Only what is left unread in the input differs.
//
// Memory: at most 2 * jobs + 2 parts in flight and two more being written, each
// of about `part_size` characters and its output; a file without a safe cut
// within 4 parts' length is converted on from there by the calling thread
// alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/char_stream.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

struct thread_plan {
  unsigned jobs = 1;                   // worker threads that convert
  std::size_t part_size = 512 * 1024;  // characters in a part, at least
  // Whether the output's channel may be called on another thread than the
  // input's: then, from a few jobs on, the output is written on a thread of
  // its own while the calling thread reads.
  bool output_on_any_thread = false;
};

int format_stream_threaded(char_stream& input, char_stream* output,
                           const reformat_settings& settings, std::uint64_t* line_count,
                           const thread_plan& plan);

}  // namespace kelvor
