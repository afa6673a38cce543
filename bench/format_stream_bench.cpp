// Throughput of format_stream alone over in-memory streams, on a generated
// corpus: no file system and no process start, only the reformatter and the
// character streams (input read from the corpus in place, output appended to
// a string). Reported in MB/s of input (10^6 bytes per second). Beside them,
// the floors of the record pass's design (design_floor.h).
//
// Extra argument, besides Google Benchmark's own: --corpus-mib=N (default 64).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus_generator.h"
#include "design_floor.h"
#include "platform/char_stream.h"
#include "reformat/format_stream.h"
#include "reformat/reformat_settings.h"

namespace {

using kelvor::keyword_conversion;
using kelvor::reformat_settings;
using kelvor::stream_mode;

std::uint64_t corpus_mib = 64;

const std::string& corpus() {
  static const std::string text = kelvor::bench::make_corpus(corpus_mib * 1024 * 1024);
  return text;
}

// What the hook presets and the matching command-line options leave in the
// settings that format_stream reads.
reformat_settings length_fields_keywords(keyword_conversion mode, bool break_keywords) {
  reformat_settings settings;
  settings.break_at_length = true;
  settings.max_length = 60;
  settings.break_at_fields = true;
  settings.break_keywords = break_keywords;
  settings.keyword_mode = mode;
  return settings;
}

enum class pass {
  write,  // the conversion
  count,  // the counting pre-scan alone
  hook,   // CREATE and REPLACE: the counting pre-scan, then the conversion
};

struct option_set {
  const char* name;
  reformat_settings settings;
};

// Input from the corpus in place: the stream copies it into its buffer as a
// file read would, and no iteration copies or frees the whole corpus.
class view_channel final : public kelvor::byte_channel {
 public:
  explicit view_channel(std::string_view data) : rest_(data) {}
  transfer read(std::span<unsigned char> dest) override {
    const std::size_t n = std::min(dest.size(), rest_.size());
    std::memcpy(dest.data(), rest_.data(), n);
    rest_.remove_prefix(n);
    return {n, 0};
  }
  int write(std::span<const unsigned char>) override { return 9; }  // EBADF
  int close() override { return 0; }

 private:
  std::string_view rest_;
};

// Output into a string in whole buffers. The test writer of memory_stream.h
// appends byte by byte so that it can fail at an exact byte, which costs more
// than the reformatter itself and would hide its speed.
class append_channel final : public kelvor::byte_channel {
 public:
  explicit append_channel(std::string& sink) : sink_(sink) {}
  transfer read(std::span<unsigned char>) override { return {0, 9}; }  // EBADF
  int write(std::span<const unsigned char> src) override {
    sink_.append(reinterpret_cast<const char*>(src.data()), src.size());
    return 0;
  }
  int close() override { return 0; }

 private:
  std::string& sink_;
};

bool run_pass(std::string_view data, std::string& sink, const reformat_settings& settings,
              bool write) {
  kelvor::char_stream input(std::make_unique<view_channel>(data), stream_mode::read_text);
  sink.clear();  // keeps its capacity, so the output faults in no pages
  auto output = write ? std::make_unique<kelvor::char_stream>(
                            std::make_unique<append_channel>(sink), stream_mode::write_text)
                      : nullptr;
  std::uint64_t lines = 0;
  const int result = kelvor::format_stream(input, output.get(), settings, &lines);
  benchmark::DoNotOptimize(lines);
  return result == 0 && (!output || output->close() == 0);
}

void bench_format_stream(benchmark::State& state, reformat_settings settings, pass kind) {
  const std::string& text = corpus();
  std::string sink;
  sink.reserve(text.size() + text.size() / 4);
  for (auto _ : state) {
    bool ok = true;
    if (kind != pass::write) ok = run_pass(text, sink, settings, false) && ok;
    if (kind != pass::count) ok = run_pass(text, sink, settings, true) && ok;
    if (!ok) {
      state.SkipWithError("format_stream failed");
      break;
    }
    benchmark::DoNotOptimize(sink.data());
  }
  const auto bytes = static_cast<std::int64_t>(state.iterations()) *
                     static_cast<std::int64_t>(text.size());
  state.SetBytesProcessed(bytes);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
  if (kind != pass::count) {
    state.counters["out/in"] = static_cast<double>(sink.size()) / static_cast<double>(text.size());
  }
}

// Takes --corpus-mib=N out of the arguments before Google Benchmark sees them.
bool take_own_arguments(int& argc, char** argv) {
  constexpr std::string_view flag = "--corpus-mib=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(flag)) {
      const long value = std::strtol(argv[i] + flag.size(), nullptr, 10);
      if (value < 1 || value > 4096) {
        std::fprintf(stderr, "format_stream_bench: --corpus-mib wants 1 to 4096\n");
        return false;
      }
      corpus_mib = static_cast<std::uint64_t>(value);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!take_own_arguments(argc, argv)) return 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  // -l -c -s -u0 is exactly what the CREATE and REPLACE presets set, so the
  // hook pass below runs the same settings with the pre-scan in front.
  const std::vector<option_set> option_sets = {
      {"l_c_s_u0", length_fields_keywords(keyword_conversion::to_percent, true)},
      {"l_c_u1", length_fields_keywords(keyword_conversion::to_ampersand, false)},
      {"none", reformat_settings{}},
  };
  for (const option_set& options : option_sets) {
    for (const auto& [kind, label] : {std::pair{pass::write, "write"}, {pass::count, "count"}}) {
      const std::string name = std::string("format_stream/") + label + "/" + options.name;
      benchmark::RegisterBenchmark(name.c_str(), bench_format_stream, options.settings, kind)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("format_stream/hook/CREATE", bench_format_stream,
                               option_sets.front().settings, pass::hook)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  kelvor::bench::register_design_floors(corpus());
  kelvor::bench::register_pattern_floors(corpus());
  kelvor::bench::register_break_floors(corpus());

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
