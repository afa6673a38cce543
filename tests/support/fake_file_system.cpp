/*
 * Plays a file system in memory for tests: names lead to shared nodes, and a held file or an open
 * stream keeps its node even after the name is gone or leads elsewhere. Most operations first pass
 * through enter(), which logs the call and may hold it, take a power cut or fail it, and only then
 * act on the nodes. One recursive lock guards the state, but a hold lets go of it, so an operation
 * looks names up after enter() and not before. Beside the current state runs a durable one that
 * flushes move forward; a cut builds what is left from that state and, with a seed, from some of
 * the unflushed changes. Held files and streams refer back to the fake, so it must outlive them.
 */
#include "support/fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "platform/entry_name.h"
#include "platform/successor_bits.h"
#include "support/interrupt_double.h"

namespace kelvor::testing {

namespace {

// follow() looks up at most 41 names, so 40 links in a row still reach a file at the end, and a
// 41st link gives ELOOP.
constexpr int max_link_hops = 40;

// What a successor's stream sets once its contents are complete: its times
// with -p, and its bits.
struct stamps {
  // When false, the two times below are carried along but not applied.
  bool times;
  file_time access_time;
  file_time modification_time;
  std::uint32_t mode;
};

// A channel into a fake node: reads from a position, writes append.
class fake_channel final : public byte_channel {
 public:
  // A successor's channel also holds its node's claim until it is closed;
  // with `old` it compares its bytes with that node's, as the POSIX one does.
  fake_channel(fake_file_system& fs, std::shared_ptr<fake_node> node, std::string name,
               bool successor, std::optional<stamps> on_complete,
               std::shared_ptr<fake_node> old = nullptr)
      : fs_(fs),
        node_(std::move(node)),
        name_(std::move(name)),
        successor_(successor),
        on_complete_(on_complete),
        old_(std::move(old)) {}

  // Written whole, and the old node's bytes exactly.
  bool unchanged() const {
    // False after a failed write even if the bytes happen to match, and false while the new bytes
    // are only a first part of the old ones. Two empty files count as unchanged.
    return old_ && !write_failed_ && old_->data.size() == node_->data.size() &&
           old_->data == node_->data;
  }

  // The position belongs to the channel, so two streams on one node read independently. With 10
  // bytes, position 8 and room for 4, it copies 2; the next read gives a count of 0 with no error,
  // which is the end of the data.
  transfer read(std::span<unsigned char> dest) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::read, name_); err != 0) return {0, err};
    const std::size_t count = std::min(dest.size(), node_->data.size() - position_);
    for (std::size_t i = 0; i < count; ++i) {
      dest[i] = static_cast<unsigned char>(node_->data[position_ + i]);
    }
    position_ += count;
    return {count, 0};
  }

  // A failed write, EINTR included, appends nothing and marks the channel for good. A later write
  // that succeeds does not clear the mark, so a successor that missed bytes does not get its times
  // and bits from this channel.
  int write(std::span<const unsigned char> src) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::write, name_); err != 0) {
      write_failed_ = true;
      return err;
    }
    node_->data.append(reinterpret_cast<const char*>(src.data()), src.size());
    return 0;
  }

  // As on POSIX: the bytes are flushed before the bits are set, and the
  // bits after.
  int sync() override {
    // With a completion waiting, this logs sync, set_times if asked, set_mode and sync again. The
    // last flush is what makes the new bits durable, as the first one ran before they were set.
    // With nothing to complete, only the last sync remains.
    const fake_file_system::lock guard(fs_);
    if (unchanged()) return 0;  // nothing to flush: the old file goes back
    if (const int err = settle(); err != 0) return err;
    return flushed();
  }

  // As on POSIX: never completed, and so not flushed for its completion.
  void abandon() noexcept override { on_complete_.reset(); }

  // The claim is released and the close logged even when the completion's flush fails, so a
  // failing file does not stay claimed. The flush error is returned in preference to the close
  // error, since it came first. A second close does nothing and returns 0.
  int close() override {
    const fake_file_system::lock guard(fs_);
    if (closed_) return 0;
    closed_ = true;
    const int settled = settle();
    if (successor_) node_->claimed = false;
    const int err = fs_.enter(fs_op::close, name_);
    return settled != 0 ? settled : err;
  }

 private:
  fake_file_system& fs_;
  std::shared_ptr<fake_node> node_;
  std::string name_;
  bool completes_now() const { return on_complete_ && !write_failed_ && !unchanged(); }

  // The durable copy is made after enter() succeeds. A failed sync leaves the old durable bytes in
  // place, and a cut at this very step still finds the new ones unflushed.
  int flushed() {
    const int err = fs_.enter(fs_op::sync, name_);
    if (err == 0) fake_file_system::flush_node(*node_);
    return err;
  }

  // A flush, the completion, and the caller's flush after it.
  int settle() {
    // Returns 0 without a flush when there is nothing to complete: a plain stream, an abandoned or
    // unchanged successor, one with a failed write, or one already completed. So a sync() followed
    // by close() completes the file once.
    if (!completes_now()) return 0;
    if (const int err = flushed(); err != 0) return err;
    complete();
    return 0;
  }

  // Times, then mode, as the real successor sets them; failures are ignored.
  void complete() {
    // The values are copied out because the reset destroys them. Resetting before the calls below
    // means a completion is tried once, whatever they return.
    const stamps set = *on_complete_;
    on_complete_.reset();
    if (set.times && fs_.enter(fs_op::set_times, name_) == 0) {
      node_->access_time = set.access_time;
      node_->modification_time = set.modification_time;
    }
    // Reached even when setting the times failed. If this fails too, the successor keeps the mode
    // 0 it was created with.
    if (fs_.enter(fs_op::set_mode, name_) == 0) node_->mode = set.mode;
  }

  std::size_t position_ = 0;
  bool closed_ = false;
  bool write_failed_ = false;
  bool successor_;
  // Empty for a stream that is no successor, and for one whose completion the held file does
  // later.
  std::optional<stamps> on_complete_;
  std::shared_ptr<fake_node> old_;
};

// A held file of the fake: a node and the name it is under.
class fake_held_file final : public held_file {
 public:
  // Both names start out the same. Renaming and replacing change name_ alone, so opened_as_ still
  // tells sync_directory() where the file was first found.
  fake_held_file(fake_file_system& fs, std::shared_ptr<fake_node> node, const std::string& name)
      : fs_(fs), node_(std::move(node)), name_(name), opened_as_(name) {}
  // Claims are plain flags on nodes that other objects share, so they do not go away with this
  // object and are cleared by hand. The claim on node_ is dropped only if this object took it, as
  // another held file on the same node may be the one holding it.
  ~fake_held_file() override {
    const fake_file_system::lock guard(fs_);
    if (claimed_) node_->claimed = false;
    if (deferred_) deferred_->claimed = false;
  }
  fake_held_file(const fake_held_file&) = delete;
  fake_held_file& operator=(const fake_held_file&) = delete;

  int status(file_status& out) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::held_status, name_); err != 0) return err;
    fill_status(*node_, out);
    return 0;
  }

  // Covers this node's data, mode and mark, but not its directory entry; that needs
  // sync_directory() or a flush of the whole device.
  int sync_contents() override {
    const fake_file_system::lock guard(fs_);
    const int err = fs_.enter(fs_op::sync_contents, name_);
    if (err == 0) fake_file_system::flush_node(*node_);
    return err;
  }

  // Goes further than sync_contents(): the nodes and names of the whole device become durable, so
  // marks set on several files can be flushed by one call.
  int sync_marks() override {
    const fake_file_system::lock guard(fs_);
    const int err = fs_.enter(fs_op::sync_marks, name_);
    if (err == 0) fs_.flush_everything(node_->device);
    return err;
  }

  // Fails with busy_error if someone has claimed the node, this object included, or if the name
  // has come to lead to another node since the file was opened. The second test keeps a caller
  // from claiming a file that has already been replaced.
  int claim() override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::claim, name_); err != 0) return err;
    if (node_->claimed || fs_.node(name_) != node_) return busy_error;
    node_->claimed = claimed_ = true;
    return 0;
  }

  // The mark is visible at once but durable only after a flush. Its owner is the last part of the
  // current name: for "d/a.txt" the directory part "d/" is cut off and "a.txt" stored.
  int set_update_mark(bool on) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::set_update_mark, name_); err != 0) return err;
    if (!fs_.keeps_marks()) return ENOTSUP;
    node_->update_mark = on;
    node_->mark_owner = on ? name_.substr(directory_part(name_).size()) : std::string();
    return 0;
  }

  // Does not pass through enter(), so it is not logged, cannot be given a fault and is no step for
  // a cut. A mark with no stored owner reads as "1".
  int mark_owner(std::string& owner) override {
    const fake_file_system::lock guard(fs_);
    if (!fs_.keeps_marks()) return ENOTSUP;
    if (!node_->update_mark) return ENODATA;
    owner = node_->mark_owner.empty() ? std::string("1") : node_->mark_owner;
    return 0;
  }

  update_mark mark() override {
    const fake_file_system::lock guard(fs_);
    if (!fs_.keeps_marks()) return update_mark::cannot_tell;
    return node_->update_mark ? update_mark::present : update_mark::absent;
  }

  int access_test(access_need need) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::access_test, name_); err != 0) return err;
    return access_of(*node_, need);
  }

  // An existing target is refused rather than replaced; replace() is the call that overwrites. The
  // busy test makes sure that the entry moved is this node's and not one put at the name since. On
  // success the object follows its file to the new name.
  int rename_to(const std::string& to) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::rename_file, name_); err != 0) return err;
    if (fs_.exists(to)) return EEXIST;
    if (fs_.node(name_) != node_) return busy_error;
    fs_.move_entry(name_, to);
    name_ = to;
    return 0;
  }

  // By exchange where the file system has it: what `to` held then stands
  // at the old held name, for the caller to delete.
  int replace(const std::string& to) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::replace_file, name_); err != 0) return err;
    if (fs_.node(name_) != node_) return busy_error;
    const auto existing = fs_.node(to);
    if (existing && existing->type == fake_node::kind::directory) return EISDIR;
    // If "t" holds node 7 and "f" holds node 3, an exchange leaves node 7 at "f" and node 3 at
    // "t". Without one, node 3 loses its name and lives on only through those still holding it. In
    // both cases name_ becomes "f".
    if (existing && fs_.exchanges()) {
      fs_.exchange_entries(name_, to);
    } else {
      fs_.move_entry(name_, to);
    }
    name_ = to;
    return 0;
  }

  // Compared by node, so a file that someone else has put at the name is left alone with
  // busy_error. Before any successor is created there is nothing to match, and an existing file is
  // also reported as busy.
  int remove_successor(const std::string& name) override {
    const fake_file_system::lock guard(fs_);
    return remove_if(name, [&](const fake_node& found) { return &found == last_successor_.get(); });
  }

  // The expected identity is device and id, taken from an earlier status. After an exchange this
  // lets the caller delete the old file it saw and nothing that took its place.
  int remove_displaced(const std::string& name, const file_identity& expected) override {
    const fake_file_system::lock guard(fs_);
    return remove_if(name, [&](const fake_node& found) {
      return file_identity{found.device, found.id} == expected;
    });
  }

  // A missing name and a link both give cannot_tell, not absent, so a caller cannot read them as
  // an unmarked file. Like mark(), it is neither logged nor open to faults.
  update_mark neighbour_mark(const std::string& name) override {
    const fake_file_system::lock guard(fs_);
    const auto found = fs_.node(name);
    if (!fs_.keeps_marks() || !found || found->type == fake_node::kind::link) {
      return update_mark::cannot_tell;
    }
    return found->update_mark ? update_mark::present : update_mark::absent;
  }

  // Moving to the empty name erases the entry. The node itself stays with this object, so its
  // status and contents can still be read.
  int remove() override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::remove_file, name_); err != 0) return err;
    const auto current = fs_.node(name_);
    if (!current) return ENOENT;
    if (current != node_) return busy_error;
    fs_.move_entry(name_, "");
    return 0;
  }

  // Streams the held node, whatever its name leads to by now, and starts at its first byte.
  open_result read_stream(stream_mode mode) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::open_stream, name_); err != 0) return {nullptr, err};
    return fs_.make_stream(name_, node_, mode);
  }

  int open_neighbour(const std::string& name, access_need need,
                     std::unique_ptr<held_file>& out) override {
    const fake_file_system::lock guard(fs_);
    return fs_.open_for_update(name, need, out);
  }

  // The successor starts empty, claimed and with mode 0, carrying the owner and group of the file
  // it replaces. Faults and log lines go by the successor's name, not the held one. An existing
  // name gives EEXIST and is not touched.
  open_result create_successor(const std::string& name, stream_mode mode,
                               const successor_request& request) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::create_successor, name); err != 0) return {nullptr, err};
    if (fs_.exists(name)) return {nullptr, EEXIST};
    fs_.record_successor_request(request.replaced);
    // No bits until its completion, as on POSIX.
    fs_.add_file(name, {}, 0);
    auto created = fs_.node(name);
    created->owner = request.replaced.owner;
    created->group = request.replaced.group;
    created->claimed = true;
    last_successor_ = created;
    // Null switches comparing off: the channel below then gets no old node, and
    // successor_unchanged() answers false.
    successor_ = request.leave_unchanged_alone ? created : nullptr;
    // In this case the bits, the times and the claim are kept here and not in the channel. Closing
    // the stream then neither completes nor releases the file; complete_successor() and
    // close_successor() do.
    if (request.defer_completion) {
      deferred_ = created;
      deferred_name_ = name;
      deferred_mode_ =
          successor_bits(request.replaced.mode, ownership_carried::both, request.preserve_stamps);
      // One held file can create several successors, so times left from an earlier one must not
      // reach this one.
      deferred_times_.reset();
      if (request.preserve_stamps) {
        deferred_times_ = {request.replaced.access_time, request.replaced.modification_time};
      }
    }
    return fs_.make_stream(name, std::move(created), mode, &request, successor_ ? node_ : nullptr);
  }

  // Times (their failure ignored), then the bits, whose failure counts.
  int complete_successor() override {
    // Flushes nothing, so the bits are certain to outlast a cut only after a later flush such as
    // sync_successor(). The stored values are kept, and a call that failed on the mode can be
    // repeated.
    const fake_file_system::lock guard(fs_);
    if (!deferred_) return EBADF;
    if (deferred_times_ && fs_.enter(fs_op::set_times, deferred_name_) == 0) {
      deferred_->access_time = deferred_times_->first;
      deferred_->modification_time = deferred_times_->second;
    }
    if (const int err = fs_.enter(fs_op::set_mode, deferred_name_); err != 0) return err;
    deferred_->mode = deferred_mode_;
    return 0;
  }

  // As on POSIX: the claims go at once, the object may stay a while
  // (release_queue).
  void end_claims() override {
    // Clearing claimed_ as well keeps the destructor from dropping a claim that another holder has
    // taken on the node in the meantime.
    const fake_file_system::lock guard(fs_);
    if (claimed_) node_->claimed = false;
    claimed_ = false;
    if (deferred_) deferred_->claimed = false;
  }

  // The claim flag doubles as the sign that the successor is still open. A second call, or one
  // after end_claims(), returns 0 and logs no close.
  int close_successor() override {
    const fake_file_system::lock guard(fs_);
    if (!deferred_ || !deferred_->claimed) return 0;
    deferred_->claimed = false;
    return fs_.enter(fs_op::close, deferred_name_);
  }

  int successor_status(file_status& out) override {
    const fake_file_system::lock guard(fs_);
    if (!deferred_) return EBADF;
    fill_status(*deferred_, out);
    return 0;
  }

  // Makes the successor's data and bits durable but not its name: a cut may still leave the file
  // out until its directory is flushed.
  int sync_successor() override {
    const fake_file_system::lock guard(fs_);
    if (!deferred_) return EBADF;
    const int err = fs_.enter(fs_op::sync, deferred_name_);
    if (err == 0) fake_file_system::flush_node(*deferred_);
    return err;
  }

  int sync_file_system() override {
    const fake_file_system::lock guard(fs_);
    if (!deferred_) return EBADF;
    const int err = fs_.enter(fs_op::sync_file_system, deferred_name_);
    if (err == 0) fs_.flush_everything(deferred_->device);
    return err;
  }

  // The channel writes every byte out by its sync or close.
  bool compares_contents() override { return true; }
  // False as well when the request did not ask for an unchanged file to be left alone, since
  // successor_ is then null.
  bool successor_unchanged() override {
    const fake_file_system::lock guard(fs_);
    return successor_ && successor_->data == node_->data;
  }

  // Gives full names, the held file's own among them, and appends to `out` without clearing it.
  // For "d/a" it lists "d/a" and "d/b" but not "d/s/x", as a slash after the directory part means
  // a deeper level.
  int directory_names(std::vector<std::string>& out) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::directory_names, name_); err != 0) return err;
    const std::string directory = directory_part(name_);
    for (const auto& name : fs_.names()) {
      if (name.starts_with(directory) && name.find('/', directory.size()) == std::string::npos) {
        out.push_back(name);
      }
    }
    return 0;
  }

  // Does not follow links, unlike status() of the file system: a link is described as itself and
  // is not regular.
  int neighbour_status(const std::string& name, file_status& out) override {
    const fake_file_system::lock guard(fs_);
    if (const int err = fs_.enter(fs_op::neighbour_status, name); err != 0) return err;
    const auto found = fs_.node(name);
    if (!found) return ENOENT;
    fill_status(*found, out);
    out.regular = found->type == fake_node::kind::file;
    return 0;
  }

  // Logged under the name the file was opened with, where the new file is.
  int sync_directory() override {
    // Flushes names only, and only those directly in that directory. The contents of the files
    // need a flush of their own.
    const fake_file_system::lock guard(fs_);
    const int err = fs_.enter(fs_op::sync_directory, opened_as_);
    if (err == 0) fs_.flush_entries(directory_part(opened_as_));
    return err;
  }

  static void fill_status(const fake_node& node, file_status& out) {
    // A node can report a size with no such data behind it, which lets a test have a huge file
    // without the memory for it.
    out.size = node.reported_size.value_or(node.data.size());
    out.mode = node.mode;
    out.regular = node.type == fake_node::kind::file;
    out.access_time = node.access_time;
    out.modification_time = node.modification_time;
    out.owner = node.owner;
    out.group = node.group;
    out.identity = {node.device, node.id};
  }

  // The first test refuses whatever the need is. The second asks for at least one read bit: with
  // mode 0200, 0200 & 0444 is 0, so read_write is refused.
  static int access_of(const fake_node& node, access_need need) {
    if (read_only_for_everyone(node.mode)) return EACCES;
    if (need == access_need::read_write && (node.mode & 0444) == 0) return EACCES;
    return 0;
  }

 private:
  // Deletes `name` when what it leads to is what `wanted` looks for;
  // busy_error when it is something else.
  template <typename Wanted>
  int remove_if(const std::string& name, const Wanted& wanted) {
    // The name is looked up after enter(), because a hold in there lets other threads change it.
    // From the lookup to the removal the lock is kept, so what was checked is what goes.
    if (const int err = fs_.enter(fs_op::remove_file, name); err != 0) return err;
    const auto found = fs_.node(name);
    if (!found) return ENOENT;
    if (!wanted(*found)) return busy_error;
    fs_.set_entry(name, nullptr);
    return 0;
  }

  fake_file_system& fs_;
  std::shared_ptr<fake_node> node_;
  std::string name_;
  std::string opened_as_;
  bool claimed_ = false;
  std::shared_ptr<fake_node> last_successor_;  // the last one created
  std::shared_ptr<fake_node> successor_;  // asked to be left alone when unchanged
  // A successor whose completion waits, claimed until this object goes.
  std::shared_ptr<fake_node> deferred_;
  // The name at creation, under which later steps are logged even if the file has been moved
  // since.
  std::string deferred_name_;
  std::uint32_t deferred_mode_ = 0;
  std::optional<std::pair<file_time, file_time>> deferred_times_;
};

// How often this thread holds a fake's lock: a held call lets go of all of
// it while it waits.
int& lock_depth() {
  // Counted for each thread but not for each mutex: wait_for() unlocks its own mutex this many
  // times, so the locks a thread holds when it waits must all be on that one.
  thread_local int depth = 0;
  return depth;
}

// The lock as often as this thread holds it, for a held call's wait.
class every_level {
 public:
  // The condition variable calls unlock() and lock() once, but a recursive mutex is free only
  // after as many unlocks as locks. With open_stream() and enter() both holding it the depth is 2,
  // and letting go of one level would keep every other thread out until the wait timed out.
  every_level(std::recursive_mutex& mutex, int depth) : mutex_(mutex), depth_(depth) {}
  void lock() {
    for (int i = 0; i < depth_; ++i) mutex_.lock();
  }
  void unlock() {
    for (int i = 0; i < depth_; ++i) mutex_.unlock();
  }

 private:
  std::recursive_mutex& mutex_;
  int depth_;
};

}  // namespace

// Nests freely on one thread, which is why enter() can lock again under the method that called it.
// The depth counted here is what a hold has to release.
fake_file_system::lock::lock(const fake_file_system& fs) : fs_(fs) {
  fs_.shared_.mutex.lock();
  ++lock_depth();
}

fake_file_system::lock::~lock() {
  --lock_depth();
  fs_.shared_.mutex.unlock();
}

// Counting starts when the fault is armed: calls made before do not count, and occurrence 1 is the
// next one that matches.
void fake_file_system::add_fault(fault f) {
  const lock guard(*this);
  faults_.push_back({std::move(f), 0, false});
}

void fake_file_system::add_hold(hold h) {
  const lock guard(*this);
  holds_.push_back({std::move(h), 0, false});
}

// `levels` takes the depth before it is set to 0 for the time the thread holds nothing, and it is
// put back once the mutex is locked again as often as before.
void fake_file_system::wait_for(const hold& h) {
  every_level levels(shared_.mutex, lock_depth());
  const int depth = lock_depth();
  lock_depth() = 0;
  // Counts over the whole log, so lines written before the hold also satisfy it and it may not
  // wait at all. When the limit passes first the result is ignored and the call goes on, so a
  // wrong hold slows a test but does not hang it.
  shared_.logged.wait_for(levels, hold_limit, [&] {
    return std::count(log_.begin(), log_.end(), h.after) >= h.after_count;
  });
  lock_depth() = depth;
}

// These texts start the log lines, and a hold's `after` is compared with whole lines such as "sync
// a.txt", so changing one breaks whatever waits for it. Without a default case, a compiler that
// checks switches can point out an operation left out here.
const char* op_name(fs_op op) {
  switch (op) {
    case fs_op::status: return "status";
    case fs_op::resolve_link: return "resolve_link";
    case fs_op::access_test: return "access_test";
    case fs_op::remove_file: return "remove_file";
    case fs_op::rename_file: return "rename_file";
    case fs_op::replace_file: return "replace_file";
    case fs_op::set_times: return "set_times";
    case fs_op::set_mode: return "set_mode";
    case fs_op::open_stream: return "open_stream";
    case fs_op::create_successor: return "create_successor";
    case fs_op::sync_directory: return "sync_directory";
    case fs_op::list_directory: return "list_directory";
    case fs_op::open_for_update: return "open_for_update";
    case fs_op::open_for_reading: return "open_for_reading";
    case fs_op::claim: return "claim";
    case fs_op::set_update_mark: return "set_update_mark";
    case fs_op::held_status: return "held_status";
    case fs_op::sync_contents: return "sync_contents";
    case fs_op::sync_marks: return "sync_marks";
    case fs_op::directory_names: return "directory_names";
    case fs_op::neighbour_status: return "neighbour_status";
    case fs_op::sync_file_system: return "sync_file_system";
    case fs_op::read: return "read";
    case fs_op::write: return "write";
    case fs_op::sync: return "sync";
    case fs_op::close: return "close";
  }
  return "?";
}

// Ids count upwards and are not used again, so a deleted file's identity cannot turn up on a new
// one. The device is fixed by the name at creation: a later mount or move does not change it, so
// mounts belong before the files.
std::shared_ptr<fake_node> fake_file_system::new_node(const std::string& name) {
  auto node = std::make_shared<fake_node>();
  node->id = next_id_++;
  node->device = device_of(name);
  return node;
}

void fake_file_system::mount(const std::string& directory, std::uint64_t device) {
  const lock guard(*this);
  devices_[directory] = device;
}

// The device of the deepest directory mounted that holds `name`.
std::uint64_t fake_file_system::device_of(const std::string& name) const {
  // Names under no mount are on device 1. With "/m" as device 2 and "/m/in" as 3, "/m/in/f" gives
  // 3 and "/m/f" gives 2; "/m2/f" stays on 1, because the slash added to the directory must match
  // too.
  std::uint64_t device = 1;
  std::size_t deepest = 0;
  for (const auto& [directory, mounted] : devices_) {
    const bool below = name == directory || name.starts_with(directory + "/");
    if (below && directory.size() >= deepest) {
      device = mounted;
      deepest = directory.size();
    }
  }
  return device;
}

bool fake_file_system::on_device(const std::string& name, std::uint64_t device) const {
  return device_of(name) == device;
}

// Replaces whatever had the name, though holders of the old node keep it. Once a durable copy is
// kept, the new name itself can still be lost in a cut until its directory is flushed.
void fake_file_system::add_file(const std::string& name, std::string data, std::uint32_t mode) {
  const lock guard(*this);
  auto node = new_node(name);
  node->data = std::move(data);
  node->mode = mode;
  flush_node(*node);  // what it is created with comes with its entry
  set_entry(name, std::move(node));
}

// Names are plain keys: parents are neither created nor required for a file. list_directory() does
// need a node for the directory it is given, unless that is the top.
void fake_file_system::add_directory(const std::string& name) {
  const lock guard(*this);
  auto node = new_node(name);
  node->type = fake_node::kind::directory;
  node->mode = 0755;
  flush_node(*node);
  set_entry(name, std::move(node));
}

// The target is not checked, so links may lead nowhere or in circles. It needs no flush_node(), as
// only data, mode and mark have a durable part and a cut copies the target as it is.
void fake_file_system::add_link(const std::string& name, std::string target) {
  const lock guard(*this);
  auto node = new_node(name);
  node->type = fake_node::kind::link;
  node->link_target = std::move(target);
  set_entry(name, std::move(node));
}

std::shared_ptr<fake_node> fake_file_system::node(const std::string& name) const {
  const lock guard(*this);
  const auto found = nodes_.find(name);
  return found == nodes_.end() ? nullptr : found->second;
}

std::vector<std::string> fake_file_system::names() const {
  const lock guard(*this);
  std::vector<std::string> result;
  for (const auto& entry : nodes_) result.push_back(entry.first);
  return result;
}

// Lets a test notice a fault whose call did not come, which would otherwise pass without testing
// anything. True when none are armed.
bool fake_file_system::all_faults_fired() const {
  const lock guard(*this);
  for (const auto& armed : faults_) {
    if (!armed.fired) return false;
  }
  return true;
}

// The order matters: the line is logged before a hold so that threads waiting for it can go on,
// and the cut is taken after the hold so that it sees what those threads did. All of this comes
// before the operation acts, so one that fails here has changed nothing yet.
int fake_file_system::enter(fs_op op, const std::string& name) {
  const lock guard(*this);
  log_.push_back(std::string(op_name(op)) + " " + name);
  shared_.logged.notify_all();
  // Runs under the lock, before the operation has had any effect.
  if (watcher_) watcher_(log_.back());
  // The count stands last in the condition, so only calls with the right operation and name raise
  // it. `done` is set before the wait, or another thread making the same call meanwhile could be
  // caught by the same hold. The loop ends after one wait, as other threads may have added holds
  // during it.
  for (auto& armed : holds_) {
    if (armed.done || armed.h.op != op || (!armed.h.name.empty() && armed.h.name != name) ||
        ++armed.seen != armed.h.occurrence) {
      continue;
    }
    armed.done = true;
    wait_for(armed.h);
    break;
  }
  // Steps count from keep_durable_copy(), one for each call to enter(), so one sync() may be
  // several. A cut at step 3 shows the state before the third operation acts. The run itself goes
  // on: the cut is only a picture taken on the way.
  if (durable_kept_ && ++steps_ == cut_step_ && !cut_) cut_ = what_a_cut_leaves(cut_seed_);
  for (auto& armed : faults_) {
    if (armed.fired || armed.f.op != op || (!armed.f.name.empty() && armed.f.name != name)) {
      continue;
    }
    if (++armed.seen != armed.f.occurrence) continue;
    armed.fired = true;
    // The signal does not fail the operation by itself. A read or write falls through to the
    // pending test below and gets EINTR; other operations carry on, and the caller finds the
    // interrupt when it looks.
    if (armed.f.raise_signal != 0) {
      raise_interrupt_for_test(armed.f.raise_signal);
      break;
    }
    if (armed.f.out_of_memory) throw std::bad_alloc();
    return armed.f.error;
  }
  // The stream channels behave as the POSIX ones do after a signal.
  const bool channel = op == fs_op::read || op == fs_op::write;
  if (channel && interrupt_pending()) return EINTR;
  return 0;
}

// Both pointers may be null. The error is preset to ELOOP and changed only for a missing name, so
// it means something only when the result is null. A dangling link gives ENOENT.
std::shared_ptr<fake_node> fake_file_system::follow(const std::string& name,
                                                    std::string* final_name, int* error) const {
  std::string current = name;
  if (error) *error = ELOOP;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    auto found = node(current);
    if (!found) {
      if (error) *error = ENOENT;
      return nullptr;
    }
    if (found->type != fake_node::kind::link) {
      if (final_name) *final_name = current;
      return found;
    }
    const std::string& target = found->link_target;
    // A relative target starts from the link's own directory: "d/l" to "b" leads to "d/b". The
    // joined name is looked up as it stands, so ".." is not worked out.
    current = target.starts_with('/') ? target : directory_part(current) + target;
  }
  return nullptr;
}

int fake_file_system::list_directory(const std::string& path, bool follow_link,
                                     std::vector<directory_entry>& out) {
  const lock guard(*this);
  if (const int err = enter(fs_op::list_directory, path); err != 0) return err;
  std::string prefix;
  std::string entry = path;
  while (entry.size() > 1 && entry.ends_with('/')) entry.pop_back();
  // An empty path and "." mean the top: the prefix stays empty, no node is needed, and names
  // without a slash are listed.
  if (!entry.empty() && entry != ".") {
    const auto at = nodes_.find(entry);
    if (at == nodes_.end()) return ENOENT;
    std::shared_ptr<fake_node> dir = at->second;
    if (dir->type == fake_node::kind::link) {
      // The answer POSIX gives when a link is opened with O_NOFOLLOW.
      if (!follow_link) return ELOOP;
      std::string final_name;
      dir = follow(entry, &final_name);
      if (!dir) return ENOENT;
      // Entries are kept under the real directory's name, so the search must use that and not the
      // link's.
      prefix = final_name;
    } else {
      prefix = entry;
    }
    if (dir->type != fake_node::kind::directory) return ENOTDIR;
    if (!prefix.ends_with('/')) prefix += '/';
  }
  for (const auto& [name, node] : nodes_) {
    // With prefix "d/", "d/a" is listed as "a", while "d/s/x" is skipped for its second slash. The
    // size test drops a name equal to the prefix, such as "/" itself when the root is listed.
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.find('/', prefix.size()) != std::string::npos) {
      continue;
    }
    const entry_kind kind = node->type == fake_node::kind::file        ? entry_kind::regular
                            : node->type == fake_node::kind::directory ? entry_kind::directory
                                                                       : entry_kind::other;
    out.push_back({name.substr(prefix.size()), kind});
  }
  return 0;
}

// Follows links, so the status is that of the final file. A dangling link and a circle of links
// both give ENOENT; resolve_link() tells them apart.
int fake_file_system::status(const std::string& name, file_status& out) {
  const lock guard(*this);
  if (const int err = enter(fs_op::status, name); err != 0) return err;
  const auto found = follow(name);
  if (!found) return ENOENT;
  fake_held_file::fill_status(*found, out);
  return 0;
}

// A name that is no link resolves to itself. `target` is written only on success.
int fake_file_system::resolve_link(const std::string& name, std::string& target) {
  const lock guard(*this);
  if (const int err = enter(fs_op::resolve_link, name); err != 0) return err;
  int error = 0;
  if (!follow(name, &target, &error)) return error;
  return 0;
}

// Without a request this is a plain stream with no claim and no completion. The request is read
// only during this call and its values copied, so it need not outlive it.
open_result fake_file_system::make_stream(const std::string& name,
                                          std::shared_ptr<fake_node> node, stream_mode mode,
                                          const successor_request* request,
                                          std::shared_ptr<fake_node> compared_with) {
  const lock guard(*this);
  std::optional<stamps> on_complete;
  // A deferred successor's channel is told that it is no successor, which keeps its close from
  // releasing the claim that the held file still needs.
  const bool deferred = request && request->defer_completion;
  if (request && !deferred) {
    const bool times = request->preserve_stamps;
    on_complete = stamps{times, request->replaced.access_time,
                         request->replaced.modification_time,
                         successor_bits(request->replaced.mode, ownership_carried::both, times)};
  }
  return {std::make_unique<char_stream>(
              std::make_unique<fake_channel>(*this, std::move(node), name,
                                            request != nullptr && !deferred,
                                            on_complete, std::move(compared_with)),
              mode,
              stream_buffer),
          0};
}

// `from` must exist, or at() throws. Both halves of a move go into one change, so a cut keeps or
// loses them together and cannot leave the file under both names or neither. An empty `to` removes
// the entry, and a move onto itself records nothing.
void fake_file_system::move_entry(const std::string& from, const std::string& to) {
  const lock guard(*this);
  auto moved = nodes_.at(from);
  nodes_.erase(from);
  entry_change change{{from, nullptr}};
  if (!to.empty() && to != from) {
    nodes_[to] = moved;
    change.emplace_back(to, std::move(moved));
  } else if (!to.empty()) {
    nodes_[to] = std::move(moved);
    return;
  }
  note_change(std::move(change));
}

// Both names must exist. As a single change, a cut shows either the old pair or the new one.
void fake_file_system::exchange_entries(const std::string& a, const std::string& b) {
  const lock guard(*this);
  auto at_a = nodes_.at(a);
  auto at_b = nodes_.at(b);
  nodes_[a] = at_b;
  nodes_[b] = at_a;
  ++exchanges_made_;
  note_change({{a, std::move(at_b)}, {b, std::move(at_a)}});
}

// A null node removes the name. The node is copied into the map before it is moved into the
// change, which needs it too.
void fake_file_system::set_entry(const std::string& name, std::shared_ptr<fake_node> node) {
  const lock guard(*this);
  if (node) {
    nodes_[name] = node;
  } else {
    nodes_.erase(name);
  }
  note_change({{name, std::move(node)}});
}

// Nothing is recorded until a durable copy is kept, since that copy takes in all that was set up
// before it.
void fake_file_system::note_change(entry_change change) {
  if (durable_kept_) unflushed_changes_.push_back(std::move(change));
}

// Times, owner and group have no durable part, so a cut leaves them as they are at that moment.
void fake_file_system::flush_node(fake_node& node) {
  node.durable = {node.data, node.mode, node.update_mark};
}

// The entries that `chosen` picks, as they are now, durable; the changes to
// them are no longer lost by a cut.
template <typename Chosen>
void fake_file_system::flush_entries_if(const Chosen& chosen) {
  if (!durable_kept_) return;
  std::erase_if(durable_entries_, [&](const auto& entry) {
    return chosen(entry.first) && nodes_.count(entry.first) == 0;
  });
  for (const auto& [name, node] : nodes_) {
    if (chosen(name)) durable_entries_[name] = node;
  }
  // A change may be flushed by halves. After a move from "a/f" to "b/f", flushing "a/" makes the
  // removal durable while the new name still waits, and a cut can then lose the file's name
  // altogether.
  for (auto& change : unflushed_changes_) {
    std::erase_if(change, [&](const auto& entry) { return chosen(entry.first); });
  }
  // An empty change left in the list would still use up a random number in a cut and shift the
  // choices after it.
  std::erase_if(unflushed_changes_, [](const entry_change& change) { return change.empty(); });
}

void fake_file_system::flush_entries(const std::string& directory) {
  const lock guard(*this);
  flush_entries_if([&](const std::string& name) { return directory_part(name) == directory; });
}

// Nodes are picked by the device they were made on, names by the device their directory is on now.
void fake_file_system::flush_everything(std::uint64_t device) {
  const lock guard(*this);
  for (auto& entry : nodes_) {
    if (entry.second->device == device) flush_node(*entry.second);
  }
  flush_entries_if([&](const std::string& name) { return on_device(name, device); });
}

void fake_file_system::keep_durable_copy() {
  const lock guard(*this);
  // Must come first: flush_entries_if() does nothing while this is false.
  durable_kept_ = true;
  for (auto& entry : nodes_) flush_node(*entry.second);
  flush_entries_if([](const std::string&) { return true; });
}

// Without a seed the cut leaves only what was flushed. With one it also keeps some unflushed
// changes, the same ones each time for the same seed and run.
void fake_file_system::cut_at(std::size_t step, std::optional<std::uint32_t> seed) {
  const lock guard(*this);
  cut_step_ = step;
  cut_seed_ = seed;
}

std::vector<std::pair<std::string, fake_node>> fake_file_system::what_a_cut_leaves(
    std::optional<std::uint32_t> seed) const {
  std::map<std::string, std::shared_ptr<fake_node>> entries = durable_entries_;
  // The raw numbers are used because the standard fixes the sequence of mt19937, while its
  // distributions may differ between libraries.
  std::mt19937 random(seed.value_or(0));
  auto coin = [&random] { return (random() & 1U) != 0; };
  if (seed) {
    // Names touched by a lost change. Later changes to them are lost too: if creating "t" is lost,
    // moving "t" to "f" cannot have happened, and "f" is then held back in turn.
    std::set<std::string> held_back;
    for (const auto& change : unflushed_changes_) {
      bool kept = true;
      for (const auto& entry : change) kept = kept && held_back.count(entry.first) == 0;
      // No coin is tossed for a change that is already held back.
      kept = kept && coin();
      for (const auto& [name, node] : change) {
        if (!kept) {
          held_back.insert(name);
        } else if (node) {
          entries[name] = node;
        } else {
          entries.erase(name);
        }
      }
    }
  }
  std::vector<std::pair<std::string, fake_node>> left;
  std::map<const fake_node*, fake_node> chosen;  // a node under two names is one node
  for (const auto& [name, node] : entries) {
    auto found = chosen.find(node.get());
    if (found == chosen.end()) {
      fake_node copy = *node;
      // Whoever held the claim is gone after a cut.
      copy.claimed = false;
      const durable_part& durable = node->durable;
      copy.data = durable.data;
      copy.mode = durable.mode;
      copy.update_mark = durable.update_mark;
      // Unflushed data comes out as the old bytes, the new ones or a first part of the new ones.
      // For 5 new bytes the length is random() % 6, so 0 to 5, nothing and everything included.
      if (seed && node->data != durable.data) {
        switch (random() % 3) {
          case 0: break;
          case 1: copy.data = node->data; break;
          default: copy.data = node->data.substr(0, random() % (node->data.size() + 1)); break;
        }
      }
      // Mode and mark are chosen apart from the data, so new bits can stand on old bytes. That is
      // the case a flush before setting the bits guards against.
      if (seed && coin()) copy.mode = node->mode;
      if (seed && coin()) copy.update_mark = node->update_mark;
      // What the cut left is now what the disk holds, so it is the durable part of the copy as
      // well.
      flush_node(copy);
      found = chosen.emplace(node.get(), std::move(copy)).first;
    }
    left.emplace_back(name, found->second);
  }
  return left;
}

// Names whose nodes have the same id get one shared node again, as before the cut. `fs` is not
// emptied first and nothing is recorded as a change; a further cut needs keep_durable_copy() on
// it.
void fake_file_system::restore(fake_file_system& fs,
                               const std::vector<std::pair<std::string, fake_node>>& state) {
  std::map<std::uint64_t, std::shared_ptr<fake_node>> by_id;
  for (const auto& [name, node] : state) {
    auto& shared = by_id[node.id];
    if (!shared) shared = std::make_shared<fake_node>(node);
    fs.nodes_[name] = shared;
    // Keeps new files from getting the identity of a restored one.
    fs.next_id_ = std::max(fs.next_id_, node.id + 1);
  }
}

// The need is ignored: opening does not look at the mode, and access_test() is where a refusal
// comes from.
int fake_file_system::open_for_update(const std::string& name, access_need,
                                      std::unique_ptr<held_file>& out) {
  return hold_file(fs_op::open_for_update, name, out);
}

int fake_file_system::open_for_reading(const std::string& name, std::unique_ptr<held_file>& out) {
  return hold_file(fs_op::open_for_reading, name, out);
}

// Links are refused and not followed, so a caller resolves the name first. On failure `out` is
// left as it was.
int fake_file_system::hold_file(fs_op op, const std::string& name,
                                std::unique_ptr<held_file>& out) {
  const lock guard(*this);
  if (const int err = enter(op, name); err != 0) return err;
  const auto found = node(name);
  if (!found) return ENOENT;
  if (found->type == fake_node::kind::link) return ELOOP;
  if (found->type == fake_node::kind::directory) return EISDIR;
  out = std::make_unique<fake_held_file>(*this, found, name);
  return 0;
}

open_result fake_file_system::open_stream(const std::string& name, stream_mode mode,
                                          const create_options& options) {
  const lock guard(*this);
  if (const int err = enter(fs_op::open_stream, name); err != 0) return {nullptr, err};
  const bool writing = mode == stream_mode::write_text || mode == stream_mode::write_binary;
  auto found = follow(name);
  if (!writing) {
    if (!found) return {nullptr, ENOENT};
    if (found->type == fake_node::kind::directory) return {nullptr, EISDIR};
    return make_stream(name, std::move(found), mode);
  }
  if (options.exclusive && exists(name)) return {nullptr, EEXIST};
  // The permissions count only for a file made here; one that exists keeps its mode and its
  // identity.
  if (!found) {
    add_file(name, {}, options.permissions);
    found = node(name);
  }
  // Channel writes append, so the old bytes must go first. The node stays the same, and others
  // holding it see it emptied.
  found->data.clear();
  return make_stream(name, std::move(found), mode);
}

// The same text on every platform, unlike the system's own messages, so tests can compare it.
std::string fake_file_system::error_text(int error_number) {
  return "error " + std::to_string(error_number);
}

}  // namespace kelvor::testing
