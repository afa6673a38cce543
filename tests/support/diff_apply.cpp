/*
 * Builds the new text by walking the old lines and the diff lines side by side. Old lines before a
 * hunk are copied, the hunk's context and removed lines are checked against the old text, and its
 * context and added lines go to the result. The position in the old text moves forward from hunk
 * to hunk, and what remains after the last one is copied. A mismatch ends the work with an empty
 * optional, so no half-patched text gets out.
 */
#include "support/diff_apply.h"

#include <cstdlib>
#include <vector>

namespace kelvor::testing {

namespace {

// Lines with their line feeds; the last may lack one.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    // The end lies past the line feed: "a\nb" gives "a\n" and "b", and a text that ends in a feed
    // gets no empty last line.
    const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// "a,b" or "a" after the sign.
bool read_range(const std::string& text, std::size_t& at, long& start, long& count) {
  char* end = nullptr;
  start = std::strtol(text.c_str() + at, &end, 10);
  at = static_cast<std::size_t>(end - text.c_str());
  // A range without a comma covers one line: "-3" reads as start 3, count 1.
  count = 1;
  if (at < text.size() && text[at] == ',') {
    count = std::strtol(text.c_str() + at + 1, &end, 10);
    at = static_cast<std::size_t>(end - text.c_str());
  }
  return true;
}

}  // namespace

std::optional<std::string> apply_unified_diff(const std::string& old_text, const std::string& diff) {
  const std::vector<std::string> old_lines = split_lines(old_text);
  const std::vector<std::string> diff_lines = split_lines(diff);
  std::string result;
  std::size_t old_at = 0;  // next old line to copy
  std::size_t i = 0;
  if (diff_lines.empty()) return old_text;
  if (diff_lines.size() < 2 || diff_lines[0].rfind("--- ", 0) != 0 ||
      diff_lines[1].rfind("+++ ", 0) != 0) {
    return std::nullopt;
  }
  i = 2;
  while (i < diff_lines.size()) {
    const std::string& header = diff_lines[i++];
    if (header.rfind("@@ -", 0) != 0) return std::nullopt;
    std::size_t at = 4;
    long old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    read_range(header, at, old_start, old_count);
    if (header.compare(at, 2, " +") != 0) return std::nullopt;
    at += 2;
    read_range(header, at, new_start, new_count);
    if (header.compare(at, 4, " @@\n") != 0) return std::nullopt;
    // An empty old range names the line it follows: "-3,0" copies three lines first, while "-3,2"
    // copies two and compares from the third.
    const std::size_t first = static_cast<std::size_t>(old_count == 0 ? old_start : old_start - 1);
    if (first < old_at || first > old_lines.size()) return std::nullopt;
    while (old_at < first) result += old_lines[old_at++];
    long seen_old = 0, seen_new = 0;
    while (seen_old < old_count || seen_new < new_count) {
      if (i >= diff_lines.size()) return std::nullopt;
      std::string line = diff_lines[i++];
      const char kind = line[0];
      line.erase(0, 1);
      if (i < diff_lines.size() && diff_lines[i] == "\\ No newline at end of file\n") {
        // The marker belongs to the line before it, whose feed is the diff's own and must go
        // before the comparison with the old text.
        if (line.empty() || line.back() != '\n') return std::nullopt;
        line.pop_back();
        ++i;
      }
      if (kind == ' ' || kind == '-') {
        if (old_at >= old_lines.size() || old_lines[old_at] != line) return std::nullopt;
        ++old_at;
        ++seen_old;
      }
      if (kind == ' ' || kind == '+') {
        result += line;
        ++seen_new;
      }
      if (kind != ' ' && kind != '-' && kind != '+') return std::nullopt;
    }
    if (seen_old != old_count || seen_new != new_count) return std::nullopt;
  }
  while (old_at < old_lines.size()) result += old_lines[old_at++];
  return result;
}

}  // namespace kelvor::testing
