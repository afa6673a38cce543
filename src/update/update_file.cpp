#include "update/update_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "settings/hook_presets.h"
#include "platform/interrupt.h"
#include "reformat/format_stream.h"
#include "reformat/threaded_format.h"
#include "run/change_finder.h"
#include "run/conversion_threads.h"
#include "run/backup_name.h"
#include "update/file_streams.h"
#include "run/long_file_rule.h"
#include "run/messages.h"
#include "run/reformat_settings_of.h"

namespace kelvor {

namespace {

constexpr int no_such_file = ENOENT;  // 2 on every platform the tool runs on
constexpr int file_exists = EEXIST;   // 17: a backup kept on purpose
constexpr int permission_denied = EACCES;  // 13

// Takes the blocks of changed lines that a comparison finds, and forgets them.
class no_blocks final : public block_sink {
 public:
  int add(const line_block&) override { return 0; }
};

// A file with no permission bits at all is what a killed run leaves half
// written beside its backup.
bool half_written(const file_status& status) { return status.regular && status.mode == 0; }

}  // namespace

// One update, as a sequence of steps. The steps up to the rename stop at
// their first failure and leave the file untouched. From the rename on,
// every failure sets `failed_`, later steps that need what failed are
// passed over, and the update ends in the roll-back.
//
// The file is held open from its access test to the end of the update and
// claimed, so no other run updates it or takes its backup meanwhile.
class file_update {
 public:
  file_update(const std::string& given_name, run_settings& working, update_context& context,
              bool deferred = false)
      : given_name_(given_name),
        working_(working),
        context_(context),
        streams_(context.fs, context.con.err),
        deferred_(deferred) {}

  void run() {
    if (locate() && prepare()) (void)proceed();
  }

  // The status query, the regular-file check and the names: nothing is
  // opened yet. False when the update has ended.
  bool locate() {
    if (const int err = fs().status(given_name_, recorded_); err != 0) {
      return cannot_find(err);
    }
    if (!recorded_.regular) return false;  // a directory, for instance: no message
    if (const int err = fs().follow_link(given_name_, name_, lender_); err != 0) {
      return cannot_find(err);
    }
    backup_ = backup_name(name_);
    return true;
  }

  // The steps before the rename: the open, the claim, the stale backup, an
  // unchanged file left as it is, and the update mark. True when the rename
  // is to come; then the mark is set, and (not deferred) on stable storage.
  bool prepare() {
    if (!check_file() || !remove_stale_backup()) return false;
    if (already_converted()) {
      say_updating();
      context_.status.file_renamed(false);
      outcome_ = file_outcome::unchanged;
      return false;
    }
    return set_mark();
  }

  // The rest of the update, or (deferred) up to the flush of its new file:
  // true when that flush is still to come. Deferred, the batch has put the
  // marks of its files on stable storage first.
  bool proceed() {
    if (!rename_to_backup()) return false;
    try {
      convert_renamed();
    } catch (const std::bad_alloc&) {
      // Whatever could not be had, the old file goes back.
      input_.reset();
      output_.reset();
      failed_ = true;
    }
    // The point of no return is behind convert_renamed: a signal from here
    // on leaves the converted file in place and only ends the run.
    if (!failed_ && unchanged_ && put_back()) {
      context_.status.file_renamed(false);
      outcome_ = file_outcome::unchanged;
      return false;
    }
    if (!failed_ && deferred_) return true;
    conclude();
    return false;
  }

  // The mark could not be made durable: the update does not begin.
  void refuse(int err) {
    (void)held_->set_update_mark(false);
    marked_ = false;
    (void)cannot_update(err);
  }

  // The deferred new file's times, ACL and bits.
  void complete() {
    if (held_->complete_successor() != 0) fail_write();
  }

  // A flush of the new file failed: today's failed sync, or failed
  // directory sync.
  void fail_write() {
    if (!interrupt_pending()) say(err_sink(), {"Error writing file ", name_, "\n"});
    failed_ = true;
  }
  void fail_close(int err) {
    if (!interrupt_pending()) {
      say(err_sink(), {"Error closing file ", name_, ": ", error_text(err), "\n"});
    }
    failed_ = true;
  }
  void fail() { failed_ = true; }

  // The outcome: the status, then the roll-back or the end of the backup.
  void conclude() {
    context_.status.file_renamed(failed_);
    outcome_ = failed_ ? file_outcome::failed : file_outcome::changed;
    if (failed_) {
      roll_back();
    } else {
      finish();
    }
  }

  held_file& held() { return *held_; }
  std::unique_ptr<held_file> release_held() { return std::move(held_); }
  const std::string& name() const { return name_; }
  const std::string& backup() const { return backup_; }
  const file_status& recorded() const { return recorded_; }
  bool failed() const { return failed_; }
  bool renamed() const { return renamed_; }
  file_outcome outcome() const { return outcome_; }

 private:
  // The open that holds the file, its claim and the access test. The
  // status kept is the held file's own.
  bool check_file() {
    if (const int err = fs().open_for_update(name_, access_need::read_write, held_); err != 0) {
      cannot_update(err);
      // Anyone but the superuser is refused a file without bits at the
      // open: only the names tell that a killed run stranded it.
      file_status backup;
      if (err == permission_denied && fs().left_half_written(recorded_) &&
          fs().status(backup_, backup) == 0 && backup.regular) {
        say_recovery_hint();
      }
      return false;
    }
    if (const int err = held_->status(recorded_); err != 0) return cannot_find(err);
    // Checked on the file opened, so that no file swapped in after the
    // look at the link passes: a link lends no rights.
    if (lender_ && recorded_.owner != *lender_) return cannot_find(permission_denied);
    if (const int err = held_->claim(); err != 0) return cannot_update(err);
    if (!recorded_.regular) return false;  // swapped for something else since the query
    if (const int err = held_->access_test(access_need::read_write); err != 0) {
      // No bits at all: half written by a killed run, or by a live one that
      // has just created it and holds its backup, or that has just found
      // it unchanged and put its old file back over it.
      const bool half = half_written(recorded_);
      if (half && (backup_held_elsewhere() || replaced_since_open())) {
        return cannot_update(busy_error);
      }
      if (!half || !backup_beside()) return cannot_update(err);
      // Stranded beside its backup by a killed run: the refusal says where
      // the old contents are, and (long options) how to put them back.
      cannot_update_unfinished(err);
      say_recovery_hint();
      return false;
    }
    return true;
  }

  // The name no longer leads to the held file: another run has moved it.
  // Asked through the held directory, a link not followed.
  bool replaced_since_open() {
    file_status now;
    return held_->neighbour_status(name_, now) != 0 || now.identity != recorded_.identity;
  }

  bool backup_beside() {
    file_status backup;
    return held_->neighbour_status(backup_, backup) == 0 && backup.regular;
  }

  // In a run with long options, how to put a stranded file's old contents back.
  void say_recovery_hint() {
    if (!working_.names_recovery) return;
    say(err_sink(), {"Its old contents wait in ", backup_, ": kelvor --recover ", name_,
                     " puts them back\n"});
  }

  bool cannot_update_unfinished(int err) {
    outcome_ = file_outcome::failed;
    context_.status.error_number(err);
    say(err_sink(), {"Cannot update file ", name_, ": ", unfinished_update_text, backup_, "\n"});
    return false;
  }

  bool backup_held_elsewhere() {
    std::unique_ptr<held_file> backup;
    return held_->open_neighbour(backup_, access_need::write, backup) == 0 &&
           backup->claim() == busy_error;
  }

  bool cannot_find(int err) {
    outcome_ = file_outcome::failed;
    context_.status.error_number(err);
    say(err_sink(), {"Cannot find file ", given_name_, ": ", error_text(err), "\n"});
    return false;
  }

  bool cannot_update(int err) {
    outcome_ = file_outcome::failed;
    context_.status.error_number(err);
    say(err_sink(), {"Cannot update file ", name_, ": ", error_text(err), "\n"});
    return false;
  }

  // A stale backup is deleted only when it can be written and no one needs
  // it: not while another run holds it (busy), not when this run kept it,
  // and not when it is the only whole copy that a killed run left (its mark
  // tells, or a sibling left half written). A read-only one stops the
  // update (error 13).
  bool remove_stale_backup() {
    std::unique_ptr<held_file> stale;
    int err = held_->open_neighbour(backup_, access_need::write, stale);
    if (err == no_such_file) return true;
    if (err == 0) err = stale->claim();
    // Without a descriptor to spare nothing is known of the backup, not
    // even whether there is one: the update cannot begin. The look costs
    // as many descriptors as the new file will, so the update that passes
    // it does not run short after the rename.
    if (err == busy_error || err == EMFILE || err == ENFILE) return cannot_update(err);
    if (err == 0) err = check_unneeded(*stale);
    if (err == 0) err = held_->sync_contents();  // it may be a -k run's unflushed output
    if (err == 0) err = stale->remove();
    if (err == 0 || err == no_such_file) return true;
    outcome_ = file_outcome::failed;
    context_.status.error_number(err);
    say(err_sink(), {"Error deleting old file ", backup_, ": ", error_text(err), "\n"});
    return false;
  }

  int check_unneeded(held_file& stale) {
    file_status status;
    if (const int err = stale.status(status); err != 0) return err;
    const auto& kept = context_.kept_backups;
    const bool known = status.identity != file_identity{};  // zero: the platform cannot tell
    if (known && std::find(kept.begin(), kept.end(), status.identity) != kept.end()) {
      return file_exists;
    }
    const update_mark mark = stale.mark();
    if (mark == update_mark::present) return file_exists;  // a killed run's only whole copy
    if (const int err = stale.access_test(access_need::write); err != 0) return err;
    // Where marks are kept, an unmarked backup is no killed run's: the
    // directory need not be searched (a second -k run over many files).
    return mark == update_mark::absent ? 0 : check_no_half_written_sibling();
  }

  // Siblings are the names that share this backup name (a.vyk, a.txt, a).
  int check_no_half_written_sibling() {
    std::vector<std::string> names;
    if (const int err = held_->directory_names(names); err != 0) return err;
    for (const std::string& sibling : names) {
      if (sibling == name_ || sibling == backup_ || backup_name(sibling) != backup_) continue;
      file_status status;
      const int err = held_->neighbour_status(sibling, status);
      if (err == no_such_file) continue;  // gone meanwhile
      if (err != 0) return err;           // cannot tell: the backup stays
      // The platform's own sign: on Windows, where no mark is kept, a new
      // file is read-only until it is whole.
      if (fs().left_half_written(status)) return file_exists;
    }
    return 0;
  }

  // A file already in the layout is left as it is, before anything is
  // renamed: it is converted from the held file with the settings the
  // update would use and compared, as the conversion goes, with a second
  // read of it. Anything that fails here is left to the update itself,
  // which meets it again and says so. A larger file is compared as its
  // new file is written (successor_unchanged) and put back.
  bool already_converted() {
    if (working_.keep_originals || recorded_.size > compared_first_size ||
        !held_->compares_contents()) {
      return false;
    }
    try {
      run_settings settings = working_;
      if (counts_lines_first(settings.hook_command)) {
        apply_hook_presets(settings);
        open_result counted = held_->read_stream(stream_mode::read_text);
        bool is_long = false;
        if (!counted.stream || count_for_long_file(*counted.stream, settings, is_long) != 0 ||
            counted.stream->error()) {
          return false;
        }
        if (is_long) use_long_file_settings(settings);
        // The same bytes, claimed: the update need not count them again.
        working_ = settings;
        pre_scanned_ = true;
      }
      open_result input = held_->read_stream(stream_mode::read_text);
      open_result old = held_->read_stream(stream_mode::read_binary);
      if (!input.stream || !old.stream) return false;
      no_blocks blocks;
      auto finder_owned = std::make_unique<change_finder>(*old.stream, blocks);
      change_finder& finder = *finder_owned;
      finder.stop_when_changed();
      const auto mode =
          settings.binary_output ? stream_mode::write_binary : stream_mode::write_text;
      char_stream output(std::move(finder_owned), mode);
      if (format_stream(*input.stream, &output, reformat_settings_of(settings), nullptr) != 0 ||
          output.error() || output.flush() != 0 || finder.finish() != 0 ||
          input.stream->error() || old.stream->error() || interrupt_pending()) {
        return false;
      }
      return !finder.changed();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void say_updating() {
    if (working_.verbosity != verbosity_level::quiet) {
      say(context_.con.out, {"updating file ", name_, " (", std::to_string(recorded_.size),
                             " bytes)\n"});
    }
  }

  // Where the file system keeps no mark, a killed run's backup is still
  // known by the half-written file beside it; where it keeps them, the mark
  // must be on stable storage before the rename it guards, or a power cut
  // could keep the rename and lose the mark.
  bool set_mark() {
    if (interrupt_pending()) return false;  // not begun: the file stays untouched
    marked_ = held_->set_update_mark(true) == 0;
    if (!marked_ || deferred_) return true;
    if (const int err = held_->sync_contents(); err != 0) {
      refuse(err);
      return false;
    }
    return true;
  }

  bool rename_to_backup() {
    if (interrupt_pending()) {  // not begun: the file stays untouched
      if (marked_) (void)held_->set_update_mark(false);
      return false;
    }
    if (const int err = held_->rename_to(backup_); err != 0) {
      (void)held_->set_update_mark(false);
      // Another run took the backup name since the stale backup went.
      if (err == file_exists || err == busy_error) return cannot_update(busy_error);
      outcome_ = file_outcome::failed;
      context_.status.error_number(err);
      say(err_sink(),
          {"Cannot rename file ", name_, " to ", backup_, ": ", error_text(err), "\n"});
      return false;
    }
    renamed_ = true;
    return true;
  }

  // The new file is created at once: the name is free for as short a time
  // as can be, since a killed run's backup is known as needed by the file
  // it leaves half written there (and by its mark).
  void convert_renamed() {
    create_output();
    if (counts_lines_first(working_.hook_command) && !pre_scanned_) pre_scan();
    open_input();
    convert();
    report_stream_errors();
    close_streams();
    if (interrupt_pending()) failed_ = true;
  }

  // CREATE and REPLACE: count the lines the conversion will write; a long
  // file is converted with long lines and without field breaks.
  void pre_scan() {
    apply_hook_presets(working_);
    auto input = streams_.read_held(*held_, backup_, stream_mode::read_text);
    if (!input) {
      failed_ = true;
      return;
    }
    bool is_long = false;
    bool counted = count_for_long_file(*input, working_, is_long) == 0;
    if (input->error()) {
      counted = false;
      report_read_error(*input);
    }
    if (streams_.close_file(std::move(input), backup_) != 0) counted = false;
    if (!counted) {
      failed_ = true;
      return;
    }
    if (is_long) use_long_file_settings(working_);
  }

  void create_output() {
    const auto mode = working_.binary_output ? stream_mode::write_binary : stream_mode::write_text;
    // With -k a backup is kept as asked, even of a file that stays the same.
    output_ = streams_.create_successor(
        *held_, name_, mode,
        {recorded_, working_.preserve_stamps, !working_.keep_originals, deferred_});
    if (!output_) failed_ = true;
  }

  // The backup is read through the held file even after a failed pre-scan,
  // as long as the output could be created.
  void open_input() {
    if (!output_) return;
    input_ = streams_.read_held(*held_, backup_, stream_mode::read_text);
    if (!input_) failed_ = true;
  }

  void convert() {
    if (failed_ || !input_ || !output_) return;
    say_updating();
    std::uint64_t lines = 0;
    // A big file on several threads: the same bytes, result and indicators.
    thread_plan plan = conversion_threads(working_.jobs, recorded_.size);
    plan.output_on_any_thread = fs().releases_on_any_thread();
    if (format_stream_threaded(*input_, output_.get(), reformat_settings_of(working_), &lines,
                               plan) != 0) {
      failed_ = true;
    }
    if (input_->error() || output_->error()) failed_ = true;
    // The backup is about to go: the new contents must be on stable storage
    // first. A failed sync shows in the output's error indicator.
    // Deferred, the batch flushes it with the others. With -k the backup
    // stays, but a later run must find the new file whole or without bits.
    if (!failed_ && !deferred_ && output_->sync() != 0) {
      failed_ = true;
    }
  }

  void report_stream_errors() {
    if (output_ && output_->error() && !interrupt_pending()) {
      say(err_sink(), {"Error writing file ", name_, "\n"});
    }
    if (input_) report_read_error(*input_);
  }

  void report_read_error(const char_stream& input) {
    // After a termination signal the stream failed by design, not the file.
    if (input.error() && !interrupt_pending()) {
      say(err_sink(), {"Error reading file ", backup_, "\n"});
    }
  }

  void close_streams() {
    const bool wrote = output_ != nullptr;
    output_created_ = wrote;
    if (output_ && streams_.close_file(std::move(output_), name_) != 0) failed_ = true;
    if (input_ && streams_.close_file(std::move(input_), backup_) != 0) failed_ = true;
    unchanged_ = wrote && !failed_ && !working_.keep_originals && held_->successor_unchanged();
    // The new name's directory entry must be durable before the backup goes
    // (or with -k, loses its mark).
    if (wrote && !failed_ && !unchanged_ && !deferred_) {
      if (const int err = held_->sync_directory(); err != 0) {
        say(err_sink(), {"Error closing file ", name_, ": ", error_text(err), "\n"});
        failed_ = true;
      }
    }
  }

  // The conversion changed nothing: the old file goes back over the new one,
  // which was left without bits, and so keeps its inode, times, owner, ACL
  // and links. Until the rename is durable the name holds either file, and
  // the new one is the sign of an update that did not end; but a sibling
  // that shares the backup name knows the backup only by its mark, which
  // therefore goes only once the rename is durable (or stays).
  // When the rename fails, the update ends in the roll-back.
  bool put_back() {
    if (held_->replace(name_) != 0) {
      failed_ = true;
      return false;
    }
    if (held_->sync_directory() == 0) (void)held_->set_update_mark(false);
    return true;
  }

  // The backup goes back over the name in one step, so the name never lacks
  // the old contents. When that fails the old contents stay under the
  // backup name, and a partial output is not left to pass for a result.
  // When the backup name no longer leads to the old file (someone else's
  // was put there), nothing is renamed and both names stay as they are.
  void roll_back() {
    if (const int err = held_->replace(name_); err != 0) {
      if (err != busy_error && output_created_) (void)held_->remove_successor(name_);
      say(err_sink(),
          {"Cannot rename file ", backup_, " to ", name_, ": ", error_text(err), "\n"});
      if (err == busy_error) {
        context_.status.error_number(busy_error);
        say_where_old_contents_are();
      }
      return;
    }
    // As in put_back: the mark goes once the rename back is durable.
    if (held_->sync_directory() == 0) (void)held_->set_update_mark(false);
    say(err_sink(), {"Renamed file ", backup_, " back to ", name_, "\n"});
  }

  // The old file was moved by someone else: its name now, when it is still
  // in its directory.
  void say_where_old_contents_are() {
    try {
      file_status held;
      std::vector<std::string> names;
      if (held_->status(held) == 0 && held.identity != file_identity{} &&
          held_->directory_names(names) == 0) {
        for (const std::string& entry : names) {
          file_status status;
          if (held_->neighbour_status(entry, status) == 0 && status.identity == held.identity) {
            say(err_sink(), {"The old contents of ", name_, " are in ", entry, "\n"});
            return;
          }
        }
      }
      say(err_sink(), {"The old contents of ", name_, " are no longer in its directory\n"});
    } catch (const std::bad_alloc&) {
    }
  }

  // Times and mode (-p) were set through the new file's descriptor before
  // it was complete; what is left is the backup.
  void finish() {
    if (working_.keep_originals) {
      (void)held_->set_update_mark(false);
      remember_kept_backup();
      return;
    }
    if (const int err = held_->remove(); err != 0) {
      (void)held_->set_update_mark(false);  // a backup that stays is a plain one
      outcome_ = file_outcome::failed;
      context_.status.error_number(err);
      say(err_sink(), {"Error deleting file ", backup_, ": ", error_text(err), "\n"});
    }
  }

  // A later file of this run that shares the backup name must not delete it.
  void remember_kept_backup() noexcept {
    try {
      context_.kept_backups.push_back(recorded_.identity);
    } catch (const std::bad_alloc&) {
      // Without memory for the note the backup is still kept; only a later
      // file of the same backup name in this run could take it for stale.
    }
  }

  file_system& fs() { return context_.fs; }
  text_sink& err_sink() { return context_.con.err; }
  std::string error_text(int err) { return kelvor::error_text(context_.fs, err); }

  const std::string& given_name_;
  run_settings& working_;
  update_context& context_;
  file_streams streams_;

  std::optional<std::uint32_t> lender_;  // the owner a link on the way lends
  std::string name_;    // the file updated: the given name, or where its link leads
  std::string backup_;  // beside name_
  file_status recorded_;
  std::unique_ptr<held_file> held_;  // the old file, under name_ and then backup_
  bool failed_ = false;
  bool output_created_ = false;
  bool unchanged_ = false;  // the new bytes are the old ones
  bool pre_scanned_ = false;  // working_ has what CREATE's or REPLACE's count gave
  bool renamed_ = false;      // the old file has gone to its backup name
  file_outcome outcome_ = file_outcome::passed_over;  // until the update says otherwise
  bool marked_ = false;       // the held file carries the update mark
  bool deferred_;           // the new file waits for a flush shared with others
  std::unique_ptr<char_stream> input_;
  std::unique_ptr<char_stream> output_;
};

file_outcome update_file(const std::string& name, run_settings& working,
                         update_context& context) {
  file_update update(name, working, context);
  update.run();
  return update.outcome();
}

deferred_update::deferred_update(const std::string& name, run_settings& working,
                                 update_context& context)
    : update_(std::make_unique<file_update>(name, working, context, true)) {}
deferred_update::~deferred_update() = default;

bool deferred_update::locate() { return update_->locate(); }
bool deferred_update::prepare() { return update_->prepare(); }
void deferred_update::refuse(int err) { update_->refuse(err); }
bool deferred_update::proceed() { return update_->proceed(); }
void deferred_update::complete() { update_->complete(); }
void deferred_update::fail_write() { update_->fail_write(); }
void deferred_update::fail_close(int err) { update_->fail_close(err); }
void deferred_update::fail() { update_->fail(); }
void deferred_update::conclude() { update_->conclude(); }
held_file& deferred_update::held() { return update_->held(); }
std::unique_ptr<held_file> deferred_update::release_held() { return update_->release_held(); }
const std::string& deferred_update::name() const { return update_->name(); }
const std::string& deferred_update::backup() const { return update_->backup(); }
const file_status& deferred_update::recorded() const { return update_->recorded(); }
bool deferred_update::failed() const { return update_->failed(); }
bool deferred_update::renamed() const { return update_->renamed(); }
file_outcome deferred_update::outcome() const { return update_->outcome(); }

}  // namespace kelvor
