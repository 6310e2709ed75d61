// The interactive program: the choice of keyboard (the terminal, or standard
// input when it is not one), one session, and the last screen left visible.
#pragma once

namespace maillist {

// Returns the exit status: 0 after "6", 1 after "fdopen failed" or when the
// final screen cannot be written, 3 when the keys from standard input ran
// out, 128 + the signal number after SIGTERM or SIGHUP.
int run_interactive();

}  // namespace maillist
