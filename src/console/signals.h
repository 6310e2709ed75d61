// Termination signals without a handler: SIGTERM and SIGHUP are blocked at
// start and collected while the program waits for a key, so that the program
// can end through its normal way out (files closed, terminal given back).
#pragma once

namespace maillist {

// Blocks SIGTERM and SIGHUP, and ignores SIGPIPE and SIGXFSZ so that a write
// to a closed printer pipe or past the file-size limit fails instead of
// killing the program.
void prepare_signals();

// Throws Terminated when SIGTERM or SIGHUP is pending.
void check_termination();

}  // namespace maillist
