// The program's entry: with no arguments the interactive program, with
// any the command line.
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "cli/cli.h"
#include "core/store/signal_hold.h"
#include "screens/app.h"

int main(int argc, char** argv) {
  // Before anything else, and before the threads of any library start: an
  // ending signal waits from here until the interactive program or the
  // command line takes it.
  maillist::hold_ending_signals();
  std::setlocale(LC_ALL, "");
  // The screen shows code page 437 glyphs as UTF-8; without a UTF-8 locale
  // the terminal library could not draw them.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  return argc > 1 ? maillist::run_cli(argc, argv) : maillist::run_interactive();
}
