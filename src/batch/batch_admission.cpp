/*
 * Builds comparable keys for a file and its backup name, then uses them to decide whether the file
 * must wait for one already in a batch and whether it is told of kept backups. take_keys has to
 * run first, since meets_a_file_of and the ledger read the stored keys and never ask the file
 * system.
 */
#include "batch/batch_admission.h"

#include <utility>

namespace kelvor {

namespace {

std::string cat_identity(const file_identity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

entry_key key_of(file_system& fs, const std::string& name) {
  entry_key key;
  const std::string_view directory = directory_of(name);
  key.directory_text = directory;
  key.leaf = name.substr(directory.size());
  file_status status;
  // An empty directory part is asked for as ".". A failed status or a default identity leaves
  // `known` false, and keys are then compared by directory text.
  if (fs.status(directory.empty() ? std::string(".") : key.directory_text, status) == 0 &&
      status.identity != file_identity{}) {
    key.known = true;
    key.directory = status.identity;
  }
  return key;
}

// Another entry of the same directory.
entry_key same_directory(const entry_key& key, const std::string& name) {
  entry_key other = key;
  other.leaf = name.substr(directory_of(name).size());
  return other;
}

// The same key as one string, for the set of kept backups.
std::string text_of(const entry_key& key) {
  // Device 8, inode 42 and leaf a.txt give "8:42/a.txt"; an unknown directory "src/" gives
  // "?src//a.txt", so the two forms cannot collide.
  std::string text = key.known ? cat_identity(key.directory) : "?" + key.directory_text;
  text += '/';
  text += key.leaf;
  return text;
}

}  // namespace

void take_keys(batch_entry& e, file_system& fs) {
  e.name_key = key_of(fs, e.update.name());
  e.backup_key = same_directory(e.name_key, e.update.backup());
  e.identity = e.update.recorded().identity;
}

// The files are compared by identity too (hard links); a waiting file's
// new file once its update has stopped on the worker.
bool meets_a_file_of(const batch_entry& next, const batch_files& batch) {
  const file_identity unknown{};
  for (const auto& e : batch) {
    if (!e->located) continue;
    if (e->name_key == next.name_key || e->backup_key == next.backup_key ||
        e->name_key == next.backup_key || e->backup_key == next.name_key) {
      return true;
    }
    // Two unknown identities would compare equal, so they are ruled out first. `created` may be
    // read only after in_progress is seen false, as a worker may still be writing it.
    if (next.identity != unknown &&
        (next.identity == e->identity ||
         (!e->in_progress.load(std::memory_order_acquire) && next.identity == e->created))) {
      return true;
    }
  }
  return false;
}

void kept_backup_ledger::tell(batch_entry& next) const {
  if (unkeyed_ || (!keys_.empty() && keys_.count(text_of(next.backup_key)) != 0)) {
    next.context.kept_backups = kept_;
  }
}

void kept_backup_ledger::learn(const batch_entry& reported) {
  const auto& kept = reported.context.kept_backups;
  if (kept.empty()) return;
  kept_.insert(kept_.end(), kept.begin(), kept.end());
  keys_.insert(text_of(reported.backup_key));
}

void kept_backup_ledger::learn_unkeyed(std::vector<file_identity> kept) {
  // The list began as a copy of kept_, so only a longer one brings anything new.
  if (kept.size() <= kept_.size()) return;  // it kept nothing
  kept_ = std::move(kept);
  unkeyed_ = true;
}

}  // namespace kelvor
