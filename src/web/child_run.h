// This program's own executable run as a child for a route: `maillist
// labels` and `maillist import` do their work exactly as on the command
// line, the options handed over as separate arguments (never through a
// shell), standard input fed from the request, in bounded time and output.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace maillist::web {

struct ChildRun {
  bool ran = false;  // it ran to its end in time
  int status = -1;   // its exit status
  std::string out, err;
};

// Starts `argv` (`file` looked up on PATH when `search_path`) with the file
// actions given and the ending signals open, as any run of a program takes
// them, whatever this thread blocks: posix_spawn's result.
[[nodiscard]] int spawn_with_signals_open(pid_t& pid, const char* file, bool search_path,
                                          const posix_spawn_file_actions_t& actions, char* const argv[]);

// Runs `maillist ARGS` with `input` on its standard input.
[[nodiscard]] ChildRun run_self(const std::vector<std::string>& args, std::string_view input = {});

// The subcommand's report, without its "maillist COMMAND: " prefixes.
[[nodiscard]] std::string report_of(const ChildRun& run, std::string_view command);

}  // namespace maillist::web
