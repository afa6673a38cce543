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
  std::string named;     // what its entries are named from: path, or "" for "." itself
  std::string relative;  // from the starting directory, parts joined by '/'
  std::unique_ptr<held_directory> directory;  // its subdirectories are opened through it
};

bool hidden(std::string_view name) { return name.starts_with('.'); }

// An exclude pattern as the walk applies it.
struct exclude_rule {
  std::string pattern;
  bool by_path = false;           // against the path from the starting directory
  bool directories_only = false;  // it ended in '/'
};

exclude_rule exclude_rule_of(std::string_view given, char separator) {
  std::string pattern(given);
  if (separator != '/') std::ranges::replace(pattern, separator, '/');
  exclude_rule rule;
  while (pattern.size() > 1 && pattern.back() == '/') {
    pattern.pop_back();
    rule.directories_only = true;
  }
  std::string_view rest = pattern;
  for (;;) {
    if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with('/')) {
      rest.remove_prefix(1);
    } else {
      break;
    }
    rule.by_path = true;
  }
  rule.by_path = rule.by_path || rest.find('/') != std::string_view::npos;
  rule.pattern = rest;
  return rule;
}

bool excluded(const std::vector<exclude_rule>& rules, std::string_view name,
              std::string_view relative, bool is_directory, bool fold_case) noexcept {
  return std::ranges::any_of(rules, [&](const exclude_rule& rule) {
    if (rule.directories_only && !is_directory) return false;
    return rule.by_path ? path_matches(rule.pattern, relative, fold_case)
                        : name_matches(rule.pattern, name, fold_case);
  });
}

// The walk of "." names its files without "./".
std::string named_from(const std::string& root) {
  if (root == "." || (root.size() == 2 && root[0] == '.' && is_path_separator(root[1]))) {
    return {};
  }
  return root;
}

std::string relative_path(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty()) path += '/';
  path += name;
  return path;
}

// Reads and sorts one directory and pushes it; false when the visitor
// ends the walk. A directory that cannot be read, or held, is reported and
// passed over.
// A subdirectory (`parent` not null) is opened through its parent: listed
// as a directory, it must be one still, and a link put in its place or
// above it since is not followed.
bool enter(file_system& fs, std::string path, std::string named, std::string relative,
           held_directory* parent, const std::string& name, std::vector<level>& levels,
           tree_visitor& visitor, int& error) {
  level next{std::move(path), {}, 0, std::move(named), std::move(relative), nullptr};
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
  if (!visitor.directory(next.named, next.relative, next.entries)) return false;
  levels.push_back(std::move(next));
  return true;
}

}  // namespace

bool walk_includes(const walk_rules& rules, std::string_view name, bool fold_case) noexcept {
  if (rules.includes.empty()) return name_matches(default_include, name, fold_case);
  std::vector<bool>* matched = rules.includes_matched;
  if (matched != nullptr && matched->size() != rules.includes.size()) matched = nullptr;
  bool included = false;
  for (std::size_t i = 0; i < rules.includes.size(); ++i) {
    if (!name_matches(rules.includes[i], name, fold_case)) continue;
    included = true;
    if (matched == nullptr) break;
    (*matched)[i] = true;
  }
  return included;
}

namespace {

std::vector<exclude_rule> excludes_of(const walk_rules& rules, char separator) {
  std::vector<exclude_rule> excludes;
  for (const std::string& pattern : rules.excludes) {
    excludes.push_back(exclude_rule_of(pattern, separator));
  }
  return excludes;
}

// Whether the walk takes the file `name` of the directory at `relative`.
bool takes_file(const walk_rules& rules, const std::vector<exclude_rule>& excludes,
                const std::string& relative, std::string_view name, bool fold_case) {
  return rules.take_files && walk_includes(rules, name, fold_case) &&
         !excluded(excludes, name, relative_path(relative, name), false, fold_case);
}

}  // namespace

bool walk_takes(const walk_rules& rules, std::string_view relative, std::string_view name,
                bool fold_case, char separator) {
  return takes_file(rules, excludes_of(rules, separator), std::string(relative), name, fold_case);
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
  const std::vector<exclude_rule> excludes = excludes_of(rules, separator);
  std::vector<level> levels;
  int error = 0;
  if (!enter(fs, root, named_from(root), {}, nullptr, {}, levels, visitor, error)) {
    return walk_end::stopped;
  }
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
      std::string relative = relative_path(top.relative, entry.name);
      if (excluded(excludes, entry.name, relative, true, fold_case)) continue;
      // Below the start a directory is listed by the name its files get.
      std::string path = joined_path(top.named, entry.name, separator);
      std::string named = path;
      if (!enter(fs, std::move(path), std::move(named), std::move(relative), top.directory.get(),
                 entry.name, levels, visitor, error)) {
        return walk_end::stopped;
      }
    } else if (entry.kind == entry_kind::regular &&
               takes_file(rules, excludes, top.relative, entry.name, fold_case)) {
      if (!visitor.file(joined_path(top.named, entry.name, separator))) return walk_end::stopped;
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
    // A name whose status cannot be read is not walked but goes to file(), as a regular file does.
    const bool maybe_directory = rules != nullptr && fs.status(argument, status) == 0 &&
                                 !status.regular;
    if (maybe_directory) {
      const walk_end end = walk_tree(fs, argument, *rules, visitor);
      if (end == walk_end::stopped) return;
      // A root that is neither a regular file nor a directory comes back as not_a_directory and
      // falls through to file().
      if (end == walk_end::done) continue;
    }
    if (!visitor.file(argument)) return;
  }
}

}  // namespace kelvor
