#include "batch/file_loop.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "batch/update_batch.h"
#include "platform/interrupt.h"
#include "run/exit_status.h"
#include "run/file_settings.h"
#include "run/messages.h"
#include "run/stranded_files.h"
#include "run/thread_budget.h"
#include "update/update_file.h"

namespace kelvor {

namespace {

bool is_bare_hook_option(const std::string& argument) {
  return argument == "-r" || argument == "-R";
}

}  // namespace

int run_file_loop(std::span<const std::string> arguments, const run_settings& parsed,
                  console& con, file_system& fs, run_tally* tally) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.starts_with('-')) {
      // The command of a bare -r is its own argument and no file.
      if (is_bare_hook_option(argument) && i + 1 < arguments.size() &&
          !arguments[i + 1].starts_with('-')) {
        ++i;
      }
      continue;
    }
    files.push_back(argument);
  }
  return update_listed_files(files, parsed, con, fs, nullptr, tally);
}

namespace {

// Takes the files as the walk finds them, in batches or one by one.
class update_visitor final : public tree_visitor {
 public:
  update_visitor(const run_settings& parsed, console& con, file_system& fs, bool batched,
                 const walk_rules* walk, run_tally* tally)
      : parsed_(parsed),
        con_(con),
        fs_(fs),
        threads_(parsed.jobs),
        context_{con, fs, status_, threads_},
        batched_(batched),
        walk_(walk),
        tally_(tally) {
    if (batched_) batch_.emplace(con, fs, status_, threads_, tally_);
  }

  // A file of the tree whose only copy is its marked backup is no file the
  // walk meets: it is told, in its place, and fails the run.
  bool directory(const std::string& path, std::string_view relative,
                 std::span<const directory_entry> entries) override {
    if (walk_ == nullptr) return true;
    for (const stranded_file& stranded : find_stranded_files(fs_, path, relative, entries, *walk_)) {
      if (batch_) batch_->finish();
      status_.error_number(ENOENT);
      say_unfinished(con_.err, "Cannot update file ", stranded.name, stranded.backup);
      if (parsed_.names_recovery) say_recovery_hint(con_.err, stranded.backup, stranded.name);
      if (tally_) tally_->count(file_outcome::failed);
    }
    return !interrupt_pending();
  }

  bool file(const std::string& path) override {
    if (interrupt_pending()) return false;
    if (batch_) {
      batch_->update(path, working_settings(parsed_));
    } else {
      // A change the pre-scan made for the last file never reaches this one.
      run_settings working = working_settings(parsed_);
      const file_outcome outcome = update_file(path, working, context_);
      if (tally_) tally_->count(outcome);
    }
    return !interrupt_pending();
  }

  bool unreadable(const std::string& path, int error_number) override {
    // Reported in its place: after the files before it, which the batch holds.
    // The same batch goes on, so the backups it knows as kept (-k) stay known.
    if (batch_) batch_->finish();
    say_unreadable(con_.err, fs_, path, error_number);
    status_.error_number(error_number);
    return !interrupt_pending();
  }

  int finish() {
    if (batch_) batch_->finish();
    return run_exit_status(status_.value());
  }

 private:
  const run_settings& parsed_;
  console& con_;
  file_system& fs_;
  exit_status status_;
  // The run's threads, decided here once for every file.
  const thread_budget threads_;
  update_context context_;
  bool batched_;
  const walk_rules* walk_;
  run_tally* tally_;
  std::optional<update_batch> batch_;
};

}  // namespace

int update_listed_files(std::span<const std::string> files, const run_settings& parsed,
                        console& con, file_system& fs, const walk_rules* walk,
                        run_tally* tally) {
  // Many files are flushed together, also when their backups are kept; one
  // file (the hook) and a platform that flushes each file on its own go file
  // by file. A tree to walk counts as many.
  const auto is_tree = [&](const std::string& name) {
    file_status status;
    return fs.status(name, status) == 0 && !status.regular;
  };
  const bool many = files.size() > 1 || (walk != nullptr && std::ranges::any_of(files, is_tree));
  const bool batched = many && fs.files_per_flush() > 1;
  update_visitor visitor(parsed, con, fs, batched, walk, tally);
  visit_arguments(files, fs, walk, visitor);
  return visitor.finish();
}

}  // namespace kelvor
