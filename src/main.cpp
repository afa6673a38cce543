// The process entry: hands the argument list and the console to the tool.
#include "front/argument_list.h"
#include "front/entry.h"
#include "front/process_arguments.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/process_memory.h"

int main(int argc, char** argv) {
  // POSIX: argv as the shell split and expanded it (a file name may hold
  // '*' or '?'). Windows: the raw command line, split and expanded here.
  const auto arguments = kelvor::process_arguments(argc, argv);
  if (!arguments) {
    kelvor::standard_error().write(kelvor::argument_space_message);
    return kelvor::argument_space_exit_status;
  }
  kelvor::install_interrupt_handlers();
  kelvor::keep_freed_memory_for_reuse();
  kelvor::console con{kelvor::standard_output(), kelvor::standard_error()};
  return kelvor::run_tool(*arguments, con, kelvor::native_file_system());
}
