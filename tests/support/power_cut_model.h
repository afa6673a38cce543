// A power cut beneath the real POSIX code. For as long as it lives, a
// power_cut_model stands between the file code and the system call table
// (platform/posix/system_calls.h) and keeps, beside the real files of one
// directory tree, what a power cut would leave of them:
// - a file's flush (fsync) makes its bytes, permission bits and update
//   mark durable; a directory's flush makes its entries durable; a whole
//   file system's flush (syncfs) makes everything durable;
// - a cut at step N (the Nth call that changes or flushes something,
//   counted from the start, taken before it acts) keeps either only what
//   is durable or, with a seed, also a random part of the rest: each
//   file's bytes (none, all or a prefix), bits and mark each as flushed or
//   as seen, and each change of the entries (a creation, rename or
//   deletion, whole) in their order, where a change that is lost holds
//   back every later change of the same names;
// - or, as a file system that journals names and metadata but writes the
//   bytes late, every change of the entries, bits and marks as seen, and
//   of the bytes only what was flushed.
// The model's flushes leave the disk itself unflushed. From the cut on
// every call that it counts as a step fails (EIO; a close still closes), so the run
// ends soon; leave() then puts on disk what the cut left, and only that.
//
// The tree holds regular files and directories only; its directories are
// neither created nor removed while the model stands. Calls may come from
// any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/system_calls.h"

namespace kelvor::testing {

class power_cut_model {
 public:
  // What is in `root` now is durable.
  explicit power_cut_model(const std::filesystem::path& root);
  ~power_cut_model();
  power_cut_model(const power_cut_model&) = delete;
  power_cut_model& operator=(const power_cut_model&) = delete;

  // The cut comes at `step` (1-based); without a seed only what is durable
  // stays.
  void cut_at(std::size_t step, std::optional<std::uint32_t> seed = std::nullopt);
  // The cut at `step` keeps all but the bytes that were not flushed.
  void cut_all_but_bytes_at(std::size_t step);

  // The steps taken so far (the count of a run without a cut).
  std::size_t steps() const;

  // Cuts now when no cut has come, and puts on disk what the cut left. The
  // model stands aside from then on: calls go through untouched.
  void leave();

 private:
  struct file_state {
    std::string data;
    mode_t mode = 0;
    std::optional<std::string> mark;
    friend bool operator==(const file_state&, const file_state&) = default;
  };
  struct inode {
    file_state now;
    file_state durable;
  };
  using entry_key = std::pair<ino_t, std::string>;  // directory, entry
  using change = std::vector<std::pair<entry_key, std::optional<std::uint64_t>>>;
  struct open_file {
    bool directory = false;
    ino_t dir = 0;           // a directory's own inode
    std::uint64_t file = 0;  // a file's model id
    off_t offset = 0;
  };
  struct left_state {
    std::map<entry_key, std::uint64_t> entries;
    std::map<std::uint64_t, file_state> files;
  };

  // Before a step: false when the cut has come (the call must fail).
  bool step();
  left_state what_a_cut_leaves() const;
  void change_entries(change c);
  void opened(int fd, std::optional<ino_t> dir, const char* path, int flags);
  std::optional<ino_t> parent_of(int dir_fd, const char* path) const;
  // A rename, with its flags, as one step; `below` makes it.
  template <typename rename_call>
  int renamed(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags,
              rename_call below);
  void flush_directory(ino_t dir);
  void flush_everything();

  posix::system_call_table below_;
  std::filesystem::path root_;
  dev_t device_ = 0;
  mutable std::mutex lock_;
  std::map<ino_t, std::filesystem::path> directories_;
  std::map<entry_key, std::uint64_t> entries_;
  std::map<entry_key, std::uint64_t> durable_entries_;
  std::vector<change> unflushed_;
  std::map<std::uint64_t, inode> files_;
  std::map<ino_t, std::uint64_t> live_;  // inode number -> model id
  std::map<int, open_file> open_;
  std::uint64_t next_id_ = 1;
  std::size_t steps_ = 0;
  std::size_t cut_step_ = 0;
  std::optional<std::uint32_t> seed_;
  bool all_but_bytes_ = false;
  std::optional<left_state> cut_;
  bool left_ = false;

  static power_cut_model* active_;
};

}  // namespace kelvor::testing
