// vyk_corpus: writes generated VYK corpora for the benchmarks.
//
//   vyk_corpus [--seed N] SIZE FILE               one file of SIZE (1M to 1G)
//   vyk_corpus [--seed N] --files COUNT SIZE DIR  COUNT files of about SIZE in DIR
//
// SIZE is a byte count with an optional K, M or G (binary units). Whole blocks
// are written, so a file is at most one block longer than SIZE.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "corpus_generator.h"

namespace {

using kelvor::bench::corpus_generator;

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t min_single_size = mib;
constexpr std::uint64_t max_single_size = 1024 * mib;
constexpr std::uint64_t max_file_count = 1000000;
constexpr std::size_t write_chunk = 1 << 20;

struct file_closer {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

void print_usage() {
  std::fputs(
      "usage: vyk_corpus [--seed N] SIZE FILE\n"
      "       vyk_corpus [--seed N] --files COUNT SIZE DIR\n"
      "SIZE is bytes with an optional K, M or G suffix; a single file takes 1M to 1G.\n",
      stderr);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "4096", "4K", "256M", "1G"; also "256MiB".
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t unit = 1;
  if (text.ends_with("iB")) text.remove_suffix(2);
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': unit = 1024; break;
      case 'M': case 'm': unit = mib; break;
      case 'G': case 'g': unit = 1024 * mib; break;
      default: break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  const auto value = parse_number(text);
  if (!value || *value > UINT64_MAX / unit) return std::nullopt;
  return *value * unit;
}

// Writes the header and blocks until `size` bytes; false (reported) on failure.
bool write_corpus(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  file_handle file{std::fopen(path.c_str(), "wb")};
  if (!file) {
    std::fprintf(stderr, "vyk_corpus: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  corpus_generator generator(seed);
  std::string buffer;
  buffer.reserve(write_chunk + 1024);
  corpus_generator::append_header(buffer);
  std::uint64_t written = 0;
  while (written + buffer.size() < size) {
    generator.append_block(buffer);
    if (buffer.size() >= write_chunk) {
      if (std::fwrite(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) break;
      written += buffer.size();
      buffer.clear();
    }
  }
  bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file.get()) == buffer.size();
  ok = std::fflush(file.get()) == 0 && ok && !std::ferror(file.get());
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "vyk_corpus: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  }
  return ok;
}

bool write_file_set(const std::string& directory, std::uint64_t count, std::uint64_t size,
                    std::uint64_t seed) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "vyk_corpus: cannot create %s: %s\n", directory.c_str(),
                 error.message().c_str());
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%05llu.vyk", static_cast<unsigned long long>(i));
    // Each file its own stream, so the files differ but the set is fixed.
    if (!write_corpus(directory + name, size, seed + i * 0x10001)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = kelvor::bench::default_corpus_seed;
  int at = 1;
  if (at + 1 < argc && std::string_view(argv[at]) == "--seed") {
    const auto value = parse_number(argv[at + 1]);
    if (!value) {
      std::fprintf(stderr, "vyk_corpus: bad seed %s\n", argv[at + 1]);
      return 2;
    }
    seed = *value;
    at += 2;
  }

  if (argc - at == 4 && std::string_view(argv[at]) == "--files") {
    const auto count = parse_number(argv[at + 1]);
    const auto size = parse_size(argv[at + 2]);
    if (!count || *count == 0 || *count > max_file_count || !size || *size == 0 ||
        *size > max_single_size) {
      print_usage();
      return 2;
    }
    return write_file_set(argv[at + 3], *count, *size, seed) ? 0 : 1;
  }

  if (argc - at == 2) {
    const auto size = parse_size(argv[at]);
    if (!size || *size < min_single_size || *size > max_single_size) {
      print_usage();
      return 2;
    }
    return write_corpus(argv[at + 1], *size, seed) ? 0 : 1;
  }

  print_usage();
  return 2;
}
