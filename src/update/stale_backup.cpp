#include "update/stale_backup.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "run/backup_name.h"
#include "update/displaced_copy.h"

namespace kelvor {

namespace {

constexpr int no_such_file = ENOENT;  // 2 on every platform the tool runs on
constexpr int file_exists = EEXIST;   // 17: a backup kept on purpose
constexpr int permission_denied = EACCES;  // 13: a read-only one

// Siblings are the names that share this backup name (a.vyk, a.txt, a).
int check_no_unfinished_sibling(file_system& fs, held_file& held, const std::string& name,
                                const std::string& backup, const backup_look& look,
                                std::string& needed_by) {
  std::vector<std::string> names;
  if (const int err = held.directory_names(names); err != 0) return err;
  for (const std::string& sibling : names) {
    // In any case where the file system folds it (x.vyk and X.txt share x.&&&).
    if (fs.same_entry_name(sibling, name) || fs.same_entry_name(sibling, backup) ||
        !fs.same_entry_name(backup_name(sibling), backup)) {
      continue;
    }
    file_status status;
    const int err = held.neighbour_status(sibling, status);
    if (err == no_such_file) continue;  // gone meanwhile
    if (err != 0) return err;           // cannot tell: the backup stays
    // The platform's own sign: on Windows, where no mark is kept, a new
    // file is read-only until it is whole.
    if (fs.unfinished_update(status, look).unfinished()) {
      needed_by = sibling;
      return file_exists;
    }
  }
  return 0;
}

// The file the mark of `stale` names, when it shares the backup name.
std::string marked_for(held_file& stale, const std::string& backup) {
  std::string owner;
  if (stale.mark_owner(owner) != 0 || !bare_entry(owner)) return {};
  const name_parts parts = split_name(backup);
  std::string named = parts.drive + parts.directory + owner;
  return backup_name(named) == backup ? named : std::string();
}

int check_unneeded(file_system& fs, held_file& held, const file_status& own, held_file& stale,
                   const std::string& name, const std::string& backup,
                   std::span<const file_identity> kept, std::string& needed_by) {
  file_status status;
  if (const int err = stale.status(status); err != 0) return err;
  const bool known = status.identity != file_identity{};  // zero: the platform cannot tell
  if (known && std::ranges::find(kept, status.identity) != kept.end()) return file_exists;
  const backup_look look{status.regular, stale.mark()};
  // A killed run's only whole copy: the rule every mode asks says so of
  // the held file (by the mark; its own bits passed the access test).
  if (fs.unfinished_update(own, look).unfinished()) {
    needed_by = marked_for(stale, backup);
    return file_exists;
  }
  if (const int err = stale.access_test(access_need::write); err != 0) return err;
  // Where marks are kept, an unmarked backup is no killed run's: the
  // directory need not be searched (a second -k run over many files).
  if (look.mark == update_mark::absent) return 0;
  return check_no_unfinished_sibling(fs, held, name, backup, look, needed_by);
}

}  // namespace

stale_backup_end remove_stale_backup(file_system& fs, held_file& held, const file_status& own,
                                     const std::string& name, const std::string& backup,
                                     std::span<const file_identity> kept) {
  std::unique_ptr<held_file> stale;
  int err = held.open_neighbour(backup, access_need::write, stale);
  if (err == no_such_file) return {};
  if (err == 0) err = stale->claim();
  // Without a descriptor to spare nothing is known of the backup, not
  // even whether there is one: the update cannot begin. The look costs
  // as many descriptors as the new file will, so the update that passes
  // it does not run short after the rename.
  if (err == busy_error || err == EMFILE || err == ENFILE) return {err, true, {}};
  std::string needed_by;
  if (err == 0) err = check_unneeded(fs, held, own, *stale, name, backup, kept, needed_by);
  if (err == 0) err = held.sync_contents();  // it may be a -k run's unflushed output
  if (err == 0) err = stale->remove();
  if (err == 0 || err == no_such_file) return {};
  if (err == permission_denied) {
    // No bits: perhaps a new file that an exchange moved aside and a cut
    // kept there, which goes by its own rule (it may not even be opened).
    stale.reset();
    if (const int mended = remove_displaced_copy(held, backup); mended != no_such_file) {
      return {mended, false, {}};
    }
  }
  return {err, false, std::move(needed_by)};
}

}  // namespace kelvor
