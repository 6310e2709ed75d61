// Running the command line in process: arguments, standard input as text,
// and the status, standard output and standard error that came of it.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli/context.h"
#include "core/store/io.h"

namespace maillist::test {

struct CliOutcome {
  int status;
  std::string out;
  std::string err;
};

// `maillist ARGS...` with the subcommands `commands`, on the files of `io`.
inline CliOutcome run_commands(std::span<const AddCommand> commands, Io& io, std::vector<const char*> args,
                               const std::string& input = "") {
  auto drain = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  };
  args.insert(args.begin(), "maillist");
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CliContext context{io, in, out, err};
  int status = run_cli_with(commands, static_cast<int>(args.size()), args.data(), context);
  std::fclose(in);
  return {status, drain(out), drain(err)};
}

}  // namespace maillist::test
