// An in-memory file system for tests of the update, able to fail any single
// call with any error number.
//
// Names are flat keys; a node is shared like an inode, so a stream or a held
// file keeps its file across renames. A held file's claim is a mark on its
// node, which a test sets beforehand to play another run that holds it. Streams are char_streams over channels into the
// nodes, with a small buffer so that reads and writes happen during the
// conversion and not only at its end. Like the POSIX channel they fail with
// EINTR once the interrupt flag is up.
//
// A fault names an operation, optionally a name, and which matching call
// (1-based) fails; it fires once. Instead of failing, a fault may raise the
// interrupt flag as a signal arriving just then would, and let the call go on.
// Every call is logged as "operation name", for tests of the order of steps.
// Error texts are "error N", so a message shows which number it was given.
//
// Threads: every call of the fake, of its held files and of its streams
// holds one lock, so a batch may take its updates on workers
// (serve_threads). A fault counts the calls that match it, whatever thread
// makes them, so a fault that names a file fires at the same call of that
// file's update in every run; the log's order across files is then the
// order the threads happened to take. A hold keeps a call waiting until
// another thread has made a given call, so that a test can have an update
// under way while the next one begins. Claims end at end_claims, as on
// POSIX, while a held file may stay a while on the release queue's thread.
//
// The roll-back and the put-back rename by exchange, as on Linux, so that
// what stood at the name stands at the backup name afterwards, for the
// caller to delete (rename_without_exchange plays a file system without it).
// Every file lies on device 1, but under a directory given a device of its
// own (mount), whose whole-file-system flushes flush that device alone.
//
// The crash model (keep_durable_copy) keeps, beside what programs see, what
// a power cut would leave: a file's flush (a stream's sync, the held file's
// sync_contents, a deferred successor's sync) makes its bytes and metadata
// durable; a directory flush makes that directory's entries durable; a
// whole-file-system flush makes everything on its device durable. A cut at
// step N (the Nth logged call, taken before it acts) keeps either only what
// is durable, or, with a seed, also a random part of the rest: each node's
// bytes (none, all or a prefix), bits and mark each as flushed or as seen,
// and each entry change (a creation, rename, exchange or deletion, whole) in
// their order, where a change that is lost holds back every later change of
// the same names.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kelvor::testing {

enum class fs_op {
  status,
  resolve_link,
  access_test,
  remove_file,
  rename_file,
  replace_file,
  set_times,
  set_mode,
  open_stream,
  create_successor,
  sync_directory,
  // A directory's listing, under the directory's name.
  list_directory,
  // Held files (file_system::open_for_update and held_file). Their access
  // test (access_test), rename_to (rename_file), replace (replace_file),
  // deletions (remove_file), read_stream (open_stream), create_successor
  // and sync_directory log and fail under these names, with the held
  // file's name (a successor's own name for its creation and deletion).
  open_for_update,
  // file_system::open_for_reading, under the name.
  open_for_reading,
  claim,
  set_update_mark,
  held_status,
  directory_names,
  neighbour_status,
  // The held file's own flush: its mark before the rename, and before a
  // stale backup goes.
  sync_contents,
  // The flush of a batch's marks (held_file::sync_marks), under the held name.
  sync_marks,
  // A held file's deferred successor (held_file::sync_file_system), under
  // the successor's name; its completion logs and fails as set_times and
  // set_mode, its own flush as sync.
  sync_file_system,
  // Stream channels: name is the name the stream was opened under.
  read,
  write,
  sync,
  close,
};

const char* op_name(fs_op op);

struct fault {
  fs_op op;
  int occurrence = 1;    // the nth call that matches
  int error = 5;         // EIO
  std::string name;      // empty: calls on any name match
  int raise_signal = 0;  // non-zero: raise the interrupt flag instead of failing
  bool out_of_memory = false;  // throw std::bad_alloc instead of failing (not in a stream)
};

// A call that waits, matched as a fault is, until the log holds `after`
// ("operation name") `after_count` times, or hold_limit has passed (a hold
// that only time ends, where what it waits for comes only once the held
// call is done); then it goes on. It holds once.
struct hold {
  fs_op op;
  std::string name;
  std::string after;
  int after_count = 1;
  int occurrence = 1;
};

inline constexpr std::chrono::milliseconds hold_limit{1000};

// What of a node a power cut keeps.
struct durable_part {
  std::string data;
  std::uint32_t mode = 0;
  bool update_mark = false;
};

struct fake_node {
  enum class kind { file, directory, link };
  kind type = kind::file;
  std::string data;
  std::uint32_t mode = 0644;
  file_time access_time{1000, 0};
  file_time modification_time{2000, 0};
  std::uint32_t owner = 100;
  std::uint32_t group = 200;
  std::string link_target;                    // for links
  std::uint64_t id = 0;                       // its identity, like an inode number
  std::uint64_t device = 1;                   // where it lies (fake_file_system::mount)
  bool claimed = false;                       // held by an update (this one or another run)
  bool update_mark = false;                   // left by an update that was under way
  std::string mark_owner;                     // the entry the mark names
  std::optional<std::uint64_t> reported_size;  // status size when it is not data.size()
  durable_part durable;                       // under the crash model
};

class fake_file_system final : public file_system {
 public:
  static constexpr std::size_t stream_buffer = 16;

  // Held by every call of the fake, its held files and its streams; taken
  // again by the same thread as it calls on.
  class lock {
   public:
    explicit lock(const fake_file_system& fs);
    ~lock();
    lock(const lock&) = delete;
    lock& operator=(const lock&) = delete;

   private:
    const fake_file_system& fs_;
  };

  // Calls may come from several threads: a run of many files takes its
  // updates on workers (file_system::serves_several_threads).
  void serve_threads() { threads_ = true; }
  bool serves_several_threads() override { return threads_; }

  // Files and directories.
  void add_file(const std::string& name, std::string data, std::uint32_t mode = 0644);
  void add_directory(const std::string& name);
  void add_link(const std::string& name, std::string target);
  void add_fault(fault f);
  void add_hold(hold h);
  // Called with each call as it is logged, on the thread that makes it and
  // under the fake's lock: for tests of where the calls are made.
  void watch_calls(std::function<void(const std::string& logged)> watcher) {
    watcher_ = std::move(watcher);
  }
  // A file system without update marks: stale backups are told by their
  // siblings alone.
  void keep_no_marks() { keeps_marks_ = false; }
  bool keeps_marks() const { return keeps_marks_; }
  // How many updates a run of many files flushes together; 1 (each on its
  // own, as on Windows) unless a test asks.
  void flush_in_batches(std::size_t files) { files_per_flush_ = files; }
  // Everything created from now on under `directory` (its names and the
  // names below them) lies on `device`.
  void mount(const std::string& directory, std::uint64_t device);
  // A file system whose renames cannot exchange two names: replace moves
  // the held file over what is at the name, and nothing stays behind.
  void rename_without_exchange() { exchanges_ = false; }
  bool exchanges() const { return exchanges_; }
  // How many renames exchanged two names, for tests of the path a run took.
  std::size_t exchanges_made() const {
    const lock guard(*this);
    return exchanges_made_;
  }

  // The crash model: what is here now is durable; from now on only what is
  // flushed becomes so. Then a cut at `step` (1-based, counted from here):
  // without a seed only the durable state stays, with one a random part of
  // the rest too. The run goes on after the cut; cut_state() gives what the
  // cut left, as a file system of its own (no faults, no claims, an empty
  // log), or nothing when the run had fewer steps.
  void keep_durable_copy();
  void cut_at(std::size_t step, std::optional<std::uint32_t> seed = std::nullopt);
  const std::optional<std::vector<std::pair<std::string, fake_node>>>& cut_state() const {
    return cut_;
  }
  std::size_t steps() const { return steps_; }
  // A cut now, when none has come yet: the machine stops as the run ends.
  void cut_now() {
    if (!cut_) cut_ = what_a_cut_leaves(cut_seed_);
  }
  // A file system made of what a cut left.
  static void restore(fake_file_system& fs, const std::vector<std::pair<std::string, fake_node>>& state);
  static void flush_node(fake_node& node);
  // The entries of `directory` (a directory part: "" or ending in '/').
  void flush_entries(const std::string& directory);
  // Every node and entry on `device`.
  void flush_everything(std::uint64_t device);

  bool exists(const std::string& name) const {
    const lock guard(*this);
    return nodes_.count(name) != 0;
  }
  // The node under `name` (links not followed); null when there is none.
  std::shared_ptr<fake_node> node(const std::string& name) const;
  // The names present, sorted.
  std::vector<std::string> names() const;
  const std::vector<std::string>& log() const { return log_; }
  // Whether every fault has fired: a case whose fault never fired tests nothing.
  bool all_faults_fired() const;

  // file_system
  int status(const std::string& name, file_status& out) override;
  int resolve_link(const std::string& name, std::string& target) override;
  open_result open_stream(const std::string& name, stream_mode mode,
                          const create_options& options) override;
  int open_for_update(const std::string& name, access_need need,
                      std::unique_ptr<held_file>& out) override;
  int open_for_reading(const std::string& name, std::unique_ptr<held_file>& out) override;
  // The names under `path` + "/" with no further '/' ("" or "." for the
  // names without any); a link is listed as one and never followed below
  // `path`.
  int list_directory(const std::string& path, bool follow_link,
                     std::vector<directory_entry>& out) override;
  std::string error_text(int error_number) override;
  std::size_t files_per_flush() override { return files_per_flush_; }
  // Its new files have no bits until they are complete, and its backups
  // carry marks: the POSIX rule, on whatever platform the tests run.
  unfinished_signs unfinished_update(const file_status& file, const backup_look& backup) override {
    if (!file.regular) return {};
    return {file.mode == 0, backup.regular,
            backup.regular && backup.mark == update_mark::present};
  }

  // The created successor's requested status, for tests of what was carried.
  const std::optional<file_status>& last_successor_request() const { return successor_request_; }
  void record_successor_request(const file_status& replaced) { successor_request_ = replaced; }

  // Called by the channels and the held files.
  int enter(fs_op op, const std::string& name);
  // Moves the entry `from` to `to`, replacing what is there.
  void move_entry(const std::string& from, const std::string& to);
  // Swaps what the entries `a` and `b` lead to, as one entry change.
  void exchange_entries(const std::string& a, const std::string& b);
  // Binds `name` to `node` (null: removes it), as one entry change.
  void set_entry(const std::string& name, std::shared_ptr<fake_node> node);
  // A stream into `node`; a successor's stream sets what `request` asks
  // once its contents are complete, unless they equal `compared_with`'s.
  open_result make_stream(const std::string& name, std::shared_ptr<fake_node> node,
                          stream_mode mode, const successor_request* request = nullptr,
                          std::shared_ptr<fake_node> compared_with = nullptr);

 private:
  struct armed_fault {
    fault f;
    int seen;
    bool fired;
  };

  // The lock, and the wake-up of held calls. A copy of the fake (made
  // while no run is under way) has its own.
  struct shared {
    shared() = default;
    shared(const shared&) {}
    shared& operator=(const shared&) { return *this; }
    std::recursive_mutex mutex;
    std::condition_variable_any logged;
  };
  struct armed_hold {
    hold h;
    int seen;
    bool done;
  };
  void wait_for(const hold& h);

  // Follows links from `name`; null when the chain ends nowhere (ENOENT in
  // `error`) or goes round (ELOOP).
  std::shared_ptr<fake_node> follow(const std::string& name, std::string* final_name = nullptr,
                                    int* error = nullptr) const;
  std::shared_ptr<fake_node> new_node(const std::string& name);
  std::uint64_t device_of(const std::string& name) const;
  bool on_device(const std::string& name, std::uint64_t device) const;
  int hold_file(fs_op op, const std::string& name, std::unique_ptr<held_file>& out);
  using entry_change = std::vector<std::pair<std::string, std::shared_ptr<fake_node>>>;
  void note_change(entry_change change);
  template <typename Chosen>
  void flush_entries_if(const Chosen& chosen);
  std::vector<std::pair<std::string, fake_node>> what_a_cut_leaves(std::optional<std::uint32_t> seed) const;

  mutable shared shared_;
  bool threads_ = false;
  std::map<std::string, std::shared_ptr<fake_node>> nodes_;
  std::vector<armed_fault> faults_;
  std::vector<armed_hold> holds_;
  std::vector<std::string> log_;
  std::function<void(const std::string&)> watcher_;
  bool keeps_marks_ = true;
  std::optional<file_status> successor_request_;
  std::uint64_t next_id_ = 1;
  std::size_t files_per_flush_ = 1;
  bool exchanges_ = true;
  std::size_t exchanges_made_ = 0;
  std::map<std::string, std::uint64_t> devices_;  // by directory
  // The crash model.
  bool durable_kept_ = false;
  std::map<std::string, std::shared_ptr<fake_node>> durable_entries_;
  std::vector<entry_change> unflushed_changes_;
  std::size_t steps_ = 0;
  std::size_t cut_step_ = 0;
  std::optional<std::uint32_t> cut_seed_;
  std::optional<std::vector<std::pair<std::string, fake_node>>> cut_;
};

}  // namespace kelvor::testing
