#include "update/update_file.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/interrupt.h"
#include "reformat/threaded_format.h"
#include "run/backup_name.h"
#include "run/file_settings.h"
#include "run/messages.h"
#include "run/reformat_settings_of.h"
#include "run/stranded_files.h"
#include "update/compare_before_rename.h"
#include "update/stale_backup.h"

namespace kelvor {

namespace {

constexpr int file_exists = EEXIST;        // 17
constexpr int permission_denied = EACCES;  // 13

}  // namespace

file_update::file_update(const std::string& given_name, run_settings& working,
                         update_context& context, new_file_flush flush)
    : given_name_(given_name),
      working_(working),
      context_(context),
      streams_(context.fs, context.con.err),
      deferred_(flush == new_file_flush::deferred) {}

void file_update::run() {
  if (locate() && prepare()) (void)proceed();
}

bool file_update::locate() {
  if (const int err = fs().status(given_name_, recorded_); err != 0) {
    cannot_find(err);
    // Its only copy may be the backup that a killed run marked.
    if (working_.names_recovery) {
      const std::string backup = marked_backup_of_missing(fs(), given_name_);
      if (!backup.empty()) kelvor::say_recovery_hint(err_sink(), backup, given_name_);
    }
    return false;
  }
  if (!recorded_.regular) return false;  // a directory, for instance: no message
  if (const int err = fs().follow_link(given_name_, name_, lender_); err != 0) {
    return cannot_find(err);
  }
  backup_ = backup_name(name_);
  return true;
}

bool file_update::prepare() {
  if (!check_file() || !remove_stale_backup()) return false;
  if (already_converted(*held_, recorded_.size, working_, pre_scanned_)) {
    if (!working_.announces_changes_only) say_updating();
    if (working_.bytes_read != nullptr) {
      working_.bytes_read->fetch_add(recorded_.size, std::memory_order_relaxed);
    }
    context_.status.file_renamed(false);
    outcome_ = file_outcome::unchanged;
    return false;
  }
  // A bigger file is compared only as it is written: when its start does
  // not tell it changed, it is announced once its conversion does.
  announce_late_ = working_.announces_changes_only &&
                   starts_converted(*held_, recorded_.size, working_, pre_scanned_);
  return set_mark();
}

bool file_update::proceed() {
  if (!rename_to_backup()) return false;
  try {
    convert_renamed();
  } catch (const std::bad_alloc&) {
    // Whatever could not be had, the old file goes back, and the new one
    // keeps the sign of a half-written file until it is replaced.
    if (output_) output_->abandon();
    input_.reset();
    output_.reset();
    failed_ = true;
  }
  // The point of no return is behind convert_renamed: a signal from here
  // on leaves the converted file in place and only ends the run.
  if (!failed_ && unchanged_ && put_back()) {
    context_.status.file_renamed(false);
    outcome_ = file_outcome::unchanged;
    return false;
  }
  if (!failed_ && deferred_) return true;
  conclude();
  return false;
}

void file_update::refuse(int err) {
  (void)held_->set_update_mark(false);
  marked_ = false;
  (void)cannot_update(err);
}

void file_update::complete() {
  if (held_->complete_successor() != 0) fail_write();
}

void file_update::fail_write() {
  say_cannot_write(err_sink(), name_);
  failed_ = true;
}

void file_update::fail_close(int err) {
  say_cannot_close(err_sink(), fs(), name_, err);
  failed_ = true;
}

void file_update::fail() { failed_ = true; }

void file_update::conclude() {
  context_.status.file_renamed(failed_);
  outcome_ = failed_ ? file_outcome::failed : file_outcome::changed;
  if (failed_) {
    roll_back();
  } else {
    finish();
  }
}

// The open that holds the file, its claim and the access test. The status
// kept is the held file's own.
bool file_update::check_file() {
  if (const int err = fs().open_for_update(name_, access_need::read_write, held_); err != 0) {
    cannot_update(err);
    // Anyone but the superuser is refused a file without bits at the
    // open: only the names tell that a killed run stranded it.
    if (err == permission_denied &&
        fs().unfinished_update(recorded_, look_at_backup(fs(), backup_)).half_written()) {
      say_recovery_hint();
    }
    return false;
  }
  if (const int err = held_->status(recorded_); err != 0) return cannot_find(err);
  // Checked on the file opened, so that no file swapped in after the
  // look at the link passes: a link lends no rights.
  if (lender_ && recorded_.owner != *lender_) return cannot_find(permission_denied);
  if (const int err = held_->claim(); err != 0) return cannot_update(err);
  // Looked at again under the claim: another run's new file may have been
  // completed (given its bits) and released since the look before it, and
  // the bits it has now are the ones the update carries and judges.
  if (const int err = held_->status(recorded_); err != 0) return cannot_find(err);
  if (!recorded_.regular) return false;  // swapped for something else since the query
  if (const int err = held_->access_test(access_need::read_write); err != 0) {
    // Incomplete: half written by a killed run, or by a live one that has
    // just created it and holds its backup, or that has just found it
    // unchanged and put its old file back over it.
    const unfinished_signs signs =
        fs().unfinished_update(recorded_, look_at_backup(*held_, backup_));
    if (signs.incomplete && (backup_held_elsewhere() || replaced_since_open())) {
      return cannot_update(busy_error);
    }
    // A complete file is refused as read-only, whatever its backup says:
    // a marked backup stops the update at the stale-backup step.
    if (!signs.half_written()) return cannot_update(err);
    // Stranded next to its backup by a killed run: the refusal says where
    // the old contents are, and (long options) how to put them back.
    cannot_update_unfinished(err);
    say_recovery_hint();
    return false;
  }
  return true;
}

// The name no longer leads to the held file: another run has moved it.
// Asked through the held directory, a link not followed. Where a status by
// name tells no identity (Windows), the claim has checked the name.
bool file_update::replaced_since_open() {
  file_status now;
  if (held_->neighbour_status(name_, now) != 0) return true;
  return now.identity != file_identity{} && now.identity != recorded_.identity;
}

bool file_update::backup_held_elsewhere() {
  std::unique_ptr<held_file> backup;
  return held_->open_neighbour(backup_, access_need::write, backup) == 0 &&
         backup->claim() == busy_error;
}

// In a run with long options, how to put a stranded file's old contents back.
void file_update::say_recovery_hint() {
  if (working_.names_recovery) kelvor::say_recovery_hint(err_sink(), backup_, name_);
}

bool file_update::cannot_find(int err) {
  outcome_ = file_outcome::failed;
  context_.status.error_number(err);
  say_cannot_find(err_sink(), fs(), given_name_, err);
  return false;
}

bool file_update::cannot_update(int err) {
  outcome_ = file_outcome::failed;
  context_.status.error_number(err);
  say_cannot_update(err_sink(), fs(), name_, err);
  return false;
}

bool file_update::cannot_update_unfinished(int err) {
  outcome_ = file_outcome::failed;
  context_.status.error_number(err);
  say_unfinished(err_sink(), "Cannot update file ", name_, backup_);
  return false;
}

bool file_update::remove_stale_backup() {
  const stale_backup_end end =
      kelvor::remove_stale_backup(fs(), *held_, recorded_, name_, backup_, context_.kept_backups);
  if (end.error == 0) return true;
  if (end.refused) return cannot_update(end.error);
  outcome_ = file_outcome::failed;
  context_.status.error_number(end.error);
  say(err_sink(),
      {"Error deleting old file ", backup_, ": ", error_text(fs(), end.error), "\n"});
  // A killed run's only whole copy of a file: in a run with long options,
  // how to put it back.
  if (working_.names_recovery && !end.needed_by.empty()) {
    kelvor::say_recovery_hint(err_sink(), backup_, end.needed_by);
  }
  return false;
}

void file_update::say_updating() {
  if (working_.verbosity != verbosity_level::quiet) {
    say(context_.con.out,
        {"updating file ", name_, " (", std::to_string(recorded_.size), " bytes)\n"});
  }
}

// Where the file system keeps no mark, a killed run's backup is still known
// by the half-written file next to it; where it keeps them, the mark must
// be on stable storage before the rename it guards, or a power cut could
// keep the rename and lose the mark.
bool file_update::set_mark() {
  if (interrupt_pending()) return false;  // not begun: the file stays untouched
  marked_ = held_->set_update_mark(true) == 0;
  if (!marked_ || deferred_) return true;
  if (const int err = held_->sync_contents(); err != 0) {
    refuse(err);
    return false;
  }
  return true;
}

bool file_update::rename_to_backup() {
  if (interrupt_pending()) {  // not begun: the file stays untouched
    if (marked_) (void)held_->set_update_mark(false);
    return false;
  }
  if (const int err = held_->rename_to(backup_); err != 0) {
    (void)held_->set_update_mark(false);
    // Another run took the backup name since the stale backup went.
    if (err == file_exists || err == busy_error) return cannot_update(busy_error);
    outcome_ = file_outcome::failed;
    context_.status.error_number(err);
    say_cannot_rename(err_sink(), fs(), name_, backup_, err);
    return false;
  }
  renamed_ = true;
  return true;
}

// The new file is created at once: the name is free for as short a time as
// can be, since a killed run's backup is known as needed by the file it
// leaves half written there (and by its mark).
void file_update::convert_renamed() {
  create_output();
  if (needs_pre_scan(working_) && !pre_scanned_) pre_scan();
  open_input();
  convert();
  report_stream_errors();
  close_streams();
  if (interrupt_pending()) failed_ = true;
}

// CREATE and REPLACE: count the lines the conversion will write; a long
// file is converted with long lines and without field breaks.
void file_update::pre_scan() {
  auto input = streams_.read_held(*held_, backup_, stream_mode::read_text);
  if (!input) {
    failed_ = true;
    return;
  }
  run_settings settled = working_;
  bool counted = kelvor::pre_scan(*input, settled) == 0;
  if (input->error()) {
    counted = false;
    say_cannot_read(err_sink(), backup_);
  }
  if (streams_.close_file(std::move(input), backup_) != 0) counted = false;
  if (!counted) {
    failed_ = true;
    return;
  }
  working_ = settled;
}

void file_update::create_output() {
  // With -k a backup is kept as asked, even of a file that stays the same.
  output_ = streams_.create_successor(
      *held_, name_, output_mode(working_),
      {recorded_, working_.preserve_stamps, !working_.keep_originals, deferred_});
  if (!output_) failed_ = true;
}

// The backup is read through the held file even after a failed pre-scan,
// as long as the output could be created.
void file_update::open_input() {
  if (!output_) return;
  input_ = streams_.read_held(*held_, backup_, stream_mode::read_text);
  if (!input_) {
    failed_ = true;
  } else {
    input_->count_reads(working_.bytes_read);
  }
}

void file_update::convert() {
  if (failed_ || !input_ || !output_) return;
  if (!announce_late_) say_updating();
  std::uint64_t lines = 0;
  // A big file on several threads: the same bytes, result and indicators.
  thread_plan plan = context_.threads.conversion(recorded_.size);
  plan.output_on_any_thread = fs().serves_several_threads();
  if (format_stream_threaded(*input_, output_.get(), reformat_settings_of(working_), &lines,
                             plan) != 0) {
    failed_ = true;
  }
  if (input_->error() || output_->error()) failed_ = true;
  if (announce_late_) {
    // Everything written out, the comparison is complete but for the close.
    const bool same = !failed_ && output_->flush() == 0 && held_->successor_unchanged();
    if (output_->error()) failed_ = true;
    if (!same) say_updating();
  }
  // The backup is about to go: the new contents must be on stable storage
  // first. A failed sync shows in the output's error indicator.
  // Deferred, the batch flushes it with the others. With -k the backup
  // stays, but a later run must find the new file whole or without bits.
  if (!failed_ && !deferred_ && output_->sync() != 0) failed_ = true;
}

void file_update::report_stream_errors() {
  if (output_ && output_->error()) say_cannot_write(err_sink(), name_);
  if (input_ && input_->error()) say_cannot_read(err_sink(), backup_);
}

void file_update::close_streams() {
  const bool wrote = output_ != nullptr;
  output_created_ = wrote;
  // A conversion that failed (a read, a signal) leaves a part that must
  // keep the sign of a half-written file until the roll-back has put the
  // old file over it: completed at its close, a kill before the rename
  // back would leave it to pass for a whole file, and the backup beside it
  // for stale.
  if (output_ && (failed_ || interrupt_pending())) output_->abandon();
  if (output_ && streams_.close_file(std::move(output_), name_) != 0) failed_ = true;
  if (input_ && streams_.close_file(std::move(input_), backup_) != 0) failed_ = true;
  unchanged_ = wrote && !failed_ && !working_.keep_originals && held_->successor_unchanged();
  // The new name's directory entry must be durable before the backup goes
  // (or with -k, loses its mark).
  if (wrote && !failed_ && !unchanged_ && !deferred_) {
    if (const int err = held_->sync_directory(); err != 0) fail_close(err);
  }
}

// The conversion changed nothing: the old file goes back over the new one,
// which was left without bits, and so keeps its inode, times, owner, ACL
// and links. Until the rename is durable the name holds either file, and
// the new one is the sign of an update that did not end; but a sibling
// that shares the backup name knows the backup only by its mark, which
// therefore goes only once the rename is durable (or stays).
// When the rename fails, the update ends in the roll-back.
bool file_update::put_back() {
  if (held_->replace(name_) != 0) {
    failed_ = true;
    return false;
  }
  after_rename_back();
  return true;
}

// Once the rename back is durable the mark goes, and so does the new file
// that an exchange moved aside to the backup name (only while that name
// leads to it); before, a power cut could keep either deletion and lose
// the rename.
void file_update::after_rename_back() {
  if (held_->sync_directory() != 0) return;
  (void)held_->set_update_mark(false);
  (void)held_->remove_successor(backup_);
}

// The backup goes back over the name in one step, so the name never lacks
// the old contents. When that fails the old contents stay under the backup
// name, and a partial output is not left to pass for a result. When the
// backup name no longer leads to the old file (someone else's was put
// there), nothing is renamed and both names stay as they are.
void file_update::roll_back() {
  if (const int err = held_->replace(name_); err != 0) {
    if (err != busy_error && output_created_) (void)held_->remove_successor(name_);
    say_cannot_rename(err_sink(), fs(), backup_, name_, err);
    if (err == busy_error) {
      context_.status.error_number(busy_error);
      say_where_old_contents_are();
    }
    return;
  }
  after_rename_back();
  say_renamed_back(err_sink(), backup_, name_);
}

// The old file was moved by someone else: its name now, when it is still in
// its directory.
void file_update::say_where_old_contents_are() {
  try {
    file_status held;
    std::vector<std::string> names;
    if (held_->status(held) == 0 && held.identity != file_identity{} &&
        held_->directory_names(names) == 0) {
      for (const std::string& entry : names) {
        file_status status;
        if (held_->neighbour_status(entry, status) == 0 && status.identity == held.identity) {
          say(err_sink(), {"The old contents of ", name_, " are in ", entry, "\n"});
          return;
        }
      }
    }
    say(err_sink(), {"The old contents of ", name_, " are no longer in its directory\n"});
  } catch (const std::bad_alloc&) {
  }
}

// Times and mode (-p) were set through the new file's descriptor before it
// was complete; what is left is the backup.
void file_update::finish() {
  if (working_.keep_originals) {
    (void)held_->set_update_mark(false);
    remember_kept_backup();
    return;
  }
  if (const int err = held_->remove(); err != 0) {
    (void)held_->set_update_mark(false);  // a backup that stays is a plain one
    outcome_ = file_outcome::failed;
    context_.status.error_number(err);
    say(err_sink(), {"Error deleting file ", backup_, ": ", error_text(fs(), err), "\n"});
  }
}

// A later file of this run that shares the backup name must not delete it.
void file_update::remember_kept_backup() noexcept {
  try {
    context_.kept_backups.push_back(recorded_.identity);
  } catch (const std::bad_alloc&) {
    // Without memory for the note the backup is still kept; only a later
    // file of the same backup name in this run could take it for stale.
  }
}

file_outcome update_file(const std::string& name, run_settings& working,
                         update_context& context) {
  file_update update(name, working, context);
  update.run();
  return update.outcome();
}

}  // namespace kelvor
