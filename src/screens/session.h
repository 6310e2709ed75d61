// One run of the interactive program on a state object: the main loop to
// its end, however it ends, and the files closed as the program's end closes
// them.  The program itself, the tests and the fuzzer all run it so.
#pragma once

#include "screens/program.h"

namespace maillist {

enum class SessionEnd {
  exit_chosen,   // the menu answer "6"
  program_exit,  // "fdopen failed"
  input_ended,   // the keys ran out before Exit was chosen
  terminated,    // an ending signal (SIGINT, SIGQUIT, SIGTERM, SIGHUP) was acted on
};

struct SessionResult {
  SessionEnd how = SessionEnd::exit_chosen;
  // The program's exit status: 0 after "6", 1 after "fdopen failed", 3 when
  // the keys ran out, 128 + the signal number after a termination signal.
  int status = 0;
};

[[nodiscard]] SessionResult run_session(Program& p);

}  // namespace maillist
