// A character stream over an open POSIX file descriptor, for the parts of the
// POSIX platform layer that must do more with a descriptor than open it
// (the file system creates a successor file and sets its owner before any
// data is written). Internal to src/platform/posix.
#pragma once

#include <sys/types.h>

#include <memory>
#include <span>

#include "platform/char_stream.h"

namespace kelvor::posix {

// Takes ownership of `fd`: the stream closes it. The stream's channel looks
// at the interrupt flag once per buffer and then fails with EINTR.
std::unique_ptr<char_stream> make_file_stream(int fd, stream_mode mode);

// Gives a file written anew its final permission bits (fchmod, so no umask
// applies). A file system that fixes the bits itself (FAT, SMB mounts) and
// keeps the file writable has done what was asked: such a file is no
// half-written file to the next run. 0 or the error number.
int give_final_bits(int fd, mode_t bits) noexcept;

// What a file written anew gets once its contents are complete.
class completion {
 public:
  virtual ~completion() = default;
  // Runs once, when the stream is synced or closed and no write has failed;
  // a non-zero result (an error number) fails that sync or close.
  virtual int complete(int fd) noexcept = 0;
};

// The same for a file written anew whose permission bits wait for its
// contents: `final_bits` are set (fchmod, so no umask applies) when the
// stream is synced or closed and no write has failed; a failure to set them
// is a failure of that sync or close.
std::unique_ptr<char_stream> make_file_stream(int fd, stream_mode mode, mode_t final_bits);

// Compares the bytes a stream writes with those of another file as they go
// (pread at the same offsets), until the first difference.
class comparison {
 public:
  comparison(int old_fd, off_t old_size) noexcept : old_fd_(old_fd), old_size_(old_size) {}
  void written(std::span<const unsigned char> bytes) noexcept;
  // Everything written so far is the old file, and all of it.
  bool equal() const noexcept { return same_ && offset_ == old_size_; }
  // Everything written so far is the old file's start.
  bool same_so_far() const noexcept { return same_; }

 private:
  int old_fd_;
  off_t old_size_;
  off_t offset_ = 0;
  bool same_ = true;
  unsigned char old_bytes_[64 * 1024];
};

// The same with any completion. With `compare`, a stream whose bytes turn
// out equal to the old file's is neither completed nor flushed.
std::unique_ptr<char_stream> make_file_stream(int fd, stream_mode mode,
                                              std::unique_ptr<completion> on_complete,
                                              std::shared_ptr<comparison> compare = nullptr);

// Reads `fd` from its start (pread), leaving its offset alone and the
// descriptor open: the caller keeps owning it.
std::unique_ptr<char_stream> make_borrowed_reader(int fd, stream_mode mode);

}  // namespace kelvor::posix
