// The creation of a held file's successor on POSIX (held_file::
// create_successor): the new file at a free name of the held file's
// directory, never through a link, claimed, with no permission bits until
// its contents are complete; the old file's owner and group where the
// process may, and, once complete, its times (-p), exactly its access ACL
// or none, its bits (platform/successor_bits.h) and its user attributes
// (not its update mark). The completion reads the attributes through the
// held file's descriptor, which must outlive it. Internal to src/platform/posix; any
// thread.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "platform/held_file.h"
#include "platform/posix/posix_file_stream.h"

namespace kelvor::posix {

struct new_successor {
  int fd = -1;  // open for writing and claimed; the caller owns it
  struct stat status {};  // which file it is, when `known`
  bool known = false;
  std::unique_ptr<completion> on_complete;  // what it gets once complete
};

// Creates `leaf` in the directory of `dir_fd` as the successor of the file
// of `held_fd`: 0, or the error number (17 when anything is at the name),
// with nothing left open.
int create_successor_file(int dir_fd, const char* leaf, int held_fd,
                          const successor_request& request, new_successor& out);

}  // namespace kelvor::posix
