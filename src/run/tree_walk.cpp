#include "run/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "run/messages.h"
#include "run/name_pattern.h"

namespace kelvor {

namespace {

constexpr std::string_view default_include = "*.vyk";

struct level {
  std::string path;
  std::vector<directory_entry> entries;
  std::size_t next = 0;
  std::unique_ptr<held_directory> directory;  // its subdirectories are opened through it
};

bool hidden(std::string_view name) { return name.starts_with('.'); }

// Reads and sorts one directory and pushes it; false when the visitor
// ends the walk. A directory that cannot be read, or held, is reported and
// passed over.
// A subdirectory (`parent` not null) is opened through its parent: listed
// as a directory, it must be one still, and a link put in its place or
// above it since is not followed.
bool enter(file_system& fs, std::string path, held_directory* parent, const std::string& name,
           std::vector<level>& levels, tree_visitor& visitor, int& error) {
  level next{std::move(path), {}, 0, nullptr};
  try {
    error = parent == nullptr ? fs.open_directory(next.path, true, next.directory)
                              : parent->open_subdirectory(name, next.path, next.directory);
    if (error == 0) error = next.directory->list(next.entries);
    if (error == 0) {
      std::sort(next.entries.begin(), next.entries.end(),
                [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
      levels.reserve(levels.size() + 1);
    }
  } catch (const std::bad_alloc&) {
    next.entries = {};
    error = ENOMEM;
  }
  if (error != 0) {
    // The starting point is no directory: the caller takes it as a file.
    if (error == ENOTDIR && levels.empty()) return true;
    return visitor.unreadable(next.path, error);
  }
  if (!visitor.directory(next.path, next.entries)) return false;
  levels.push_back(std::move(next));
  return true;
}

}  // namespace

bool walk_takes(const walk_rules& rules, std::string_view name, bool fold_case) noexcept {
  const auto matches = [&](const std::string& pattern) {
    return name_matches(pattern, name, fold_case);
  };
  const bool included = rules.includes.empty() ? name_matches(default_include, name, fold_case)
                                               : std::ranges::any_of(rules.includes, matches);
  return included && std::ranges::none_of(rules.excludes, matches);
}

std::string joined_path(const std::string& directory, std::string_view name, char separator) {
  std::string path = directory;
  if (!path.empty() && !is_path_separator(path.back())) path += separator;
  path += name;
  return path;
}

walk_end walk_tree(file_system& fs, const std::string& root, const walk_rules& rules,
                   tree_visitor& visitor) {
  const bool fold_case = fs.names_fold_case();
  const char separator = fs.path_separator();
  std::vector<level> levels;
  int error = 0;
  if (!enter(fs, root, nullptr, {}, levels, visitor, error)) return walk_end::stopped;
  if (error == ENOTDIR) return walk_end::not_a_directory;
  while (!levels.empty()) {
    level& top = levels.back();
    if (top.next == top.entries.size()) {
      levels.pop_back();
      continue;
    }
    const directory_entry& entry = top.entries[top.next++];
    if (entry.kind == entry_kind::directory) {
      if (!rules.descend || hidden(entry.name)) continue;
      if (!enter(fs, joined_path(top.path, entry.name, separator), top.directory.get(), entry.name,
                 levels, visitor, error)) {
        return walk_end::stopped;
      }
    } else if (entry.kind == entry_kind::regular && walk_takes(rules, entry.name, fold_case)) {
      if (!visitor.file(joined_path(top.path, entry.name, separator))) return walk_end::stopped;
    }
  }
  return walk_end::done;
}

void say_unreadable(text_sink& err, file_system& fs, const std::string& path, int error_number) {
  say(err, {"Cannot read directory ", path, ": ", error_text(fs, error_number), "\n"});
}

void visit_arguments(std::span<const std::string> arguments, file_system& fs,
                     const walk_rules* rules, tree_visitor& visitor) {
  for (const std::string& argument : arguments) {
    file_status status;
    const bool maybe_directory = rules != nullptr && fs.status(argument, status) == 0 &&
                                 !status.regular;
    if (maybe_directory) {
      const walk_end end = walk_tree(fs, argument, *rules, visitor);
      if (end == walk_end::stopped) return;
      if (end == walk_end::done) continue;
    }
    if (!visitor.file(argument)) return;
  }
}

}  // namespace kelvor
