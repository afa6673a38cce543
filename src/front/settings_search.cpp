/*
 * Walks from a starting directory towards the root, looking for a settings file at each level, and
 * reads the first one that counts. Before reading, the directory, any link on the way and the
 * opened file are checked in turn; the first check that fails is reported and ends the search with
 * an empty optional. Finding nothing gives an empty name and no words instead, so callers must
 * tell the two results apart. The words themselves are split and judged by read_settings_words.
 */
#include "front/settings_search.h"

#include <cerrno>
#include <memory>

#include "front/settings_file.h"
#include "platform/file_trust.h"

namespace kelvor {

namespace {

bool is_separator(char c, char separator) noexcept { return c == '/' || c == separator; }

// `directory` and `entry` joined; a root ("/", "C:\") ends in its separator.
std::string joined(const std::string& directory, std::string_view entry, char separator) {
  std::string name = directory;
  if (name.empty() || !is_separator(name.back(), separator)) name += separator;
  name.append(entry);
  return name;
}

// Any kind of entry counts, so ".git" may be a directory or a file. A failed status call counts as
// absent.
bool exists(file_system& fs, const std::string& name) {
  file_status status;
  return fs.status(name, status) == 0;
}

// The result is false in each case, so that a check can report and refuse in one return statement.
bool refused(text_sink& err, const std::string& name, std::string_view why) {
  err.write("Settings file " + name + " not read: " + std::string(why) + " (use --settings=" +
            name + " to read it all the same, or --no-settings)\n");
  return false;
}

bool trusted(text_sink& err, const std::string& name, const file_status& status, bool directory) {
  switch (trust_of(status, directory)) {
    case file_trust::trusted: return true;
    case file_trust::other_owner:
      return refused(err, name,
                     directory ? "its directory belongs to another user"
                               : "it belongs to another user");
    case file_trust::others_may_write:
      return refused(err, name,
                     directory ? "users other than its owner may write to its directory"
                               : "users other than its owner may write it");
  }
  // Reached only by a value outside the cases above, which is refused without a message.
  return false;
}

bool cannot_read(text_sink& err, file_system& fs, const std::string& name, int error) {
  err.write("Cannot read settings file " + name + ": " + fs.error_text(error) + "\n");
  return false;
}

// The words of the file `name` found in `directory`, read from the very
// file that was checked.
std::optional<std::vector<std::string>> read_found(const std::string& directory,
                                                   const std::string& name, file_system& fs,
                                                   text_sink& err) {
  file_status place;
  // The directory is judged before the file is opened. A failure here is reported under the file's
  // name, not the directory's.
  if (const int e = fs.status(directory, place); e != 0) {
    cannot_read(err, fs, name, e);
    return std::nullopt;
  }
  if (!trusted(err, name, place, true)) return std::nullopt;
  std::string target;
  std::optional<std::uint32_t> lender;
  if (const int e = fs.follow_link(name, target, lender); e != 0) {
    cannot_read(err, fs, name, e);
    return std::nullopt;
  }
  std::unique_ptr<held_file> held;
  const int opened = fs.open_for_reading(target, held);
  file_status status;
  // The status comes from the open file, not from its name, so the checks below and the reading
  // concern the same file even if the name is given to another one meanwhile. It is asked for only
  // when the opening succeeded; if it fails, EIO is reported.
  if (opened != 0 || held->status(status) != 0) {
    cannot_read(err, fs, name, opened != 0 ? opened : EIO);
    return std::nullopt;
  }
  if (!status.regular) {
    err.write("Cannot read settings file " + name + ": no regular file\n");
    return std::nullopt;
  }
  // When a lender is set, the file must belong to that same user; otherwise it is refused even if
  // its own owner and mode would pass.
  if (lender && status.owner != *lender) {
    refused(err, name, "it is reached through another user's link");
    return std::nullopt;
  }
  if (!trusted(err, name, status, false)) return std::nullopt;
  open_result stream = held->read_stream(stream_mode::read_binary);
  if (!stream.stream) {
    cannot_read(err, fs, name, stream.error);
    return std::nullopt;
  }
  return read_settings_words(*stream.stream, name, fs, err);
}

}  // namespace

// Works on the text alone, without asking the file system. A true result always leaves the name
// shorter, so a loop over it ends; on false the name is unchanged.
bool to_parent_directory(std::string& directory, char separator) {
  std::size_t end = directory.size();
  while (end > 1 && is_separator(directory[end - 1], separator)) --end;  // trailing ones
  std::size_t cut = end;
  while (cut > 0 && !is_separator(directory[cut - 1], separator)) --cut;
  // For "/" both cut and end are 1; for "C:\" the trailing separator is skipped and cut reaches 0.
  if (cut == 0 || cut == end) return false;  // no separator left, or a root
  // Keep the root's own separator ("/", "C:\"), drop any other.
  const std::size_t kept = cut - 1;
  // "/a/b" has cut 3 and kept 2 and becomes "/a"; "/a" has kept 0 and keeps its separator as "/";
  // "C:\a" has kept 2 after a colon and becomes "C:\". A separator that follows another one is
  // kept as well.
  const bool root = kept == 0 || (kept == 2 && directory[1] == ':') ||
                    (kept > 0 && is_separator(directory[kept - 1], separator));
  directory.resize(root ? cut : kept);
  return true;
}

std::optional<found_settings> find_settings(const std::string& start, file_system& fs,
                                            text_sink& err) {
  const char separator = fs.path_separator();
  std::string directory = start;
  for (;;) {
    const std::string name = joined(directory, found_settings_name, separator);
    file_status status;
    // Only a file is settings: a directory of that name (another tool's)
    // is passed over as none.
    file_status place;
    // A file that left_by_another_user picks out is passed over and the search goes on upwards. If
    // the directory's status cannot be had, the file is not passed over, and read_found asks again
    // and reports the failure.
    if (fs.status(name, status) == 0 && status.regular &&
        !(fs.status(directory, place) == 0 && left_by_another_user(status, place))) {
      auto words = read_found(directory, name, fs, err);
      if (!words) return std::nullopt;
      return found_settings{name, std::move(*words)};
    }
    // Tested after the settings file, so one beside ".git" is still found before the search stops.
    if (exists(fs, joined(directory, ".git", separator))) break;
    if (!to_parent_directory(directory, separator)) break;
  }
  return found_settings{};
}

}  // namespace kelvor
