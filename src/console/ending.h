// The ways the program ends other than the menu answer "6".  Each one unwinds
// the procedures back to main, which closes the files, gives the terminal
// back and shows the last screen before it exits.
#pragma once

namespace maillist {

// The keys ran out (a script, or standard input when it is not a terminal).
struct InputEnded {};

// An ending signal (SIGINT, SIGQUIT, SIGTERM, SIGHUP) was acted on.
struct Terminated {
  int signal_number;
};

// The program ends at once with this status ("fdopen failed" ends it with 1).
struct ProgramExit {
  int status;
};

}  // namespace maillist
