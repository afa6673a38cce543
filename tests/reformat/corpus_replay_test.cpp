// Every input the fuzz targets start from or once failed on, run through the
// fast reformatter, the threaded conversion and the literal reference, as
// given and amplified, as the differential fuzz target
// runs it: in every build and on every compiler, not only where libFuzzer is.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "differential_run.h"

namespace kelvor {
namespace {

namespace fs = std::filesystem;

const fs::path fuzz_dir{KELVOR_FUZZ_DIR};

std::vector<std::uint8_t> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct corpus {
  const char* name;
  const char* directory;  // under fuzz/
};

void PrintTo(const corpus& c, std::ostream* os) { *os << c.name; }

class CorpusReplay : public ::testing::TestWithParam<corpus> {};

TEST_P(CorpusReplay, FastEqualsTheReference) {
  const fs::path directory = fuzz_dir / GetParam().directory;
  ASSERT_TRUE(fs::is_directory(directory)) << directory;
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    ++inputs;
    const std::vector<std::uint8_t> bytes = contents(entry.path());
    const std::string failure = fuzzing::check(fuzzing::choose(bytes.data(), bytes.size()));
    EXPECT_TRUE(failure.empty()) << entry.path().filename().string() << ": " << failure;
  }
  EXPECT_GT(inputs, 0) << "no inputs in " << directory;
}

// The differential target's own seeds, its regressions, and the property
// target's seeds, whose first byte chooses the same settings.
INSTANTIATE_TEST_SUITE_P(
    Fuzz, CorpusReplay,
    ::testing::Values(corpus{"differential_seeds", "differential_corpus"},
                      corpus{"differential_regressions", "regressions/differential_fuzzer"},
                      corpus{"property_seeds", "corpus"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kelvor
