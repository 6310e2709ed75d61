// The whole program: the command line, the choice of keyboard (the terminal,
// or standard input when it is not one), the main loop, and every way out.
#pragma once

namespace maillist {

inline constexpr const char* kVersion = "1.0.0";

// Returns the exit status: 0 after "6", 1 after "fdopen failed", 2 for a bad
// argument, 3 when the keys from standard input ran out, 128 + the signal
// number after SIGTERM or SIGHUP.
int run_program(int argc, char** argv);

}  // namespace maillist
