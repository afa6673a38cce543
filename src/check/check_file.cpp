#include "check/check_file.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "check/unified_diff.h"
#include "reformat/format_stream.h"
#include "run/backup_name.h"
#include "run/change_finder.h"
#include "run/file_settings.h"
#include "run/messages.h"
#include "run/reformat_settings_of.h"
#include "run/stranded_files.h"

namespace kelvor {

namespace {

// One check: each step opens what it reads from `source`, and the first
// failure ends the check with its message.
class data_check {
 public:
  data_check(data_source& source, const std::string& shown, const std::string& listed,
             run_settings working, check_context& context)
      : source_(source), shown_(shown), listed_(listed), working_(working), context_(context) {}

  file_outcome run() {
    if (needs_pre_scan(working_) && !pre_scan()) return file_outcome::failed;
    hunk_plan plan;
    bool changed = false;
    if (!find_changes(plan, changed)) return file_outcome::failed;
    if (changed && context_.kind == check_kind::list) {
      context_.listing.put_run(as_bytes(listed_));
      context_.listing.put('\n');
    }
    if (changed && context_.kind == check_kind::diff && !write_diff(plan)) {
      return file_outcome::failed;
    }
    context_.status.file_renamed(changed);
    return changed ? file_outcome::changed : file_outcome::unchanged;
  }

 private:
  static std::span<const unsigned char> as_bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  }

  std::unique_ptr<char_stream> open(stream_mode mode) {
    open_result opened = source_.open(mode);
    if (!opened.stream && !failed_) {
      failed_ = true;
      context_.status.error_number(opened.error);
      say_cannot_open(context_.err, context_.fs, shown_, opened.error);
    }
    return std::move(opened.stream);
  }

  // A read failure counts as a failure after the data was reached.
  bool read_ok(const char_stream& input) {
    if (!input.error()) return true;
    if (!failed_) {
      failed_ = true;
      context_.status.file_renamed(true);
      say_cannot_read(context_.err, shown_);
    }
    return false;
  }

  bool temp_ok(int err) {
    if (err == 0) return true;
    if (!failed_) {
      failed_ = true;
      context_.status.file_renamed(true);
      say_cannot_write_temporary(context_.err, context_.fs, err);
    }
    return false;
  }

  bool pre_scan() {
    auto input = open(stream_mode::read_text);
    if (!input) return false;
    run_settings settled = working_;
    const int result = kelvor::pre_scan(*input, settled);
    if (!read_ok(*input)) return false;
    if (result != 0) {
      // A failed counting run with no read error to tell: failed all the same.
      failed_ = true;
      context_.status.file_renamed(true);
      return false;
    }
    working_ = settled;
    return true;
  }

  bool find_changes(hunk_plan& plan, bool& changed) {
    auto input = open(stream_mode::read_text);
    auto old = input ? open(stream_mode::read_binary) : nullptr;
    if (!input || !old) return false;
    input->count_reads(working_.bytes_read);
    block_sink& sink = plan;
    auto finder_owned = std::make_unique<change_finder>(*old, sink);
    change_finder& finder = *finder_owned;
    // A listing needs only the first difference: the conversion stops there.
    const bool stop_early = context_.kind == check_kind::list;
    if (stop_early) finder.stop_when_changed();
    char_stream output(std::move(finder_owned), output_mode(working_));
    format_stream(*input, &output, reformat_settings_of(working_), nullptr);
    // flush, not close: closing would end the finder with its channel.
    const int write_error = output.error() ? output.error_number() : output.flush();
    if (!read_ok(*input) || !read_ok(*old)) return false;
    if (stop_early && finder.changed()) {
      changed = true;
      return true;
    }
    if (!temp_ok(write_error) || !temp_ok(finder.finish()) || !read_ok(*old)) return false;
    if (!temp_ok(plan.finish(finder.old_lines()))) return false;
    changed = finder.changed();
    return true;
  }

  bool write_diff(const hunk_plan& plan) {
    auto input = open(stream_mode::read_text);
    auto old = input ? open(stream_mode::read_binary) : nullptr;
    if (!input || !old) return false;
    auto writer_owned = std::make_unique<diff_writer>(plan, *old, context_.listing, listed_);
    diff_writer& writer = *writer_owned;
    char_stream output(std::move(writer_owned), output_mode(working_));
    format_stream(*input, &output, reformat_settings_of(working_), nullptr);
    if (!output.error()) output.flush();
    if (!read_ok(*input) || !read_ok(*old)) return false;
    writer.finish();
    if (!read_ok(*old)) return false;
    // A failing listing is the caller's to report: it ends the run.
    return true;
  }

  data_source& source_;
  const std::string& shown_;
  const std::string& listed_;
  run_settings working_;
  check_context& context_;
  bool failed_ = false;
};

}  // namespace

file_outcome check_source(data_source& source, const std::string& shown,
                          const std::string& listed, run_settings working,
                          check_context& context) {
  return data_check(source, shown, listed, working, context).run();
}

namespace {

file_outcome cannot_find(const std::string& name, int err, check_context& context) {
  context.status.error_number(err);
  say_cannot_find(context.err, context.fs, name, err);
  return file_outcome::failed;
}

// An update is in progress or was cut short (platform/half_written.h), and
// only the backup holds the whole old contents: such a file is never clean.
file_outcome unfinished_check(const std::string& name, const std::string& target,
                              check_context& context) {
  return say_stranded(name, backup_name(target), context);
}

// The progress line counts a checked file's size whole, also where the
// check stopped at its first difference; the loop checks one at a time.
template <class Check>
file_outcome metered(const run_settings& working, std::uint64_t size, Check&& check) {
  std::atomic<std::uint64_t>* meter = working.bytes_read;
  const std::uint64_t before = meter != nullptr ? meter->load(std::memory_order_relaxed) : 0;
  const file_outcome outcome = check();
  if (meter != nullptr) {
    const std::uint64_t read = meter->load(std::memory_order_relaxed) - before;
    if (read < size) meter->fetch_add(size - read, std::memory_order_relaxed);
  }
  return outcome;
}

}  // namespace

file_outcome say_stranded(const std::string& name, const std::string& backup,
                          check_context& context) {
  context.status.file_renamed(true);
  say_unfinished(context.err, "Cannot check file ", name, backup);
  say_recovery_hint(context.err, backup, name);
  return file_outcome::failed;
}

file_outcome check_file(const std::string& name, const run_settings& working,
                        check_context& context) {
  file_status recorded;
  if (const int err = context.fs.status(name, recorded); err != 0) {
    const file_outcome outcome = cannot_find(name, err, context);
    // Its only copy may be the backup that a killed run marked.
    if (const std::string backup = marked_backup_of_missing(context.fs, name); !backup.empty()) {
      say_recovery_hint(context.err, backup, name);
    }
    return outcome;
  }
  if (!recorded.regular) return file_outcome::passed_over;  // a directory: no message
  std::string target;
  std::optional<std::uint32_t> lender;
  if (const int err = context.fs.follow_link(name, target, lender); err != 0) {
    return cannot_find(name, err, context);
  }
  std::unique_ptr<held_file> held;
  const int err = context.fs.open_for_reading(target, held);
  // Where the file cannot be held (ENOSYS), or is refused to anyone but
  // the superuser (a file without bits), only the names tell.
  if ((err == ENOSYS || err == EACCES) &&
      context.fs.unfinished_update(recorded, look_at_backup(context.fs, backup_name(target)))
          .unfinished()) {
    return unfinished_check(name, target, context);
  }
  // Swapped for a directory since the look, where the open refuses one
  // (Windows): passed over, as below.
  if (err == EISDIR) return file_outcome::passed_over;
  if (err == ENOSYS) {
    file_source source(context.fs, target);
    return metered(working, recorded.size,
                   [&] { return check_source(source, name, name, working, context); });
  }
  file_status opened;
  if (err != 0 || held->status(opened) != 0) {
    const int failed = err != 0 ? err : EIO;
    context.status.error_number(failed);
    say_cannot_open(context.err, context.fs, name, failed);
    return file_outcome::failed;
  }
  // The file checked is the file opened: swapped for a pipe or a directory
  // since the look, it is passed over unread, as it would have been then.
  if (!opened.regular) return file_outcome::passed_over;
  // A link lends no rights: checked on the file opened.
  if (lender && opened.owner != *lender) return cannot_find(name, EACCES, context);
  if (context.fs.unfinished_update(opened, look_at_backup(*held, backup_name(target)))
          .unfinished()) {
    return unfinished_check(name, target, context);
  }
  held_source source(*held);
  return metered(working, opened.size,
                 [&] { return check_source(source, name, name, working, context); });
}

}  // namespace kelvor
