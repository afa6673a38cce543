// A file held open for its update, and what its successor carries: the
// calls of the in-place update from the access test to the end of the
// update. Every call that gives an int gives 0 or an error number, as the
// file system's do (platform/file_system.h opens a held file).
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/file_stream.h"

namespace kelvor {

// How a successor carries what its old file had. The owner, group and
// permission bits are always carried as held_file::create_successor says;
// with `preserve_stamps` also the times, and the setuid and setgid bits when
// the owner and group were carried (platform/successor_bits.h).
struct successor_request {
  const file_status& replaced;
  bool preserve_stamps = false;
  // When all the bytes written turn out to be the held file's own, the new
  // file is left incomplete (no bits, no flush): the update puts the old
  // file back over it instead (held_file::successor_unchanged).
  bool leave_unchanged_alone = false;
  // For a batch flushed together: the stream's close writes the bytes out
  // but neither completes nor flushes the new file; held_file's
  // complete_successor does what the request asks, later, through a
  // descriptor (and the new file's claim) that the held file keeps.
  bool defer_completion = false;
};

// What a held file tells of the update mark (held_file::set_update_mark).
enum class update_mark {
  absent,       // the file system keeps marks, and this file has none
  present,
  cannot_tell,  // the file system keeps no marks
};

// A file held open for its update, with the directory it lies in: from the
// access test to the end of the update, every step goes through the held
// descriptors and names only the file's own directory entries, so a name
// that someone swaps in the meantime is never read, written or changed in
// the held file's place (on POSIX; Windows goes by names, each step after a check that the name still leads to the held file). Names given to it are full names (as given to
// open_for_update) of entries in the same directory; no step after the
// rename allocates. Releasing the object releases the claim.
//
// One thread at a time uses a held file; it may pass to another thread
// (a worker, the release queue) where its file system serves several
// threads (file_system::serves_several_threads).
class held_file {
 public:
  virtual ~held_file() = default;

  // The status of the held file itself, whatever its name leads to now.
  virtual int status(file_status& out) = 0;

  // Claims the file for this update, until this object goes. Fails with
  // busy_error when another run holds the claim or when the held name no
  // longer leads to the held file. Where the file system has no locks the
  // claim is taken for granted.
  virtual int claim() = 0;

  // Marks the held file as being updated, or takes the mark away: a mark
  // that outlives its run (killed) tells that the file under the backup
  // name is the only whole copy of its contents. Where the file system
  // keeps no such mark, setting it fails and nothing else changes.
  // The mark names the file whose backup the held file is: the entry the
  // held file had when it was marked.
  virtual int set_update_mark(bool on) = 0;
  virtual update_mark mark() = 0;
  // The name the mark carries (a bare entry, no directory part): 0, ENODATA
  // when there is no mark, or the error number of the failure (ENOTSUP
  // where the file system keeps no marks). A mark of a run before names
  // were kept carries "1"; one too long for a name gives "".
  virtual int mark_owner(std::string& /*owner*/) { return ENOTSUP; }

  // The open has asked the system for `need`; this fails with 13 when
  // writing is asked of a read-only file: one without any write permission
  // bit (platform/file_status.h: read_only_for_everyone) or with the
  // read-only attribute is read-only for every user, the superuser
  // included.
  virtual int access_test(access_need need) = 0;

  // Renames the held file to `to`, never replacing anything there: fails
  // with 17 when `to` exists, and with busy_error (the rename undone) when
  // what arrived at `to` is not the held file. The held name is `to` then.
  virtual int rename_to(const std::string& to) = 0;

  // Renames the held file to `to` in one step, replacing what is there
  // (the roll-back over a partial output), and only while the held name
  // still leads to the held file: otherwise busy_error, and both names are
  // left as they were. The held name is `to` then. Where the platform
  // renames by exchange, what `to` held now stands at the old held name,
  // for the caller to delete (remove_successor) once the rename is durable.
  // The last successor at `to`, given up without its bits (or read-only),
  // is replaced as any file there.
  virtual int replace(const std::string& to) = 0;

  // Deletes the held name, when it still leads to the held file (busy_error
  // otherwise).
  virtual int remove() = 0;

  // Deletes `name`, when it still leads to the last successor created
  // (busy_error otherwise): a partial output that the roll-back could not
  // put the old file back over, or the one it moved aside.
  virtual int remove_successor(const std::string& name) = 0;

  // Deletes `name`, when it still leads to the file `expected` (busy_error
  // otherwise): what a replace moved aside where the rename exchanges the
  // two names. Where a replace leaves nothing behind, there is nothing to
  // delete.
  virtual int remove_displaced(const std::string& name, const file_identity& expected) {
    (void)name;
    (void)expected;
    return ENOENT;
  }

  // The update mark of another file of the same directory, a link not
  // followed; cannot_tell where it cannot be read.
  virtual update_mark neighbour_mark(const std::string&) { return update_mark::cannot_tell; }

  // A stream over the held file's bytes from their start, read in `mode`.
  virtual open_result read_stream(stream_mode mode) = 0;

  // Opens another file of the same directory, never following a link and
  // never waiting on a pipe: for the update itself (read_write) or a stale
  // backup (write).
  virtual int open_neighbour(const std::string& name, access_need need,
                             std::unique_ptr<held_file>& out) = 0;

  // Creates `name` in the same directory as the successor of the held
  // file, whose status was `request.replaced`:
  // - it fails (17) when anything exists at the name, and never writes
  //   through a symbolic link;
  // - the new file gets the bits of platform/successor_bits.h, whatever
  //   the process's default for new files; where the process may, the
  //   owner and group of the old file too;
  // - it carries the held file's access ACL (exactly: none when it had
  //   none, whatever default the directory gives) and its user extended
  //   attributes where the file system allows.
  // Until its contents are complete and on stable storage (the stream is
  // synced or closed with no failed write: a flush, what the request asks
  // set through its descriptor, a flush) the file has no permission bits at
  // all (on Windows: the read-only attribute), so a file left half written
  // by a killed run or a power cut is read-only to the next run. A stream
  // abandoned (char_stream::abandon) is never completed: its file keeps
  // that sign until replace() puts the old file over it. The new
  // file is claimed until its stream is closed; with defer_completion it
  // stays claimed, and its descriptor open, until this object goes.
  virtual open_result create_successor(const std::string& name, stream_mode mode,
                                       const successor_request& request) = 0;

  // Whether the last successor, asked to leave an unchanged file alone, has
  // been written out whole (synced or closed) with exactly the held file's
  // bytes. False where the platform does not compare.
  virtual bool successor_unchanged() = 0;

  // Whether an unchanged file may be left alone here: read_stream gives
  // independent streams over the held file's bytes, and successors can be
  // compared (successor_unchanged).
  virtual bool compares_contents() { return false; }

  // The directory's entries ("." and ".." left out), each as a full name:
  // the held name's directory part and the entry.
  virtual int directory_names(std::vector<std::string>& out) = 0;

  // The status of an entry of the directory, a link not followed.
  virtual int neighbour_status(const std::string& name, file_status& out) = 0;

  // Puts the directory's entries on stable storage.
  virtual int sync_directory() = 0;

  // Puts the held file's bytes and metadata (its update mark) on stable
  // storage. Called once the mark is set, before the rename it guards, and
  // before a stale backup goes: the held file may be an older run's
  // unflushed output, which is about to be the only copy of its contents.
  // Where there is nothing to flush, 0.
  virtual int sync_contents() { return 0; }

  // The update marks of a batch on stable storage at once: the whole file
  // system the held file lies on, before any of the batch is renamed.
  // ENOSYS where the system cannot (each held file is flushed on its own).
  virtual int sync_marks() { return ENOSYS; }

  // Ends the claims on the held file and its successor at once; the
  // descriptors may stay open until this object goes (release_queue).
  virtual void end_claims() {}

  // The last successor created with defer_completion, once its stream is
  // closed: its times, ACL and permission bits as the request asked; its
  // status; its bytes and metadata on stable storage; the whole file system it lies on
  // on stable storage (ENOSYS where the system cannot: each file and each
  // directory is flushed on its own then). Platforms that flush every file
  // on its own (file_system::files_per_flush 1) never defer and fail these.
  virtual int complete_successor() { return ENOSYS; }
  virtual int successor_status(file_status&) { return ENOSYS; }
  virtual int sync_successor() { return ENOSYS; }
  virtual int sync_file_system() { return ENOSYS; }
  // Closes the kept descriptor of that successor (and ends its claim), once
  // it is complete and flushed: the last close may be where a file system
  // reports a failed write. 0 where nothing is kept.
  virtual int close_successor() { return 0; }
};

}  // namespace kelvor
