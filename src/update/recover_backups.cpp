#include "update/recover_backups.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "platform/entry_name.h"
#include "platform/interrupt.h"
#include "run/backup_name.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "run/tree_walk.h"
#include "update/displaced_copy.h"

namespace kelvor {

namespace {

constexpr int no_such_file = ENOENT;
constexpr int permission_denied = EACCES;

std::string directory_of(const std::string& name) {
  const name_parts parts = split_name(name);
  return parts.drive + parts.directory;
}

class recovery {
 public:
  recovery(console& con, file_system& fs) : con_(con), fs_(fs) {}

  // `backup`, with the names that share it (full names). `wanted`: only
  // that file may have it back (a named argument). A backup that cannot be
  // opened and that no half-written sibling needs is passed over quietly
  // in a directory (someone else's kept backup, say), and reported when named.
  void recover(const std::string& backup, std::span<const std::string> siblings,
               const std::string* wanted) {
    if (mended_displaced(backup, wanted != nullptr ? std::span(wanted, 1) : siblings)) return;
    std::unique_ptr<held_file> held;
    int err = fs_.open_for_update(backup, access_need::write, held);
    if (err == no_such_file) return;  // gone meanwhile
    file_status status;
    if (err == 0) err = held->claim();
    if (err == 0) err = held->status(status);
    if (err != 0) {
      if (wanted != nullptr || err == busy_error || any_half_written(backup, siblings)) {
        cannot_update(backup, err);
      }
      return;
    }
    if (!status.regular) return;
    std::vector<std::string> listed;
    if (wanted != nullptr) {
      // A named file's siblings are read under the claim.
      if (const int listed_err = sharing_names(*held, backup, listed); listed_err != 0) {
        cannot_update(backup, listed_err);
        return;
      }
      siblings = listed;
    }
    decide(*held, backup, status, siblings, wanted);
  }

  // A named file: its backup, if there is one and it is the file's.
  void recover_named(const std::string& given) {
    std::string name;
    if (const int err = fs_.resolve_link(given, name); err == no_such_file) {
      name = given;  // the file itself may be what the killed run had not made yet
    } else if (err != 0) {
      cannot_find(given, err);
      return;
    }
    const std::string backup = backup_name(name);
    file_status status;
    if (const int err = fs_.status(backup, status); err != 0) {
      // No backup: nothing to put back, unless the file is missing too.
      file_status own;
      if (const int own_err = fs_.status(name, own); own_err != 0) {
        cannot_find(given, own_err);
      } else {
        drop_own_mark(name);
      }
      return;
    }
    recover(backup, {}, &name);  // its siblings are read under the claim
  }

  exit_status& status() { return status_; }
  console& con() { return con_; }
  file_system& fs() { return fs_; }
  // Whether anything was put back or reported.
  bool told() const { return told_; }
  void tell() { told_ = true; }

 private:
  // In any case where the file system folds it (X.vyk shares x.&&&).
  int sharing_names(held_file& held, const std::string& backup, std::vector<std::string>& out) {
    std::vector<std::string> names;
    if (const int err = held.directory_names(names); err != 0) return err;
    for (std::string& name : names) {
      if (!fs_.same_entry_name(name, backup) && fs_.same_entry_name(backup_name(name), backup)) {
        out.push_back(std::move(name));
      }
    }
    return 0;
  }

  // A new file that an exchange moved aside to `backup` and a cut kept
  // there (update/displaced_copy.h), beside the whole file it was made
  // from: it goes, and with it that file's mark, which only told that the
  // rename back was not yet durable.
  bool mended_displaced(const std::string& backup, std::span<const std::string> siblings) {
    for (const std::string& sibling : siblings) {
      std::unique_ptr<held_file> held;
      file_status status;
      if (fs_.open_for_update(sibling, access_need::read, held) != 0 || held->claim() != 0 ||
          held->status(status) != 0 || !status.regular || status.mode == 0) {
        continue;
      }
      const int err = remove_displaced_copy(*held, backup);
      if (err == no_such_file) return false;
      if (err != 0) {
        cannot_update(backup, err);
        return true;
      }
      drop_mark_named(*held, sibling);
      return true;
    }
    return false;
  }

  // A mark on a file under its own name, with no backup beside it, is what
  // a cut kept of an update that had already put the file back.
  void drop_own_mark(const std::string& name) {
    std::unique_ptr<held_file> held;
    if (fs_.open_for_update(name, access_need::read, held) == 0 && held->claim() == 0) {
      drop_mark_named(*held, name);
    }
  }

  static void drop_mark_named(held_file& held, const std::string& name) {
    std::string owner;
    if (held.mark_owner(owner) == 0 && owner == name.substr(entry_offset(name))) {
      (void)held.set_update_mark(false);
    }
  }

  void decide(held_file& held, const std::string& backup, const file_status& held_status,
              std::span<const std::string> siblings, const std::string* wanted) {
    std::string owner;
    const bool marked = held.mark_owner(owner) == 0;
    std::string target;
    if (marked && bare_entry(owner)) {
      std::string named = directory_of(backup) + owner;
      if (backup_name(named) == backup) target = std::move(named);
    }
    if (target.empty()) {
      // The mark tells no file: the backup is the one incomplete sibling's.
      const backup_look look{held_status.regular,
                             marked ? update_mark::present : update_mark::cannot_tell};
      std::vector<std::string> half;
      for (const std::string& sibling : siblings) {
        file_status status;
        if (held.neighbour_status(sibling, status) == 0 &&
            fs_.unfinished_update(status, look).incomplete) {
          half.push_back(sibling);
        }
      }
      const bool concerns_wanted =
          wanted == nullptr || half.empty() || std::ranges::find(half, *wanted) != half.end();
      if (half.size() > 1) {
        if (concerns_wanted) shared(backup, half[0], half[1]);
        return;
      }
      if (half.empty()) {
        if (marked) unknown_owner(backup);
        return;
      }
      target = half.front();
    }
    if (wanted != nullptr && target != *wanted) return;  // the backup is another file's
    // In a directory that others may write, a backup planted by one user
    // never replaces another user's file, whatever its mark says: a killed
    // run's new file has its old file's owner.
    file_status at_target;
    const bool target_found = held.neighbour_status(target, at_target) == 0;
    told_ = true;
    if (target_found && at_target.owner != held_status.owner) {
      status_.error_number(permission_denied);
      say_cannot_rename(con_.err, fs_, backup, target, permission_denied);
      return;
    }
    if (const int err = held.replace(target); err != 0) {
      status_.error_number(err);
      say_cannot_rename(con_.err, fs_, backup, target, err);
      return;
    }
    // Until the rename back is durable, a power cut may undo it: the mark
    // (and a sibling's refusal to take the backup for stale) must outlive
    // it, so both the mark and the file moved aside go only after the flush.
    if (held.sync_directory() == 0) {
      // The half-written (or complete) new file was moved aside to the
      // backup name, where it would stand as a stale backup: it goes, only
      // while it is the file that was looked at.
      if (target_found) (void)held.remove_displaced(backup, at_target.identity);
      (void)held.set_update_mark(false);
    }
    say_renamed_back(con_.err, backup, target);
  }

  // The backup could not be held: looked at by name.
  bool any_half_written(const std::string& backup, std::span<const std::string> siblings) {
    const backup_look look = look_at_backup(fs_, backup);
    return std::ranges::any_of(siblings, [&](const std::string& sibling) {
      file_status status;
      return fs_.status(sibling, status) == 0 && fs_.unfinished_update(status, look).incomplete;
    });
  }

  void cannot_update(const std::string& name, int err) {
    told_ = true;
    status_.error_number(err);
    say_cannot_update(con_.err, fs_, name, err);
  }

  void cannot_find(const std::string& name, int err) {
    told_ = true;
    status_.error_number(err);
    say_cannot_find(con_.err, fs_, name, err);
  }

  void shared(const std::string& backup, const std::string& one, const std::string& other) {
    told_ = true;
    status_.error_number(1);
    say(con_.err, {"Not renamed: ", backup, " may belong to ", one, " or to ", other,
                   ", which are both half written, and nothing tells which\n"});
  }

  void unknown_owner(const std::string& backup) {
    told_ = true;
    status_.error_number(1);
    say(con_.err, {"Not renamed: ", backup,
                   " carries the update mark, but nothing tells which file it belongs to\n"});
  }

  console& con_;
  file_system& fs_;
  exit_status status_;
  bool told_ = false;
};

// A directory's backups, each with the names that share it.
class recovery_visitor final : public tree_visitor {
 public:
  explicit recovery_visitor(recovery& r) : recovery_(r) {}

  bool directory(const std::string& path, std::string_view /*relative*/,
                 std::span<const directory_entry> entries) override {
    std::map<std::string, std::vector<std::string>> sharing;
    std::vector<std::string> backups;
    for (const directory_entry& entry : entries) {
      if (entry.kind == entry_kind::directory && !entry.name.starts_with('.')) {
        saw_subdirectory_ = true;
      }
      if (entry.kind != entry_kind::regular) continue;
      std::string name = joined_path(path, entry.name, recovery_.fs().path_separator());
      if (may_be_backup(entry.name)) backups.push_back(name);
      std::string shared = backup_name(name);
      sharing[std::move(shared)].push_back(std::move(name));
    }
    for (const std::string& backup : backups) {
      if (interrupt_pending()) return false;
      const auto found = sharing.find(backup);
      if (found == sharing.end()) {
        recovery_.recover(backup, {}, nullptr);
      } else {
        recovery_.recover(backup, found->second, nullptr);
      }
    }
    return !interrupt_pending();
  }

  bool file(const std::string&) override { return !interrupt_pending(); }

  // Whether a directory walked had directories of its own (not hidden).
  bool saw_subdirectory() const { return saw_subdirectory_; }

  bool unreadable(const std::string& path, int error_number) override {
    recovery_.tell();
    say_unreadable(recovery_.con().err, recovery_.fs(), path, error_number);
    recovery_.status().error_number(error_number);
    return !interrupt_pending();
  }

 private:
  recovery& recovery_;
  bool saw_subdirectory_ = false;
};

}  // namespace

int recover_listed_files(std::span<const std::string> arguments, bool recursive, console& con,
                         file_system& fs, bool quiet) {
  recovery r(con, fs);
  recovery_visitor visitor(r);
  // Nothing but backups is looked at; no file of the walk's own is taken.
  walk_rules rules;
  rules.descend = recursive;
  rules.take_files = false;
  if (arguments.empty()) {
    // The whole tree below the current directory: what a killed tree run
    // left may be anywhere in it.
    walk_rules tree = rules;
    tree.descend = true;
    (void)walk_tree(fs, "", tree, visitor);
  }
  for (const std::string& argument : arguments) {
    if (interrupt_pending()) break;
    file_status status;
    if (fs.status(argument, status) == 0 && !status.regular &&
        walk_tree(fs, argument, rules, visitor) != walk_end::not_a_directory) {
      continue;
    }
    r.recover_named(argument);
  }
  if (!r.told() && !quiet && !interrupt_pending()) {
    // Without --recursive a named directory's own directories were not
    // looked at: "nothing" would say more than the run knows.
    con.err.write(!arguments.empty() && !recursive && visitor.saw_subdirectory()
                      ? "Nothing to recover; the directories below those named were not looked "
                        "at (--recursive)\n"
                      : "Nothing to recover\n");
  }
  return run_exit_status(r.status().value());
}

}  // namespace kelvor
