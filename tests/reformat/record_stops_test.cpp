// The stop finders of the whole-record pass: each vector unit gives the
// masks that the bytes taken one by one give, for every setting that
// changes them, on blocks dense in the bytes that matter.
#include "reformat/record_stops.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "reformat/vector_unit.h"

namespace kelvor {
namespace {

// The bytes the finders look at, and a few that they must pass over.
using namespace std::string_view_literals;
constexpr std::string_view alphabet = "\n\r\x1A\t{}.%&2\\ AZaz\0x"sv;

std::array<unsigned char, 80> block_of(std::uint64_t seed) {
  std::array<unsigned char, 80> block{};
  for (unsigned char& b : block) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<unsigned char>(alphabet[static_cast<std::size_t>((seed >> 33) % alphabet.size())]);
  }
  return block;
}

TEST(RecordStops, EveryUnitFindsWhatTheBytesOneByOneGive) {
  const bool avx2 = vector_unit_to_run(vector_unit::avx2) == vector_unit::avx2;
  for (int flags = 0; flags < 64; ++flags) {
    reformat_settings settings;
    settings.break_at_fields = (flags & 1) != 0;
    settings.break_keywords = (flags & 2) != 0;
    settings.keyword_mode = (flags & 12) == 4   ? keyword_conversion::to_percent
                            : (flags & 12) == 8 ? keyword_conversion::to_ampersand
                                                : keyword_conversion::off;
    const bool text_input = (flags & 16) != 0;
    const record_stop_finder finder(settings, text_input);
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
      const std::array<unsigned char, 80> block = block_of(seed * 64 + static_cast<unsigned>(flags));
      const stop_masks expected = finder.bytes_one_by_one(block.data());
      SCOPED_TRACE(::testing::Message() << "flags " << flags << ", seed " << seed);
      EXPECT_EQ(finder.baseline(block.data()), expected);
#if KELVOR_HAS_AVX2_UNIT
      if (avx2) {
        EXPECT_EQ(finder.avx2(block.data()), expected);
      }
#endif
    }
  }
  (void)avx2;
}

// The shapes that the pass takes with no branch, and what it must leave to
// the steps that state every rule.
TEST(RecordStops, TellsTheCommonShapesFromTheRest) {
  reformat_settings settings;
  settings.break_at_fields = true;
  settings.break_keywords = true;
  settings.keyword_mode = keyword_conversion::to_percent;
  const record_stop_finder finder(settings, true);
  struct shape_case {
    std::string_view bytes;
    bool stop;
    bool regular;
  };
  const shape_case cases[] = {
      {"\r\n2a", true, true},     // a join
      {"\r\n2\r", true, false},   // a bare '2' line
      {"\r\nP", true, false},     // the record ends
      {"\n2a", true, true},       // a join of a lone LF
      {"\t", true, true},
      {"{.", true, true},
      {"{a", false, false},       // data
      {"{\r", true, false},       // a marker may follow a join
      {"}", true, true},
      {"%A%", true, true},
      {"%Ab", false, false},      // data
      {"%A\r", true, false},      // a keyword may close after a join
      {"&A&x", true, true},
      {"&A&\r", true, false},     // the record's line end follows it
      {"&a&", false, false},
      {"\x1A", true, false},
      {"\\", false, false},
  };
  for (const shape_case& c : cases) {
    std::array<unsigned char, 80> block{};
    block.fill('x');
    for (std::size_t i = 0; i < c.bytes.size(); ++i) block[i] = static_cast<unsigned char>(c.bytes[i]);
    const stop_masks m = finder.baseline(block.data());
    EXPECT_EQ((m.stops & 1U) != 0, c.stop) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ((m.regular & 1U) != 0, c.regular) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace kelvor
