// The process entry: hands the argument list and the console to the tool.
#include <string>
#include <vector>

#include "front/entry.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  // The shell has split and expanded the command line already; a Linux file
  // name may hold '*' or '?', so nothing is expanded again here.
  std::vector<std::string> arguments(argv, argv + argc);
  kelvor::install_interrupt_handlers();
  kelvor::console con{kelvor::standard_output(), kelvor::standard_error()};
  return kelvor::run_tool(arguments, con, kelvor::native_file_system());
}
