// Generates realistic VYK record files for the benchmarks.
//
// A corpus is the header line "* Vyk:2.0", then blocks: a few comment lines
// now and then, and one record of one to five lines ('1' then '2'...) with up
// to 60 data characters each: words, field markers "{." and "}", tabs, SCCS
// keywords %X% and Ostrane keywords &X&, and spaces and backslashes at line
// ends. Every line ends in CR LF. The bytes depend only on the seed (the
// generator has its own random source), so every run and every machine
// measures the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvor::bench {

inline constexpr std::uint64_t default_corpus_seed = 20240601;

class corpus_generator {
 public:
  explicit corpus_generator(std::uint64_t seed) noexcept : state_(seed) {}

  // The version-2.0 header line with its CR LF.
  static void append_header(std::string& out);
  // Zero or more comment lines, then one record.
  void append_block(std::string& out);

 private:
  std::uint64_t next() noexcept;
  // Near-uniform in [0, bound); bound > 0.
  std::uint32_t below(std::uint32_t bound) noexcept;
  bool chance(std::uint32_t per_thousand) noexcept { return below(1000) < per_thousand; }
  char pick(const char* alphabet, std::uint32_t size) noexcept;

  void append_comment(std::string& out);
  void append_record_line(std::string& out, char kind);
  // One token of record data, at most `room` characters long.
  void append_token(std::string& line, std::size_t room);
  void append_word(std::string& line, std::size_t max_length);

  std::uint64_t state_;
};

// A whole corpus of at least `size` bytes: the header line and whole blocks,
// so it overshoots by less than one block.
std::string make_corpus(std::uint64_t size, std::uint64_t seed = default_corpus_seed);

}  // namespace kelvor::bench
