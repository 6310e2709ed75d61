// What every subcommand works with, and how a subcommand joins the command
// line.  A subcommand is one file in this folder that defines
//   void add_NAME_command(CLI::App& app, CliContext& context);
// which adds its CLI::App (description, options, --help) and a callback
// that does the work and sets context.status, and one line X(NAME) in
// MAILLIST_SUBCOMMANDS below.  Data goes to `out`, the report to `err`.
#pragma once

#include <cstdio>
#include <span>

#include "core/store/io.h"

namespace CLI {
class App;
}

namespace maillist {

struct CliContext {
  Io& io;          // the files, relative to the current directory
  std::FILE* in;   // standard input, for "-"
  std::FILE* out;  // standard output: the data
  std::FILE* err;  // standard error: the report
  int status = 0;  // set by the subcommand that ran
};

// The subcommands, in the order the usage lists them, one X(name) a line.
#define MAILLIST_SUBCOMMANDS(X) \
  X(export)                     \
  X(import)                     \
  X(duplicates)                 \
  X(labels)                     \
  X(letters)                    \
  X(serve)

#define MAILLIST_DECLARE_SUBCOMMAND(name) void add_##name##_command(CLI::App& app, CliContext& context);
MAILLIST_SUBCOMMANDS(MAILLIST_DECLARE_SUBCOMMAND)
#undef MAILLIST_DECLARE_SUBCOMMAND

using AddCommand = void (*)(CLI::App& app, CliContext& context);

// Parses argv with the subcommands `commands` and runs what it asks for:
// run_cli with another list, so that the tests can give one of their own.
int run_cli_with(std::span<const AddCommand> commands, int argc, const char* const* argv, CliContext& context);

}  // namespace maillist
