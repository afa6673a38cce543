#include "design_floor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "reformat/byte_classes.h"
#include "reformat/reformat_settings.h"

namespace kelvor::bench {

namespace {

enum class floor_kind {
  find,        // the masks of the bytes that matter, 64 bytes at a time
  visit,       // and each such byte taken from its mask
  visit_copy,  // and the run before it copied out, as the pass copies runs
  dispatch,    // and a step chosen by the byte, doing the least a step can
  byte_loop,   // no masks: every byte through one step without a branch
  shaped,      // as dispatch, but the step looked up by the byte, not jumped to
};

// A step as data: the bytes it stores, and what it does to the line. The
// bytes go out as one 8-byte word; their order does not matter here.
struct step_shape {
  std::uint64_t bytes = 0;
  std::uint64_t letter_mask = 0;  // where the byte after it goes into `bytes`
  std::int64_t keep_line = 0;     // all ones: the line length goes on
  std::int64_t entries = 0;
  std::uint8_t length = 0;
  std::uint8_t advance = 1;
  bool breaks_first = false;
};

struct shape_table {
  std::array<std::uint8_t, 256> of{};
  std::array<step_shape, 8> shapes{};
  shape_table() {
    const auto word = [](std::string_view text) {
      std::uint64_t w = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        w |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
      }
      return w;
    };
    shapes[0] = {0, 0, -1, 0, 0, 0, false};                       // taken by the step before
    shapes[1] = {word("\r\n"), 0, -1, 0, 0, 3, false};           // a line end joined
    shapes[2] = {word("{*"), 0, -1, 2, 2, 1, false};              // tab
    shapes[3] = {word("}"), 0, -1, 1, 1, 1, true};                // field end
    shapes[4] = {word("{"), 0, -1, 1, 1, 1, true};                // field opening
    shapes[5] = {word({"%\0\r\n2", 5}), 0xff00, 0, 0, 5, 2, false}; // keyword broken
    shapes[6] = {word({"%\0%\r\n2", 6}), 0xff00, 0, 0, 6, 3, true}; // keyword on its own line
    of['\r'] = 1;
    of['\n'] = 1;
    of['\t'] = 2;
    of['}'] = 3;
    of['{'] = 4;
    of['%'] = 5;
    of['&'] = 6;
  }
};

std::uint64_t mask_of_block(const byte_set& set, const unsigned char* p) noexcept {
  std::uint64_t found = 0;
  if (set.by_vector()) {
    for (int i = 0; i < 64; i += 16) found |= std::uint64_t{set.mask16(p + i)} << i;
  } else {
    for (int i = 0; i < 64; ++i) found |= std::uint64_t{set.contains(p[i])} << i;
  }
  return found;
}

struct sums {
  std::uint64_t found = 0;
  std::int64_t line_length = 0;
  unsigned char* out = nullptr;
};

// One pass over `in` (a multiple of 64 bytes, with 64 readable bytes after
// it); `out` has room for twice as many bytes.
template <floor_kind kind>
sums one_pass(const byte_set& set, const unsigned char* in, std::size_t size,
              unsigned char* out) noexcept {
  static const shape_table table;
  sums s;
  s.out = out;
  const unsigned char* run = in;
  for (std::size_t b = 0; b < size; b += 64) {
    const unsigned char* block = in + b;
    std::uint64_t pending = mask_of_block(set, block);
    if constexpr (kind == floor_kind::find) {
      s.found += static_cast<std::uint64_t>(std::popcount(pending));
      continue;
    }
    if constexpr (kind == floor_kind::byte_loop) {
      for (int i = 0; i < 64; ++i) {
        const std::uint64_t special = (pending >> i) & 1;
        *s.out = block[i];
        s.out += 1 + special;  // a special byte leaves room for a second
        s.line_length = special != 0 ? 0 : s.line_length + 1;
        s.found += s.line_length >= 60 ? 1 : 0;
      }
      continue;
    }
    while (pending != 0) {
      const unsigned char* at = block + std::countr_zero(pending);
      pending &= pending - 1;
      if constexpr (kind == floor_kind::visit) {
        s.found += *at;
        continue;
      }
      if constexpr (kind == floor_kind::shaped) {
        // A byte that the step before took with it stores nothing.
        const bool taken = at < run;
        // Looked up whether taken or not, so that where the next run starts
        // does not wait on the lookup.
        const step_shape& shape = table.shapes[table.of[*at]];
        const std::ptrdiff_t count = taken ? 0 : at - run;
        std::memcpy(s.out, run, 32);
        if (count > 32) std::memcpy(s.out, run, static_cast<std::size_t>(count));
        s.out += count;
        s.line_length += count;
        // Arithmetic, not &&, which the compiler turns into branches.
        const int breaks = static_cast<int>(!taken) & static_cast<int>(shape.breaks_first) &
                           static_cast<int>(s.line_length > 0);
        std::memcpy(s.out, "\r\n2", 4);
        s.out += 3 * breaks;
        const std::uint64_t bytes =
            shape.bytes | ((std::uint64_t{at[1]} << 8) & shape.letter_mask);
        std::memcpy(s.out, &bytes, 8);
        s.out += taken ? 0 : shape.length;
        const std::int64_t line =
            (s.line_length & shape.keep_line & (std::int64_t{breaks} - 1)) + shape.entries;
        s.line_length = taken ? s.line_length : line;
        run = taken ? run : at + shape.advance;
        continue;
      }
      const std::ptrdiff_t count = at - run;
      std::memcpy(s.out, run, 32);
      if (count > 32) std::memcpy(s.out, run, static_cast<std::size_t>(count));
      s.out += count;
      s.line_length += count;
      run = at + 1;
      if constexpr (kind == floor_kind::visit_copy) {
        *s.out++ = *at;
        continue;
      }

      switch (*at) {
        case '\r':
          s.out[0] = '\r';
          s.out[1] = '\n';
          s.out += 2;
          s.line_length = 0;
          break;
        case '\n':
          ++s.found;
          break;
        case '\t':
          s.out[0] = '{';
          s.out[1] = '*';
          s.out += 2;
          s.line_length += 2;
          break;
        case '{':
        case '}':
          if (s.line_length > 0) {
            std::memcpy(s.out, "\r\n2", 3);
            s.out += 3;
            s.line_length = 0;
          }
          *s.out++ = *at;
          ++s.line_length;
          break;
        case '%':
          *s.out++ = '%';
          s.line_length += 3;
          break;
        case '&':
          *s.out++ = '%';
          s.line_length = 0;
          break;
        default:
          s.found += 7;
      }
    }
  }
  return s;
}

template <floor_kind kind>
void bench_floor(benchmark::State& state, const std::string* corpus) {
  reformat_settings settings;  // the CREATE preset's: -l -c -s -u0
  settings.break_at_length = true;
  settings.max_length = 60;
  settings.break_at_fields = true;
  settings.break_keywords = true;
  settings.keyword_mode = keyword_conversion::to_percent;
  const byte_classes classes = classify_bytes(settings, true);
  const std::size_t size = corpus->size() / 64 * 64;
  std::vector<unsigned char> in(corpus->begin(), corpus->end());
  in.resize(size + 64, ' ');
  std::vector<unsigned char> out(2 * size + 256);
  for (auto _ : state) {
    const sums s = one_pass<kind>(classes.record_stops, in.data(), size, out.data());
    benchmark::DoNotOptimize(s.found);
    benchmark::DoNotOptimize(s.line_length);
    benchmark::DoNotOptimize(s.out);
    benchmark::ClobberMemory();
  }
  count_input(state, size);
}

}  // namespace

void count_input(benchmark::State& state, std::size_t size) {
  const auto bytes =
      static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size);
  state.SetBytesProcessed(bytes);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void register_design_floors(const std::string& corpus) {
  const auto add = [&](const char* name, void (*fn)(benchmark::State&, const std::string*)) {
    register_floor(name, fn, corpus);
  };
  add("floor/find", bench_floor<floor_kind::find>);
  add("floor/visit", bench_floor<floor_kind::visit>);
  add("floor/visit_copy", bench_floor<floor_kind::visit_copy>);
  add("floor/dispatch", bench_floor<floor_kind::dispatch>);
  add("floor/byte_loop", bench_floor<floor_kind::byte_loop>);
  add("floor/shaped", bench_floor<floor_kind::shaped>);
}

}  // namespace kelvor::bench
