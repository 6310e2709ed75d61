// The command line.  --help and --version print the program's own texts;
// a subcommand's --help is its generated one; anything that does not parse
// is a usage error: the parser's message naming the argument, the usage,
// and status 2.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/context.h"
#include "cli/help_format.h"
#include "cli/transfer.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

constexpr const char* kUsage =
    "Usage: maillist\n"
    "A mailing-list manager for the 80 x 25 text screen: search, review, create,\n"
    "edit, sort and print address labels from a numbered menu.\n"
    "\n"
    "With no arguments it is the interactive program, which works on these files\n"
    "in the current directory:\n"
    "  MAILDAT      the address list, 128-byte records (created by menu choice 3)\n"
    "  MAILDAT.LST  the labels, when menu choice 4 is told to print to the file\n"
    "  prn          the printer: labels are appended to it (a file, a symlink to\n"
    "               the printer device, or a FIFO that a spooler reads)\n"
    "  temp         the sorted copy, while a sort runs\n"
    "\n"
    "When standard input is not a terminal, the keys are read from it, one byte\n"
    "a key (a line feed is Enter), and the final screen is printed on standard\n"
    "output at the end; for example: printf '4\\ny\\n6\\n' | maillist\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

constexpr int kUsageError = 2;
// Where the subcommands' descriptions begin in the usage.
constexpr std::size_t kCommandColumn = 14;

// The usage, with the subcommands after it when there are any.
std::string usage(const CLI::App& app) {
  std::string text = kUsage;
  auto commands = app.get_subcommands([](const CLI::App*) { return true; });
  if (commands.empty()) return text;
  text += "\nSubcommands (maillist COMMAND --help for each):\n";
  for (const CLI::App* cmd : commands) text += help_entry(cmd->get_name(), cmd->get_description(), kCommandColumn);
  return text;
}

// The subcommand the arguments reached, or nullptr for the program itself.
const CLI::App* reached(const CLI::App& app) {
  const CLI::App* at = nullptr;
  for (const CLI::App* cmd : app.get_subcommands()) at = cmd;
  return at;
}

}  // namespace

int run_cli_with(std::span<const AddCommand> commands, int argc, const char* const* argv, CliContext& context) {
  CLI::App app("maillist", "maillist");
  // Set before the subcommands are added: each takes its parent's.
  app.formatter(std::make_shared<HelpFormatter>());
  bool version = false;
  app.add_flag("--version", version, "show the version");
  for (AddCommand add : commands) add(app, context);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const CLI::App* cmd = reached(app);
    std::fputs(cmd ? cmd->help("maillist").c_str() : usage(app).c_str(), context.out);
    return 0;
  } catch (const CLI::ParseError& e) {
    const CLI::App* cmd = reached(app);
    std::fprintf(context.err, "maillist: %s\n", e.what());
    std::fputs(cmd ? cmd->help("maillist").c_str() : usage(app).c_str(), context.err);
    return kUsageError;
  }
  if (version) {
    std::fprintf(context.out, "maillist %s\n", kVersion);
    return 0;
  }
  return context.status;
}

#define MAILLIST_LIST_SUBCOMMAND(name) &add_##name##_command,
// The registered subcommands, and a null entry that is never used (the list may be empty).
constexpr AddCommand kCommands[] = {MAILLIST_SUBCOMMANDS(MAILLIST_LIST_SUBCOMMAND) nullptr};
#undef MAILLIST_LIST_SUBCOMMAND

int run_cli(int argc, char** argv) {
  // main has held the ending signals from its start.  One that came since
  // ends the run before any work; from here on a command holds them only
  // where its work must not be cut short, and elsewhere one ends it at once.
  if (int sig = take_ending_signal()) return kStatusSignal + sig;
  release_ending_signals();
  PosixIo io;
  CliContext context{io, stdin, stdout, stderr};
  return run_cli_with(std::span(kCommands).first(std::size(kCommands) - 1), argc, argv, context);
}

}  // namespace maillist
