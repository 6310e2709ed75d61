// The command line: --help, --version and the subcommands.
#pragma once

namespace maillist {

inline constexpr const char* kVersion = "1.0.0";

// Parses the arguments (there is at least one) and runs what they ask for;
// returns the exit status: 0 when all the work was done, 2 for a usage
// error, otherwise what the subcommand returns.
int run_cli(int argc, char** argv);

}  // namespace maillist
