// Closes held files on threads of its own. The last close of a deleted
// backup frees its blocks, and a file system that discards freed blocks
// may wait for the device there and then (ext4 mounted with -o discard
// does, for longer than the rest of a small file's update): a batch's
// backups go while the next batch is converted.
//
// A file's claims end at once (held_file::end_claims), so a later file of
// the run, or another run, finds nothing held; only its descriptors go
// later, and no step looks at them again. At most `most_waiting` files wait
// at once, since each holds its descriptors: a release beyond that waits for
// room. Where no thread can be started, or no memory had, a file is closed
// at once. The destructor waits until every file has gone.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/held_file.h"
#include "platform/worker_pool.h"

namespace kelvor {

class release_queue {
 public:
  static constexpr std::size_t default_threads = 4;

  release_queue(std::size_t threads, std::size_t most_waiting)
      : threads_(threads), most_waiting_(most_waiting == 0 ? 1 : most_waiting) {}

  void release(std::unique_ptr<held_file> file) noexcept;

 private:
  worker_pool threads_;
  std::size_t most_waiting_;
};

}  // namespace kelvor
