#include "corpus_generator.h"

#include <array>

namespace kelvor::bench {

namespace {

constexpr std::size_t max_data_length = 60;

constexpr char lower[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char word_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char punctuation[] = ",.;:=-/()+#";

template <std::size_t N>
constexpr std::uint32_t length_of(const char (&)[N]) {
  return static_cast<std::uint32_t>(N - 1);
}

// Comment texts seen in real record files, some with identification keywords
// that -s breaks apart on plain lines.
constexpr std::array<const char*, 6> comment_phrases = {
    "* %W% %G%", "* section", "* generated listing", "* %I% of %E%",
    "* ---------------------------------------------", "* see field notes",
};

}  // namespace

void corpus_generator::append_header(std::string& out) { out += "* Vyk:2.0\r\n"; }

// splitmix64: tiny, fast and fully specified, unlike the standard distributions.
std::uint64_t corpus_generator::next() noexcept {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint32_t corpus_generator::below(std::uint32_t bound) noexcept {
  return static_cast<std::uint32_t>(((next() >> 32) * bound) >> 32);
}

char corpus_generator::pick(const char* alphabet, std::uint32_t size) noexcept {
  return alphabet[below(size)];
}

void corpus_generator::append_block(std::string& out) {
  if (chance(150)) {
    const std::uint32_t comments = 1 + below(2);
    for (std::uint32_t i = 0; i < comments; ++i) append_comment(out);
  }
  // Most records are short; a few span the full five lines.
  const std::uint32_t roll = below(100);
  const int lines = roll < 40 ? 1 : roll < 65 ? 2 : roll < 80 ? 3 : roll < 92 ? 4 : 5;
  append_record_line(out, '1');
  for (int i = 1; i < lines; ++i) append_record_line(out, '2');
}

void corpus_generator::append_comment(std::string& out) {
  out += comment_phrases[below(static_cast<std::uint32_t>(comment_phrases.size()))];
  if (chance(500)) {
    out += ' ';
    append_word(out, 12);
  }
  out += "\r\n";
}

void corpus_generator::append_record_line(std::string& out, char kind) {
  std::string line(1, kind);
  // Short lines now and then; most lines fill up to the limit.
  const std::size_t target = chance(200) ? 1 + below(20) : 30 + below(31);
  while (line.size() - 1 < target) append_token(line, target - (line.size() - 1));

  // Line ends the record breaker has to protect or unprotect.
  const std::uint32_t roll = below(1000);
  const bool room = line.size() - 1 < max_data_length;
  if (roll < 30 && room) {
    line += " \\";  // an escaped trailing space
  } else if (roll < 50 && room) {
    line += "\\\\";  // an escaped trailing backslash
  } else if (roll < 70 && room) {
    line += ' ';  // a bare trailing space
  } else if (roll < 80 && room) {
    line += '\\';  // a bare backslash, dropped on reading
  }
  line += "\r\n";
  out += line;
}

void corpus_generator::append_token(std::string& line, std::size_t room) {
  const std::uint32_t roll = below(1000);
  if (roll < 80 && room >= 3) {
    line += "{.";
    append_word(line, room - 2);
  } else if (roll < 130) {
    line += '}';
  } else if (roll < 170) {
    line += '\t';
  } else if (roll < 200 && room >= 3) {
    line += '%';
    line += pick(upper, length_of(upper));
    line += '%';
  } else if (roll < 230 && room >= 3) {
    line += '&';
    line += pick(upper, length_of(upper));
    line += '&';
  } else if (roll < 300) {
    line += pick(punctuation, length_of(punctuation));
  } else if (roll < 550) {
    line += ' ';
  } else if (roll < 600) {
    line += pick(lower, length_of(lower));
  } else {
    append_word(line, room);
  }
}

void corpus_generator::append_word(std::string& line, std::size_t max_length) {
  std::size_t length = 2 + below(8);
  if (length > max_length) length = max_length;
  for (std::size_t i = 0; i < length; ++i) line += pick(word_chars, length_of(word_chars));
}

std::string make_corpus(std::uint64_t size, std::uint64_t seed) {
  std::string text;
  text.reserve(static_cast<std::size_t>(size) + 512);
  corpus_generator generator(seed);
  corpus_generator::append_header(text);
  while (text.size() < size) generator.append_block(text);
  return text;
}

}  // namespace kelvor::bench
