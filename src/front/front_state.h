// The run state the front end shares between its steps.
//
// `stop_requested` is the one run-wide flag of the front end: off at the
// start, set by every call of `usage`, never cleared. While it is on, no file
// is processed. It lives in an object passed by reference rather than in a
// global, so each run (and each test) starts with its own.
#pragma once

namespace kelvor {

struct front_state {
  bool stop_requested = false;
};

}  // namespace kelvor
