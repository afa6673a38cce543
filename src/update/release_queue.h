// Lets go of held files on threads of its own. The last close of a deleted
// backup frees its blocks, and a file system that discards freed blocks
// may wait for the device there and then (ext4 mounted with -o discard
// does, for longer than the rest of a small file's update): a batch's
// backups go while the next batch is converted.
//
// A file's claims end at once (held_file::end_claims), so a later file of
// the run, or another run, finds nothing held; only its descriptors go
// later, and no step looks at them again. At most `most_waiting` files wait
// at once, since each holds its descriptors: a release beyond that waits for
// room. Where no thread can be started, or no memory had, a file is let go
// at once. The destructor waits until every file has gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/held_file.h"

namespace kelvor {

class release_queue {
 public:
  static constexpr std::size_t default_threads = 4;

  release_queue(std::size_t threads, std::size_t most_waiting);
  ~release_queue();
  release_queue(const release_queue&) = delete;
  release_queue& operator=(const release_queue&) = delete;

  void release(std::unique_ptr<held_file> file) noexcept;

 private:
  bool start_threads() noexcept;
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable ready_;  // a file waits, or the end has come
  std::condition_variable room_;
  std::deque<std::unique_ptr<held_file>> waiting_;
  std::vector<std::thread> threads_;  // started with the first file
  std::size_t threads_wanted_;
  std::size_t most_waiting_;
  bool ending_ = false;
};

}  // namespace kelvor
