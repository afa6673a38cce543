// Admission to a batch: what the batch knows of a file before its first
// step (its entries' keys), whether it meets a file already in a batch, and
// the backups kept (-k) by earlier files of the run that it must not take
// for stale. All on the batch's thread.
//
// No two files of a batch, or of a batch and the one being flushed, share
// a directory entry (the file or its backup name, however spelt: entries
// are known by their directory's identity) or an inode: every entry holds
// its file and claim until its batch ends, so the later file's update
// would be stopped by the claim, or would take the other's backup. A file
// that meets one waits until that batch has ended.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "batch/batch_entry.h"
#include "platform/file_system.h"

namespace kelvor {

// The keys and identity of a located file (batch_entry::located), read
// once here so that the batch never asks an update in progress.
void take_keys(batch_entry& e, file_system& fs);

// Whether `next` shares an entry or inode with a file of `batch`. Reads
// only what was taken when the files were located: a batch being flushed
// is on another thread.
bool meets_a_file_of(const batch_entry& next, const batch_files& batch);

// The backups this run's files kept (-k), across batches: a later file with
// the same backup name is told of them (update_context::kept_backups), so
// that it never deletes one as stale.
class kept_backup_ledger {
 public:
  // Tells `next` of the kept backups, when its backup name may be one of
  // theirs.
  void tell(batch_entry& next) const;
  // A reported file's kept backup becomes known, by its backup's entry.
  void learn(const batch_entry& reported);
  // The kept backups, for a file updated outside the batch.
  const std::vector<file_identity>& kept() const { return kept_; }
  // That file's kept backups (what kept() gave, and what it added). They
  // have no entry to be known by: every later file is told of them.
  void learn_unkeyed(std::vector<file_identity> kept);

 private:
  std::vector<file_identity> kept_;
  std::set<std::string> keys_;
  bool unkeyed_ = false;
};

}  // namespace kelvor
