#include "front/long_help.h"

#include <string>

#include "front/build_info.h"
#include "front/front_state.h"
#include "front/usage.h"

namespace kelvor {

void print_long_help(text_sink& out) {
  front_state unused;  // the run ends after the help whatever the flag says
  usage(out, unused);
  out.write(
      "Long options, anywhere among the arguments, in either case:\n"
      "  --check    : change nothing; list the files that a run would change\n"
      "               (exit status 0: none, 1: some, else the error number)\n"
      "  --diff     : as --check, and show the changes as a unified diff\n"
      "               (patch -p0 applies it)\n"
      "  --stdin    : convert the standard input to the standard output\n"
      "               (with --check or --diff: check it, named -)\n"
      "  --jobs=N   : convert a file of 8 MiB or more on N threads, and many\n"
      "               files on at most N (1 to 64; 1: no thread at all;\n"
      "               default: one per processor it may use, at most 8)\n"
      "  --settings=FILE\n"
      "             : read letter options from FILE first (blanks and line\n"
      "               ends between them, # to the line's end a comment);\n"
      "               the command line's own options win. Without it, the\n"
      "               nearest .kelvor from the current directory up to the\n"
      "               repository's top is read (-x names it)\n"
      "  --no-settings : read no settings file\n"
      "  --git-filter-process : serve git's long-running filter protocol\n"
      "               (filter.<driver>.process); clean converts with the\n"
      "               letter options given, smudge gives the stored bytes back\n"
      "  --recursive: update the files below each directory named as well\n"
      "  --include=GLOB, --exclude=GLOB : the files of a directory that are\n"
      "               taken, by base name (* and ?; repeatable; default\n"
      "               --include=*.vyk); an exclude also leaves out the\n"
      "               directories it matches, and one with a / is a path from\n"
      "               the directory named (gen/old, gen/*); --check and --diff\n"
      "               walk directories always; hidden directories and links\n"
      "               are passed over\n"
      "  --recover  : put back the old files that killed runs left under their\n"
      "               backup names, for the files and directories named (none:\n"
      "               the tree below the current directory; --recursive: the\n"
      "               trees below those named)\n"
      "  --help     : this help, on the standard output\n"
      "  --version  : the version and the build date\n"
      "  --         : every later argument is a file, even one that begins with -\n"
      "With --check, --diff, --jobs, --settings, --no-settings, --recursive,\n"
      "--include or --exclude a run over files ends with one line on the error\n"
      "stream (not with -q): \"3 files updated, 5 unchanged, 1 failed\"\n"
      "(--check and --diff: \"3 files would change, ...\"); a check of no file\n"
      "says \"No files to check\" instead, with each --include that matched\n"
      "nothing (with -q too).\n"
      "With a long option, \"updating file\" is said only of a file rewritten,\n"
      "and a long run on a terminal shows a progress line (not with -q or\n"
      "--jobs=1).\n"
      "A word that begins with -- and is none of these is a bad option; beside\n"
      "any of them it ends the run with status 1.\n");
}

// Gives two lines, the name with the version and then "built" with date and time. They are joined
// in one string first, so the sink receives a single write.
void print_version(text_sink& out) {
  std::string text = "kelvor ";
  text.append(version_text);
  text.append("\nbuilt ");
  text.append(build_date());
  text += ' ';
  text.append(build_time());
  text += '\n';
  out.write(text);
}

}  // namespace kelvor
