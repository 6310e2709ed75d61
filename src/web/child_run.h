// This program's own executable run as a child for a route: `maillist
// labels` and `maillist import` do their work exactly as on the command
// line, the options handed over as separate arguments (never through a
// shell), standard input fed from the request, in bounded time and output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace maillist::web {

struct ChildRun {
  bool ran = false;  // it ran to its end in time
  int status = -1;   // its exit status
  std::string out, err;
};

// Runs `maillist ARGS` with `input` on its standard input.
[[nodiscard]] ChildRun run_self(const std::vector<std::string>& args, std::string_view input = {});

// The subcommand's report, without its "maillist COMMAND: " prefixes.
[[nodiscard]] std::string report_of(const ChildRun& run, std::string_view command);

}  // namespace maillist::web
