// A second, simpler reading of the VYK layout for the fuzzer: which input
// lines are plain and which belong to records, the header state each record
// sees, and the keyword breaks of plain lines. It knows nothing of the record
// breaker's window; it walks the input line by line, so that the fuzzer can
// check the reformatter's counts and line lengths against it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvor::fuzzing {

struct layout {
  std::vector<int> record_headers;   // header state passed to each record, in order
  std::uint64_t plain_keyword_breaks = 0;
  bool ends_in_record = false;       // the data ended while a record was being read
};

inline layout read_layout(std::string_view in, bool break_keywords) {
  constexpr std::string_view header_text = "* Vyk:2.0";
  layout result;
  int header = -1;
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    if (in[i] == '1') {
      result.record_headers.push_back(header);
      result.ends_in_record = true;
      // Take lines into the record while, after a line feed and any NULs, an
      // empty line or a '2' follows.
      bool goes_on = true;
      while (goes_on) {
        const std::size_t lf = in.find('\n', i + 1);
        if (lf == std::string_view::npos) return result;
        i = lf + 1;
        for (;;) {
          while (i < n && in[i] == '\0') ++i;
          if (i == n) return result;
          if (in[i] == '\n') {
            ++i;
            continue;
          }
          goes_on = in[i] == '2';
          break;
        }
      }
      result.ends_in_record = false;
      continue;  // in[i] starts the next line
    }
    // A plain line.
    std::size_t column = 0;
    int keyword = 0;  // 0 outside, 1 after '%', 2 after '%' and a capital letter
    for (; i < n && in[i] != '\n'; ++i, ++column) {
      const char ch = in[i];
      if (header == -1) {
        if (column >= header_text.size()) {
          header = 2;
        } else if (ch != header_text[column]) {
          header = 0;
        }
      }
      if (break_keywords && keyword == 2 && ch == '%') ++result.plain_keyword_breaks;
      if (ch == '%') {
        keyword = 1;
      } else {
        keyword = keyword == 1 && ch >= 'A' && ch <= 'Z' ? 2 : 0;
      }
    }
    if (header == -1 && column == header_text.size()) header = 2;
    if (i < n) ++i;  // the line feed
  }
  return result;
}

}  // namespace kelvor::fuzzing
