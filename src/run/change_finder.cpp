#include "run/change_finder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "reformat/line_units.h"

namespace kelvor {

namespace {

// Whether a line that begins with `byte` (a byte, not the end) begins a unit.
bool starts_unit(int byte) noexcept { return begins_line_unit(static_cast<unsigned char>(byte)); }

// From `at`, inside a line of a unit, passes over the bytes of `bytes` up
// to the first line that begins a unit (or the end), counting the lines;
// gives the position reached.
std::size_t skip_lines(std::span<const unsigned char> bytes, std::size_t at,
                       line_counter& counter) noexcept {
  const unsigned char* p = bytes.data() + at;
  const unsigned char* const end = bytes.data() + bytes.size();
  for (;;) {
    const auto* feed = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (feed == nullptr) {
      if (p != end) counter.partial = true;
      return bytes.size();
    }
    ++counter.complete;
    counter.partial = false;
    p = feed + 1;
    if (p == end || starts_unit(*p)) return static_cast<std::size_t>(p - bytes.data());
  }
}

}  // namespace

void line_counter::take_run(std::span<const unsigned char> bytes) noexcept {
  if (bytes.empty()) return;
  complete += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  partial = bytes.back() != '\n';
}

int change_finder::pull_old() noexcept {
  if (old_pending_ != -2) {
    const int byte = old_pending_;
    old_pending_ = -2;
    return byte;
  }
  return old_.get();
}

int change_finder::write(std::span<const unsigned char> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (sink_error_ != 0) return sink_error_;
    if (!diverged_) {
      // Equal runs a buffer at a time; the trackers see the same bytes.
      if (old_pending_ == -2) {
        const std::span<const unsigned char> old_run = old_.buffered_input();
        const std::size_t n = std::min(old_run.size(), bytes.size() - at);
        if (n > 0) {
          const auto* first = bytes.data() + at;
          const auto* stop = std::mismatch(first, first + n, old_run.data()).first;
          const auto same = static_cast<std::size_t>(stop - first);
          const line_counter before = new_lines_;
          new_lines_.take_run({first, same});
          old_lines_.complete += new_lines_.complete - before.complete;
          old_lines_.partial = same > 0 ? new_lines_.partial : old_lines_.partial;
          old_.consume_input(same);
          at += same;
          if (same == n) continue;
        }
      }
      const unsigned char byte = bytes[at];
      const int old_byte = pull_old();
      if (old_byte == byte) {
        old_lines_.take(byte);
        new_lines_.take(byte);
        ++at;
        continue;
      }
      start_block(old_byte, byte);
    }
    if (stop_when_changed_) return stopped_error;
    // Diverged: the output's unit runs to the next line that begins one.
    const unsigned char byte = bytes[at];
    if (!new_at_boundary_) {
      if (new_lines_.at_line_start() && starts_unit(byte) && !force_new_) {
        new_at_boundary_ = true;
      } else {
        force_new_ = false;
        at = skip_lines(bytes, at, new_lines_);
        continue;
      }
    }
    drain_old();
    if (const int err = end_block(); err != 0) return err;
  }
  return sink_error_;
}

void change_finder::start_block(int old_byte, unsigned char new_byte) {
  changed_ = true;
  diverged_ = true;
  new_at_boundary_ = false;
  if (old_byte >= 0) old_pending_ = old_byte;
  block_ = {old_lines_.complete, 0, new_lines_.complete, 0};
  // Both sides begin their next unit here: that pair is the changed one,
  // and each side's block holds at least this line.
  const bool old_next = old_lines_.at_line_start() && (old_byte < 0 || starts_unit(old_byte));
  const bool new_next = new_lines_.at_line_start() && starts_unit(new_byte);
  force_old_ = old_next && new_next && old_byte >= 0;
  force_new_ = old_next && new_next;
}

void change_finder::drain_old() {
  for (;;) {
    if (!old_lines_.at_line_start() && old_pending_ == -2) {
      // Whole lines from the buffer, where they are there.
      const std::span<const unsigned char> run = old_.buffered_input();
      if (!run.empty()) {
        const std::size_t n = skip_lines(run, 0, old_lines_);
        old_.consume_input(n);
        if (n < run.size()) {  // at the first byte of a unit
          old_pending_ = old_.get();
          return;
        }
        continue;
      }
    }
    const int byte = pull_old();
    if (byte < 0) return;
    if (old_lines_.at_line_start() && starts_unit(byte) && !force_old_) {
      old_pending_ = byte;
      return;
    }
    force_old_ = false;
    old_lines_.take(static_cast<unsigned char>(byte));
  }
}

int change_finder::end_block() {
  diverged_ = false;
  new_at_boundary_ = false;
  force_old_ = force_new_ = false;
  block_.old_count = old_lines_.lines() - block_.old_start;
  block_.new_count = new_lines_.lines() - block_.new_start;
  if (has_pending_ && pending_.old_start + pending_.old_count == block_.old_start &&
      pending_.new_start + pending_.new_count == block_.new_start) {
    pending_.old_count += block_.old_count;
    pending_.new_count += block_.new_count;
    return 0;
  }
  if (const int err = flush_block(); err != 0) return err;
  pending_ = block_;
  has_pending_ = true;
  return 0;
}

int change_finder::flush_block() {
  if (!has_pending_) return 0;
  has_pending_ = false;
  if (pending_.old_count == 0 && pending_.new_count == 0) return 0;
  if (const int err = sink_.add(pending_); err != 0) sink_error_ = err;
  return sink_error_;
}

int change_finder::finish() {
  if (sink_error_ != 0) return sink_error_;
  if (!diverged_) {
    const int old_byte = pull_old();
    if (old_byte >= 0) {
      old_pending_ = old_byte;
      changed_ = true;
      diverged_ = true;
      block_ = {old_lines_.complete, 0, new_lines_.complete, 0};
    } else if (old_lines_.partial != new_lines_.partial) {
      changed_ = true;  // cannot be: equal bytes give equal counts
    }
  }
  if (diverged_) {
    // No unit of the output is left: the rest of the old data is changed.
    force_old_ = false;
    for (int byte = pull_old(); byte >= 0; byte = pull_old()) {
      old_lines_.take(static_cast<unsigned char>(byte));
    }
    if (const int err = end_block(); err != 0) return err;
  }
  return flush_block();
}

}  // namespace kelvor
