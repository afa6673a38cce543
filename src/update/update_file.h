// The in-place update of one named file.
//
// The file is renamed to its backup name, converted from the backup back to
// its own name, and the backup is deleted (or kept with -k). Every failure
// after the rename puts the old file back by renaming the backup over the
// name. Whatever happens, the file afterwards holds its exact old contents
// or its exact converted contents, or (when even the rename back fails) the
// old contents wait under the backup name and the message names both.
//
// A name that is a symbolic link is followed to its target; the target is
// updated, with its backup in the same directory, and the link stays a
// link. From then on the file is held open and claimed: it is read,
// converted and its successor given its metadata through descriptors, never
// by looking a name up again, and no other run updates it or takes its
// backup meanwhile (that run stops with "Cannot update file %s: %s" and
// busy_error). A stale backup goes only as update/stale_backup.h says.
//
// A termination signal (interrupt_pending) fails the file at the next buffer
// boundary and rolls it back; a signal that comes before the rename leaves
// the file untouched, and one that comes once the new file is complete and
// durable leaves it converted. Ending the run is the caller's business. An
// allocation that fails after the rename rolls the file back too.
//
// The update mark is flushed with the old file before the rename; the new
// file is flushed, given its bits and flushed again, and its directory
// flushed, before the backup goes or (-k) loses its mark.
//
// Without -k, a file whose converted bytes are its old bytes is not
// replaced: it is found so before the rename (update/compare_before_rename.h)
// or, past that one's size, the old file is put back over the new one, and
// its mark goes once that rename is durable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/char_stream.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/exit_status.h"
#include "run/run_tally.h"
#include "run/thread_budget.h"
#include "settings/run_settings.h"
#include "update/file_streams.h"

namespace kelvor {

struct update_context {
  console& con;
  file_system& fs;
  exit_status& status;
  const thread_budget& threads;  // the run's, for a big file's conversion
  std::vector<file_identity> kept_backups = {};  // backups this run kept (-k)
};

// `working` is the working copy of the settings for this file, presets
// applied (working_settings); for the hook commands CREATE and REPLACE the
// pre-scan may change it. Gives what became of the file.
file_outcome update_file(const std::string& name, run_settings& working,
                         update_context& context);

// Whether the new file is flushed by the update itself, or (a batch,
// batch/update_batch.h) written and closed without permission bits and
// without a flush, to wait, held and claimed, for the batch to flush it,
// complete it, flush it again and conclude it.
enum class new_file_flush { own, deferred };

// One update, as a sequence of steps; update_file() takes them all, a batch
// takes them one at a time. The steps up to the rename stop at their first
// failure and leave the file untouched. From the rename on, every failure
// sets failed(), later steps that need what failed are passed over, and the
// update ends in the roll-back. Messages and status go where `context`
// says. The file is held open from its access test to the end of the
// update and claimed, so no other run updates it or takes its backup
// meanwhile.
class file_update {
 public:
  file_update(const std::string& given_name, run_settings& working, update_context& context,
              new_file_flush flush = new_file_flush::own);
  file_update(const file_update&) = delete;
  file_update& operator=(const file_update&) = delete;

  // Every step.
  void run();

  // The status query, the regular-file check and the names (name, backup,
  // recorded): nothing is opened yet. False when the update has ended there.
  bool locate();
  // The steps before the rename: the open, the claim, the stale backup, an
  // unchanged file left as it is, and the update mark. True when the rename
  // is to come; then the mark is set, and (flushed on its own) on stable
  // storage. False when the update has ended (refused, left alone).
  bool prepare();
  // The marks could not be made durable: "Cannot update file %s: %s", and
  // the update does not begin.
  void refuse(int err);
  // The rest of the update, or (deferred) up to the flush of its new file:
  // true when that flush is still to come; false when the update has ended
  // (failed, rolled back, left alone). Deferred, the batch has put the
  // marks of its files on stable storage first.
  bool proceed();

  // For a deferred update whose new file waits: its times, ACL and bits.
  void complete();
  // Its flush failed: "Error writing file %s\n", or for its directory
  // "Error closing file %s: %s\n"; or it fails silently (an interrupt).
  void fail_write();
  void fail_close(int err);
  void fail();
  // The status of the file, then its roll-back or the deletion of its backup.
  void conclude();

  held_file& held() { return *held_; }
  // Once concluded: the held file, to be closed elsewhere.
  std::unique_ptr<held_file> release_held() { return std::move(held_); }
  const std::string& name() const { return name_; }
  const std::string& backup() const { return backup_; }
  const file_status& recorded() const { return recorded_; }
  bool failed() const { return failed_; }
  // Whether the update got as far as the rename to the backup name.
  bool renamed() const { return renamed_; }
  // What became of the file, once the update has ended.
  file_outcome outcome() const { return outcome_; }

 private:
  bool check_file();
  bool replaced_since_open();
  bool backup_held_elsewhere();
  void say_recovery_hint();
  bool cannot_find(int err);
  bool cannot_update(int err);
  bool cannot_update_unfinished(int err);
  bool remove_stale_backup();
  void say_updating();
  bool set_mark();
  bool rename_to_backup();
  void convert_renamed();
  void pre_scan();
  void create_output();
  void open_input();
  void convert();
  void report_stream_errors();
  void close_streams();
  bool put_back();
  void after_rename_back();
  void roll_back();
  void say_where_old_contents_are();
  void finish();
  void remember_kept_backup() noexcept;

  file_system& fs() { return context_.fs; }
  text_sink& err_sink() { return context_.con.err; }

  const std::string& given_name_;
  run_settings& working_;
  update_context& context_;
  file_streams streams_;

  std::optional<std::uint32_t> lender_;  // the owner a link on the way lends
  std::string name_;    // the file updated: the given name, or where its link leads
  std::string backup_;  // in name_'s directory
  file_status recorded_;
  std::unique_ptr<held_file> held_;  // the old file, under name_ and then backup_
  bool failed_ = false;
  bool output_created_ = false;
  bool unchanged_ = false;    // the new bytes are the old ones
  bool announce_late_ = false;  // said only once the conversion shows a change
  bool pre_scanned_ = false;  // working_ has what CREATE's or REPLACE's count gave
  bool renamed_ = false;      // the old file has gone to its backup name
  file_outcome outcome_ = file_outcome::passed_over;  // until the update says otherwise
  bool marked_ = false;       // the held file carries the update mark
  bool deferred_;             // the new file waits for a flush shared with others
  std::unique_ptr<char_stream> input_;
  std::unique_ptr<char_stream> output_;
};

}  // namespace kelvor
