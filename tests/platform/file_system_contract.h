// What every file system promises (platform/file_system.h and
// platform/held_file.h), written once as a table of cases against the
// interface, and run on each implementation: the tests' fake, the POSIX
// code on a temporary directory, the Windows code under wine. A case that
// passes on the fake and fails on a real one (or the other way round) is a
// place where the fake would let the update's tests pass on code that
// breaks the promise.
//
// Where the interface lets an implementation do without something (marks,
// links, a read-only open, a rename by exchange, the deferred completion of
// a batch), the case asks the implementation which it does, as the update
// does, and holds it to the promise of that answer.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace kelvor::testing {

// One implementation as a case sees it: the file system, a directory of
// the case's own, and what another process (or a user at a shell) does to
// that directory behind the file system's back.
class contract_subject {
 public:
  virtual ~contract_subject() = default;

  virtual file_system& fs() = 0;
  // The full name of `entry` of the case's directory, as the tool would be
  // given it.
  virtual std::string name(std::string_view entry) const = 0;

  // Outside the interface: writes `entry` anew (read-only when not
  // `writable`), reads it (nothing when there is no file there), renames
  // it over whatever is at `to`, deletes it, makes a directory.
  virtual void write(std::string_view entry, std::string_view data, bool writable = true) = 0;
  virtual std::optional<std::string> read(std::string_view entry) = 0;
  virtual void rename(std::string_view from, std::string_view to) = 0;
  virtual void remove(std::string_view entry) = 0;
  virtual void make_directory(std::string_view entry) = 0;
  // A symbolic link `entry` to `target` (relative to the directory); false
  // where the platform's updates meet no links.
  virtual bool make_link(std::string_view entry, std::string_view target) = 0;
};

struct contract_case {
  const char* promise;  // a name for the test's name: letters and '_'
  void (*check)(contract_subject& subject);
};

std::span<const contract_case> file_system_contract();

inline void PrintTo(const contract_case& c, std::ostream* os) { *os << c.promise; }

// The case's promise as the name of its test.
struct by_promise {
  std::string operator()(const auto& info) const { return info.param.promise; }
};

}  // namespace kelvor::testing
