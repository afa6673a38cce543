// The bundled examples still convert to the outputs shipped beside them.
//
// examples/expected/<input>.<options>.out holds the bytes that
// `kelvor <options> <input>` leaves in a copy of examples/<input>. The
// options are the '_'-separated parts of <options>, each given a leading '-'
// (l30_c runs -l30 -c; rcreate runs -rcreate). Every such file is one case,
// so adding an example needs no change here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

const fs::path examples_dir{KELVOR_EXAMPLES_DIR};

struct example_case {
  std::string input;                   // file name under examples/
  std::vector<std::string> arguments;  // the options, before the file name
  fs::path expected;                   // examples/expected/...out
  std::string test_name;
};

// "stock.vyk.l40_b.out" -> input stock.vyk, options -l40 -b.
bool parse_case(const fs::path& expected, example_case& result) {
  const std::string stem = expected.stem().string();  // without ".out"
  const auto dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size()) return false;
  result.input = stem.substr(0, dot);
  result.expected = expected;
  result.arguments.clear();
  const std::string options = stem.substr(dot + 1);
  std::size_t start = 0;
  while (start <= options.size()) {
    const auto end = std::min(options.find('_', start), options.size());
    std::string argument(1, '-');
    argument.append(options, start, end - start);
    result.arguments.push_back(argument);
    start = end + 1;
  }
  result.test_name = stem;
  std::replace_if(
      result.test_name.begin(), result.test_name.end(),
      [](char c) { return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')); },
      '_');
  return true;
}

std::vector<example_case> find_cases() {
  std::vector<example_case> cases;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(examples_dir / "expected", error)) {
    example_case c;
    if (entry.path().extension() == ".out" && parse_case(entry.path(), c)) cases.push_back(c);
  }
  std::sort(cases.begin(), cases.end(),
            [](const example_case& a, const example_case& b) { return a.test_name < b.test_name; });
  return cases;
}

// Shown in test listings in place of the object's bytes.
void PrintTo(const example_case& c, std::ostream* os) { *os << c.expected.filename().string(); }

class example_file : public ::testing::TestWithParam<example_case> {};

TEST_P(example_file, converts_to_the_expected_bytes) {
  const example_case& c = GetParam();
  const temp_dir dir;
  const std::string original = read_file(examples_dir / c.input);
  dir.write(c.input, original);

  std::vector<std::string> arguments = c.arguments;
  arguments.push_back(c.input);
  const process_result run = run_kelvor(arguments, dir.path());

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "updating file " + c.input + " (" + std::to_string(original.size()) + " bytes)\n");
  EXPECT_EQ(dir.read(c.input), read_file(c.expected)) << "kelvor " << ::testing::PrintToString(arguments);
  // The backup is gone and nothing else was left behind.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{c.input});
}

INSTANTIATE_TEST_SUITE_P(bundled, example_file, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<example_case>& param_info) { return param_info.param.test_name; });

}  // namespace
}  // namespace kelvor::testing
