/*
 * Groups changed line blocks into hunks, then writes them as a unified diff while the converted
 * data passes through. The plan must be finished before the writer uses it, since a hunk is stored
 * only when it closes. The writer counts the lines of the new data and at each line start decides
 * whether a hunk opens, old lines are due or '+' lines begin or end. Old and new data both move
 * forward only, so blocks must come in line order.
 */
#include "check/unified_diff.h"

#include <algorithm>
#include <cstring>

namespace kelvor {

namespace {

constexpr std::size_t list_memory = 64 * 1024;

template <typename Record>
int append_record(spill_buffer& list, const Record& record) {
  // Records are kept as raw bytes of one size, which lets the i-th be found at i * sizeof(Record).
  // Record must be trivially copyable for this.
  unsigned char bytes[sizeof(Record)];
  std::memcpy(bytes, &record, sizeof bytes);
  return list.append(bytes);
}

template <typename Record>
Record read_record(const spill_buffer& list, std::uint64_t index) {
  Record record{};
  unsigned char bytes[sizeof(Record)];
  std::size_t got = 0;
  // One read may give part of a record, because the memory part can end inside it: the 40-byte
  // hunk at index 1638 starts at 65520, so 16 bytes come from memory and 24 from the file.
  while (got < sizeof bytes) {
    const auto part =
        list.read_at(index * sizeof bytes + got, std::span(bytes + got, sizeof bytes - got));
    if (part.count == 0) return record;  // cannot be: the plan wrote it
    got += part.count;
  }
  std::memcpy(&record, bytes, sizeof bytes);
  return record;
}

// "@@ -l,s +l,s @@" numbers: 1-based, the count left out when it is 1, and
// the line before the range when the range is empty.
std::string range_text(std::uint64_t start, std::uint64_t count) {
  // For start 4, a count of 1 gives "5", a count of 3 gives "5,3" and a count of 0 gives "4,0".
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

bool needs_quotes(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    // Compared unsigned, because where char is signed the bytes from 0x80 up would be negative and
    // pass for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F || byte == '"' || byte == '\\';
  });
}

}  // namespace

hunk_plan::hunk_plan() : hunks_(list_memory), blocks_(list_memory) {}

int hunk_plan::add(const line_block& block) {
  if (open_ && block.old_start - (last_.old_start + last_.old_count) > 2 * diff_context_lines) {
    if (const int err = close_hunk(diff_context_lines); err != 0) return err;
  }
  if (!open_) {
    // Counts the unchanged lines in front of the block: from the start of the data for the first
    // hunk, else from the end of the last block, which `last_` still holds after its hunk was
    // closed.
    const std::uint64_t before =
        hunk_count_ == 0 && !open_ ? block.old_start : block.old_start - (last_.old_start + last_.old_count);
    const std::uint64_t lead = std::min(diff_context_lines, before);
    current_ = {block.old_start - lead, 0, block.new_start - lead, 0, 0};
    open_ = true;
  }
  ++current_.block_count;
  last_ = block;
  return append_record(blocks_, block);
}

int hunk_plan::close_hunk(std::uint64_t trailing) {
  current_.old_count = last_.old_start + last_.old_count + trailing - current_.old_start;
  current_.new_count = last_.new_start + last_.new_count + trailing - current_.new_start;
  open_ = false;
  ++hunk_count_;
  return append_record(hunks_, current_);
}

int hunk_plan::finish(std::uint64_t old_lines) {
  if (!open_) return 0;
  const std::uint64_t after = old_lines - (last_.old_start + last_.old_count);
  return close_hunk(std::min(diff_context_lines, after));
}

diff_hunk hunk_plan::hunk(std::uint64_t index) const { return read_record<diff_hunk>(hunks_, index); }
line_block hunk_plan::block(std::uint64_t index) const {
  return read_record<line_block>(blocks_, index);
}

std::string diff_header_name(std::string_view name) {
  if (!needs_quotes(name)) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (byte < ' ' || byte == 0x7F) {
          // Three octal digits are written each time, so a digit that follows in the name is not
          // taken into the escape: 0x7F becomes \177 and 0x01 becomes \001.
          const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                static_cast<char>('0' + ((byte >> 3) & 7)),
                                static_cast<char>('0' + (byte & 7))};
          quoted.append(octal, sizeof octal);
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

void diff_writer::put_text(std::string_view text) {
  out_.put_run({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

void diff_writer::no_newline_mark() { put_text("\n\\ No newline at end of file\n"); }

// Copies old lines up to line `until`, each after `prefix` (or none, -1).
void diff_writer::copy_old_lines(std::uint64_t until, int prefix) {
  while (old_line_ < until) {
    // Lives across buffer refills, so a line that spans two runs gets its prefix once.
    bool line_begun = false;
    for (;;) {
      const std::span<const unsigned char> run = old_.buffered_input();
      if (run.empty()) {
        const int c = old_.get();
        if (c < 0) {
          // The end of the data: a last line without a line feed.
          if (line_begun && prefix >= 0) no_newline_mark();
          // No more lines can come, so the count jumps to the goal and a later call for the same
          // line returns at once.
          old_line_ = until;
          return;
        }
        if (!line_begun && prefix >= 0) put(prefix);
        line_begun = true;
        if (prefix >= 0) put(c);
        if (c == '\n') break;
        continue;
      }
      const auto* end = static_cast<const unsigned char*>(std::memchr(run.data(), '\n', run.size()));
      const std::size_t n = end ? static_cast<std::size_t>(end - run.data()) + 1 : run.size();
      if (!line_begun && prefix >= 0) put(prefix);
      line_begun = true;
      if (prefix >= 0) {
        out_.put_run(run.first(end ? n - 1 : n));
        if (end) put('\n');
      }
      old_.consume_input(n);
      if (end) break;
    }
    ++old_line_;
  }
}

bool diff_writer::start_next_block() {
  const line_block block = plan_.block(next_block_++);
  --blocks_left_;
  // The order makes the diff: context up to the block, then its old lines as '-', and only then
  // the '+' lines. A pure insertion copies no '-' line; a pure deletion sets add_end_ to the
  // current line, so adding stops at once in events_at_line.
  copy_old_lines(block.old_start, ' ');
  copy_old_lines(block.old_start + block.old_count, '-');
  adding_ = true;
  add_end_ = block.new_start + block.new_count;
  return true;
}

// What begins or ends at the output's line in progress, before its first byte.
void diff_writer::events_at_line() {
  const std::uint64_t line = new_lines_.complete;
  if (handled_line_ == line) return;
  handled_line_ = line;
  for (;;) {
    if (adding_) {
      if (line < add_end_) return;
      adding_ = false;
    }
    if (in_hunk_) {
      if (blocks_left_ > 0) {
        const line_block next = plan_.block(next_block_);
        if (next.new_start != line) return;
        start_next_block();
        continue;
      }
      copy_old_lines(hunk_.old_start + hunk_.old_count, ' ');  // the trailing context
      in_hunk_ = false;
    }
    if (next_hunk_ == plan_.hunk_count()) return;
    const diff_hunk next = plan_.hunk(next_hunk_);
    if (next.new_start != line) return;
    ++next_hunk_;
    hunk_ = next;
    in_hunk_ = true;
    blocks_left_ = next.block_count;
    // The headers wait for the first hunk, so data without changes gives an empty diff.
    if (!headers_written_) {
      const std::string shown = diff_header_name(name_);
      put_text("--- " + shown + "\n+++ " + shown + "\n");
      headers_written_ = true;
    }
    copy_old_lines(hunk_.old_start, -1);
    put_text("@@ -" + range_text(hunk_.old_start, hunk_.old_count) + " +" +
             range_text(hunk_.new_start, hunk_.new_count) + " @@\n");
  }
}

int diff_writer::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    if (out_.error()) return out_.error_number();
    // The bytes may be cut anywhere. Events run only at a line start, and before the line's first
    // byte is written, since they may put old lines in front of it. New lines outside a block are
    // counted and dropped: context comes from the old data.
    if (new_lines_.at_line_start()) events_at_line();
    const auto* end = static_cast<const unsigned char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const std::size_t n = end ? static_cast<std::size_t>(end - bytes.data()) + 1 : bytes.size();
    if (adding_) {
      if (new_lines_.at_line_start()) put('+');
      out_.put_run(bytes.first(end ? n - 1 : n));
      if (end) put('\n');
    }
    if (end) {
      ++new_lines_.complete;
      new_lines_.partial = false;
    } else {
      new_lines_.partial = true;
    }
    bytes = bytes.subspan(n);
  }
  return out_.error() ? out_.error_number() : 0;
}

int diff_writer::finish() {
  // The mark must directly follow the unfinished '+' line, so it is written before the events
  // below, which may switch adding off and copy old lines.
  if (adding_ && new_lines_.partial) no_newline_mark();
  // The events at the end of the output: a last line that went is changed
  // into "no line".
  if (new_lines_.partial) {
    // The unfinished line counts as a whole one, which moves the position past it to where a
    // deletion at the end of the data is planned.
    new_lines_.complete += 1;
    new_lines_.partial = false;
  }
  events_at_line();
  return out_.error() ? -1 : 0;
}

}  // namespace kelvor
