// The signals that end the program (SIGINT, SIGQUIT, SIGTERM, SIGHUP) get
// no handler: they are blocked for the whole run and collected while the
// program waits for a key, and after work that must not be cut short (a
// sort, a label run), so that the program ends through its normal way out
// (files closed, temporary files removed, terminal given back) with 128 +
// the signal number.
#pragma once

namespace maillist {

// Blocks the ending signals, and ignores SIGPIPE and SIGXFSZ so that a
// write to a closed printer pipe or past the file-size limit fails instead
// of killing the program.
void prepare_signals();

// Throws Terminated when an ending signal is pending.
void check_termination();

}  // namespace maillist
