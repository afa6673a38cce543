// Steps still go by name, as Windows has no calls relative to a directory
// handle; what makes them exact is the claim. Every run of the tool claims
// a file before it renames or deletes it, and a new file from its creation
// until it is complete, so no run touches a file that another is updating
// or a backup that another still needs. With each step the held file
// checks that the name still leads to the file it holds (for the rename:
// that what arrived is it), so a name that changed since the claim stops
// the update (busy) instead of moving, deleting or reading another file.
// Renames never replace, but for the roll-back and the put-back over the
// run's own new file.
#include "platform/windows/held_file_windows.h"

#include <windows.h>

#include <cerrno>
#include <new>
#include <vector>

#include "platform/successor_bits.h"
#include "platform/windows/by_name_windows.h"
#include "platform/windows/directory_search_windows.h"
#include "platform/windows/file_claim_windows.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_info.h"
#include "platform/windows/win32_file_stream.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/wide_names.h"

namespace kelvor::windows {

namespace {

// Others may read, write, rename and delete meanwhile: the claim, not the
// share mode, keeps other runs away, and a share mode that refused a
// rename or a deletion would refuse the tool's own by name too.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int result_of(BOOL ok) { return ok ? 0 : last_error_number(); }

// Gives `name` the read-only attribute or takes it away, only while the
// name leads to the file `expected` (busy_error otherwise); `changed`
// tells whether the attribute was other than asked, and now is as asked.
int set_read_only(const std::string& name, const file_identity& expected, bool on,
                  bool& changed) {
  changed = false;
  const wide_path path(name);
  if (path.error() != 0) return path.error();
  const handle_owner file(windows::system_calls.create_file(
      path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error_number();
  if (identity_of(file.get()) != expected) return busy_error;
  FILE_BASIC_INFO info{};
  if (!windows::system_calls.get_file_information_by_handle_ex(file.get(), FileBasicInfo, &info,
                                                               sizeof info)) {
    return last_error_number();
  }
  if (((info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) == on) return 0;
  DWORD attributes = info.FileAttributes ^ static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFO set{};  // times of 0 are left as they are
  set.FileAttributes = attributes;
  if (!windows::system_calls.set_file_information_by_handle(file.get(), FileBasicInfo, &set,
                                                            sizeof set)) {
    return last_error_number();
  }
  changed = true;
  return 0;
}

class win32_held_file final : public held_file {
 public:
  // Room for the backup name, so that the rename does not allocate.
  win32_held_file(file_system& fs, const std::string& name) : fs_(fs) {
    name_.reserve(name.size() + 8);
    name_ = name;
  }

  // Takes the handle of the open that found the file.
  void hold(HANDLE handle) noexcept {
    handle_.reset(handle);
    identity_ = identity_of(handle);
  }

  int status(file_status& out) override { return status_of(handle_.get(), name_, out); }

  int claim() override {
    if (const int err = claim_file(handle_.get()); err != 0) return err;
    if (!leads_here(name_)) {
      release_claim(handle_.get());
      return busy_error;
    }
    return 0;
  }

  int set_update_mark(bool) override { return EINVAL; }
  // No mark is kept: a stale backup is distinguished from a killed run's only copy
  // by its siblings, a half-written one being read-only here. A sibling
  // made read-only on purpose keeps the backup too, which loses nothing.
  update_mark mark() override { return update_mark::cannot_tell; }

  int access_test(access_need need) override { return windows::access_test(name_, need); }

  // A name swapped since the claim is found at `to` afterwards, and goes
  // back.
  int rename_to(const std::string& to) override {
    if (const int err = rename_file(name_, to); err != 0) return err;
    if (!leads_here(to)) {
      (void)rename_file(to, name_);
      return busy_error;
    }
    name_ = to;
    return 0;
  }

  // Over the run's own new file in a roll-back, or over a killed run's in a
  // recovery. Where the held name cannot be looked at, that is the
  // failure, not another file there: the roll-back then deletes its new
  // file rather than leave a partial one beside the old contents.
  int replace(const std::string& to) override {
    if (const int err = check_leads_here(name_); err != 0) return err;
    int err = replace_file(name_, to);
    // Windows refuses to replace a read-only file, and a half-written file
    // keeps the attribute until here, so that a kill before finds it half
    // written, never whole, beside its backup. The file there loses the
    // attribute only for the rename, and gets it back when that fails.
    file_identity there;
    bool cleared = false;
    if (err == EACCES && identity_at(to, there) == 0 &&
        set_read_only(to, there, false, cleared) == 0 && cleared) {
      err = replace_file(name_, to);
      if (err != 0) (void)set_read_only(to, there, true, cleared);
    }
    if (err != 0) return err;
    name_ = to;
    return 0;
  }

  // The handle goes with the name: a file still open is only marked for
  // deletion, and its name would stand in the way of the next run until
  // the last handle is closed.
  int remove() override {
    if (!leads_here(name_)) return busy_error;
    if (const int err = remove_file(name_); err != 0) return err;
    handle_.reset();
    return 0;
  }

  int remove_successor(const std::string& name) override {
    if (successor_ == file_identity{} || identity_of(name) != successor_) return busy_error;
    return remove_file(name);
  }

  open_result read_stream(stream_mode mode) override {
    const wide_path path(name_);
    if (path.error() != 0) return {nullptr, path.error()};
    handle_owner file(windows::system_calls.create_file(
        path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return {nullptr, last_error_number()};
    if (identity_of(file.get()) != identity_) return {nullptr, busy_error};
    try {
      // The stream owns the handle from here on.
      return {make_handle_stream(file.release(), mode), 0};
    } catch (const std::bad_alloc&) {
      return {nullptr, ENOMEM};
    }
  }

  int open_neighbour(const std::string& name, access_need need,
                     std::unique_ptr<held_file>& out) override {
    return fs_.open_for_update(name, need, out);
  }

  open_result create_successor(const std::string& name, stream_mode mode,
                               const successor_request& request) override {
    // Only the write permission has a meaning here, and the old file had it.
    const std::uint32_t permissions =
        successor_bits(request.replaced.mode, ownership_carried::both, false);
    if (!request.preserve_stamps) {
      return open_successor_stream(name, mode, permissions, nullptr, nullptr, successor_);
    }
    const FILETIME access_time = to_filetime(request.replaced.access_time);
    const FILETIME write_time = to_filetime(request.replaced.modification_time);
    return open_successor_stream(name, mode, permissions, &access_time, &write_time, successor_);
  }

  // Successors are not compared here (compares_contents is false).
  bool successor_unchanged() override { return false; }

  int directory_names(std::vector<std::string>& out) override {
    const std::string directory = directory_part(name_);
    try {
      std::vector<std::string> entries;
      native_directory_search().find_matches(directory + "*", entries);
      for (const auto& entry : entries) {
        if (entry != "." && entry != "..") out.push_back(directory + entry);
      }
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }

  int neighbour_status(const std::string& name, file_status& out) override {
    return fs_.status(name, out);
  }

  // NTFS journals directory changes itself.
  int sync_directory() override { return 0; }

  // A flush needs a handle that may write; the held one only reads, so
  // that a read-only file can be held and claimed too.
  int sync_contents() override {
    const wide_path path(name_);
    if (path.error() != 0) return path.error();
    const handle_owner file(windows::system_calls.create_file(path.c_str(), GENERIC_WRITE,
                                                              share_all, nullptr, OPEN_EXISTING,
                                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error_number();
    if (identity_of(file.get()) != identity_) return busy_error;
    return result_of(windows::system_calls.flush_file_buffers(file.get()));
  }

  void end_claims() override {
    if (handle_.valid()) release_claim(handle_.get());
  }

 private:
  bool leads_here(const std::string& name) const {
    return identity_ != file_identity{} && identity_of(name) == identity_;
  }

  // 0 when `name` leads to the held file, busy_error when it leads to
  // another or to none, or the error that kept it from being looked at.
  int check_leads_here(const std::string& name) const {
    if (identity_ == file_identity{}) return busy_error;
    file_identity there;
    const int err = identity_at(name, there);
    if (err == ENOENT) return busy_error;
    if (err != 0) return err;
    return there == identity_ ? 0 : busy_error;
  }

  file_system& fs_;
  std::string name_;
  handle_owner handle_;
  file_identity identity_;    // of the file held, whatever its name
  file_identity successor_;  // of the last new file created
};

}  // namespace

int open_held_file(file_system& fs, const std::string& name, std::unique_ptr<held_file>& out) {
  const wide_path path(name);
  if (path.error() != 0) return path.error();
  const DWORD attributes = windows::system_calls.get_file_attributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_number();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  std::unique_ptr<win32_held_file> held;
  try {
    held = std::make_unique<win32_held_file>(fs, name);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  // Reading is all a claim needs, and a read-only file can be opened so.
  const HANDLE handle =
      windows::system_calls.create_file(path.c_str(), GENERIC_READ, share_all, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error_number();
  held->hold(handle);
  out = std::move(held);
  return 0;
}

}  // namespace kelvor::windows
