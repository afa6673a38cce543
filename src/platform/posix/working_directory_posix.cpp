/*
 * Asks for the path with a buffer that starts at 256 bytes and doubles while ERANGE says it is too
 * small; other errors leave `out` unchanged.
 */
#include <cerrno>
#include <vector>

#include "platform/posix/system_calls.h"
#include "platform/working_directory.h"

namespace kelvor {

using posix::system_calls;

int working_directory(std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    if (system_calls.getcwd(buffer.data(), buffer.size()) != nullptr) {
      out.assign(buffer.data());
      return 0;
    }
    if (errno != ERANGE) return errno != 0 ? errno : EIO;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kelvor
