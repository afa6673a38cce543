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
// updated, with its backup beside it, and the link stays a link. From then
// on the file is held open and claimed: it is read, converted and its
// successor given its metadata through descriptors, never by looking a
// name up again, and no other run updates it or takes its backup meanwhile
// (that run stops with "Cannot update file %s: %s" and busy_error). A stale
// backup is not deleted while another run holds it, when an earlier file of
// this run kept it, or when a sibling that shares its name has no
// permission bits at all (a killed run's half-written file, whose only
// whole copy it is); the latter two stop with error 17.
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
// replaced: the old file is put back over the new one, and its mark goes
// once that rename is durable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/exit_status.h"
#include "run/run_tally.h"

namespace kelvor {

// Up to this size a file is compared with its conversion before anything is
// renamed, and left alone when they are equal; a changed file pays for the
// comparison up to its first difference, at most a conversion of this much.
inline constexpr std::uint64_t compared_first_size = 1024 * 1024;

struct update_context {
  console& con;
  file_system& fs;
  exit_status& status;
  std::vector<file_identity> kept_backups = {};  // backups this run kept (-k)
};

// `working` is the working copy of the settings for this file; for the hook
// commands CREATE and REPLACE the pre-scan may change it. Gives what became
// of the file.
file_outcome update_file(const std::string& name, run_settings& working,
                         update_context& context);

class file_update;

// The same update, for a batch whose new files are flushed together
// (batch/update_batch.h): the new file is written and closed without
// permission bits and without a flush, and waits, held and claimed, for
// the batch to flush it, complete it, flush it again and conclude it.
// Its messages and status go where `context` says, as update_file's.
class deferred_update {
 public:
  deferred_update(const std::string& name, run_settings& working, update_context& context);
  ~deferred_update();
  deferred_update(const deferred_update&) = delete;
  deferred_update& operator=(const deferred_update&) = delete;

  // The status query and the names (name, backup, recorded); false when the
  // update has ended there.
  bool locate();
  // The steps before the rename: true when the rename is to come, with the
  // update mark set on the held file but not yet flushed; false when the
  // update has ended (refused, left alone).
  bool prepare();
  // The marks could not be made durable: "Cannot update file %s: %s".
  void refuse(int err);
  // The update from the rename up to the flush: true when its new file
  // waits for it; false when the update has ended (failed, rolled back,
  // left alone).
  bool proceed();

  // For a waiting update: its new file's times, ACL and bits.
  void complete();
  // Its flush failed: "Error writing file %s\n", or for its directory
  // "Error closing file %s: %s\n"; or it fails silently (an interrupt).
  void fail_write();
  void fail_close(int err);
  void fail();
  // The status of the file, then its roll-back or the deletion of its backup.
  void conclude();

  held_file& held();
  // Once concluded: the held file, to be let go elsewhere.
  std::unique_ptr<held_file> release_held();
  const std::string& name() const;
  const std::string& backup() const;
  const file_status& recorded() const;
  bool failed() const;
  // Whether the update got as far as the rename to the backup name.
  bool renamed() const;
  // What became of the file, once the update has ended.
  file_outcome outcome() const;

 private:
  std::unique_ptr<file_update> update_;
};

}  // namespace kelvor
