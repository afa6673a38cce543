// VYK texts that the whole-run tests of several modes share: every rule
// that a mode could handle otherwise (header, field markers, keywords in
// both notations, a tab, CR LF, a continuation, a last line without a line
// feed) stands in them.
#pragma once

#include <string>

namespace kelvor::testing {

inline const std::string sample =
    "* Vyk:2.0\n1abc{.def}ghi %I% &A& xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
    "* plain\n1short\n2cont\r\n* plain &B& line\n1%M%\t&R&\n";

inline const std::string second_sample = "* plain\n1a{.b\n\n* p\n1last line without a feed";

}  // namespace kelvor::testing
