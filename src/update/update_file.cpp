#include "update/update_file.h"

#include <cerrno>
#include <cstdint>
#include <memory>

#include "settings/hook_presets.h"
#include "platform/interrupt.h"
#include "reformat/format_stream.h"
#include "update/backup_name.h"
#include "update/file_streams.h"
#include "update/long_file_rule.h"
#include "update/messages.h"
#include "update/reformat_settings_of.h"

namespace kelvor {

namespace {

constexpr int no_such_file = ENOENT;  // 2 on every platform the tool runs on

// One update, as a sequence of steps. The steps up to the rename stop at
// their first failure and leave the file untouched. From the rename on,
// every failure sets `failed_`, later steps that need what failed are
// passed over, and the update ends in the roll-back.
class file_update {
 public:
  file_update(const std::string& given_name, run_settings& working, update_context& context)
      : given_name_(given_name),
        working_(working),
        context_(context),
        streams_(context.fs, context.con.err) {}

  void run() {
    if (!check_file() || !remove_stale_backup() || !rename_to_backup()) return;
    if (counts_lines_first(working_.hook_command)) pre_scan();
    open_streams();
    convert();
    report_stream_errors();
    close_streams();
    if (interrupt_pending()) failed_ = true;
    context_.status.file_renamed(failed_);
    if (failed_) {
      roll_back();
    } else {
      finish();
    }
  }

 private:
  // Status query, regular-file check, access test.
  bool check_file() {
    if (const int err = fs().status(given_name_, recorded_); err != 0) {
      return cannot_find(err);
    }
    if (!recorded_.regular) return false;  // a directory, for instance: no message
    if (const int err = fs().resolve_link(given_name_, name_); err != 0) {
      return cannot_find(err);
    }
    backup_ = backup_name(name_);
    if (const int err = fs().access_test(name_, access_need::read_write); err != 0) {
      context_.status.error_number(err);
      say(err_sink(), {"Cannot update file ", name_, ": ", error_text(err), "\n"});
      return false;
    }
    return true;
  }

  bool cannot_find(int err) {
    context_.status.error_number(err);
    say(err_sink(), {"Cannot find file ", given_name_, ": ", error_text(err), "\n"});
    return false;
  }

  // A stale backup that can be written is deleted; a read-only one stops
  // the update (error 13), so no one's kept backup is ever lost.
  bool remove_stale_backup() {
    int err = fs().access_test(backup_, access_need::write);
    if (err == 0) err = fs().remove_file(backup_);
    if (err == 0 || err == no_such_file) return true;
    context_.status.error_number(err);
    say(err_sink(), {"Error deleting old file ", backup_, ": ", error_text(err), "\n"});
    return false;
  }

  bool rename_to_backup() {
    if (interrupt_pending()) return false;  // not begun: the file stays untouched
    if (const int err = fs().rename_file(name_, backup_); err != 0) {
      context_.status.error_number(err);
      say(err_sink(),
          {"Cannot rename file ", name_, " to ", backup_, ": ", error_text(err), "\n"});
      return false;
    }
    return true;
  }

  // CREATE and REPLACE: count the lines the conversion will write; a long
  // file is converted with long lines and without field breaks.
  void pre_scan() {
    apply_hook_presets(working_);
    auto input = streams_.open_file(backup_, stream_mode::read_text);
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

  // The backup is opened even after a failed pre-scan; the output only when
  // nothing has failed, so a failed update never creates it.
  void open_streams() {
    input_ = streams_.open_file(backup_, stream_mode::read_text);
    if (!input_) failed_ = true;
    if (failed_) return;
    const auto mode = working_.binary_output ? stream_mode::write_binary : stream_mode::write_text;
    output_ = streams_.create_file(name_, mode, recorded_);
    if (!output_) failed_ = true;
  }

  void convert() {
    if (failed_ || !input_ || !output_) return;
    if (working_.verbosity != verbosity_level::quiet) {
      say(context_.con.out, {"updating file ", name_, " (", std::to_string(recorded_.size),
                             " bytes)\n"});
    }
    std::uint64_t lines = 0;
    if (format_stream(*input_, output_.get(), reformat_settings_of(working_), &lines) != 0) failed_ = true;
    if (input_->error() || output_->error()) failed_ = true;
    // The backup is about to go: the new contents must be on stable storage
    // first. A failed sync shows in the output's error indicator.
    if (!failed_ && !working_.keep_originals && output_->sync() != 0) failed_ = true;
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
    if (output_ && streams_.close_file(std::move(output_), name_) != 0) failed_ = true;
    if (input_ && streams_.close_file(std::move(input_), backup_) != 0) failed_ = true;
    // The new name's directory entry must be durable before the backup goes.
    if (wrote && !failed_ && !working_.keep_originals) {
      if (const int err = fs().sync_directory(name_); err != 0) {
        say(err_sink(), {"Error closing file ", name_, ": ", error_text(err), "\n"});
        failed_ = true;
      }
    }
    output_created_ = wrote;
  }

  // The backup goes back over the name in one step, so the name never lacks
  // the old contents. When that fails the old contents stay under the
  // backup name, and a partial output is not left to pass for a result.
  void roll_back() {
    if (const int err = fs().replace_file(backup_, name_); err != 0) {
      if (output_created_) (void)fs().remove_file(name_);
      say(err_sink(),
          {"Cannot rename file ", backup_, " to ", name_, ": ", error_text(err), "\n"});
      return;
    }
    say(err_sink(), {"Renamed file ", backup_, " back to ", name_, "\n"});
  }

  void finish() {
    if (working_.preserve_stamps) {
      // Best effort: the update has succeeded whatever these give.
      (void)fs().set_times(name_, recorded_.access_time, recorded_.modification_time);
      (void)fs().set_mode(name_, recorded_.mode);
    }
    if (working_.keep_originals) return;
    if (const int err = fs().remove_file(backup_); err != 0) {
      context_.status.error_number(err);
      say(err_sink(), {"Error deleting file ", backup_, ": ", error_text(err), "\n"});
    }
  }

  file_system& fs() { return context_.fs; }
  text_sink& err_sink() { return context_.con.err; }
  std::string error_text(int err) { return context_.fs.error_text(err); }

  const std::string& given_name_;
  run_settings& working_;
  update_context& context_;
  file_streams streams_;

  std::string name_;    // the file updated: the given name, or where its link leads
  std::string backup_;  // beside name_
  file_status recorded_;
  bool failed_ = false;
  bool output_created_ = false;
  std::unique_ptr<char_stream> input_;
  std::unique_ptr<char_stream> output_;
};

}  // namespace

void update_file(const std::string& name, run_settings& working, update_context& context) {
  file_update(name, working, context).run();
}

}  // namespace kelvor
