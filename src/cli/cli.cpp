// The command line.  --help and --version print the program's own texts;
// a subcommand's --help is its generated one; anything that does not parse
// is a usage error: one line, the parser's message naming the argument (and
// the name meant, when one is close), the way to the help, and status 2.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The edits (a character put in, taken out, changed, or two swapped) that
// turn one name into the other.
std::size_t edits(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The one name of `names` that `typed` was probably meant to be: the only
// one it begins, else the closest by a slip or two of the keys; else empty.
std::string meant(std::string_view typed, const std::vector<std::string>& names) {
  typed = typed.substr(0, typed.find('='));
  const std::size_t slips = typed.size() <= 5 ? 1 : 2;
  std::string best;
  std::size_t least = slips + 1;
  std::vector<std::string> begun;
  for (const std::string& name : names) {
    const std::size_t d = edits(typed, name);
    if (d < least) {
      least = d;
      best = name;
    }
    if (typed.size() >= 4 && name.starts_with(typed)) begun.push_back(name);
  }
  if (begun.size() == 1) return begun.front();
  return least > 0 ? best : "";
}

// The names an argument of `cmd` may have: its long options, or, for the
// program itself, its subcommands too.
std::vector<std::string> names_of(const CLI::App& cmd) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : cmd.get_options()) {
    for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
  }
  for (const CLI::App* sub : cmd.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

// A usage error: the parser's message, a name close to the one not
// understood, and where the help is.  One hook for every subcommand.
std::string usage_error(const CLI::App* app, const CLI::Error& e) {
  const CLI::App* cmd = reached(*app);
  std::string line = std::string("maillist: ") + e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // The message ends in the arguments not understood, a blank between each.
    const std::string what = e.what();
    std::istringstream args(what.substr(what.find(": ") + 2));
    for (std::string arg; args >> arg;) {
      const std::string name = meant(arg, names_of(cmd != nullptr ? *cmd : *app));
      if (!name.empty()) {
        line += "; did you mean " + name + "?";
        break;
      }
    }
  }
  return line + "\nsee `maillist " + (cmd != nullptr ? cmd->get_name() + " " : std::string()) + "--help`\n";
}

// The long options that the arguments give to a command without it: CLI11
// checks what is missing before what is not understood, and a typing slip
// is the error to name.
std::vector<std::string> unknown_long_options(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* at = &app;
  std::vector<std::string> unknown;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (!arg.starts_with("--")) {
      if (at == &app) {
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
          if (sub->get_name() == arg) at = sub;
      }
      continue;
    }
    const std::string name(arg.substr(0, arg.find('=')));
    if (at->get_option_no_throw(name) == nullptr) unknown.push_back(name);
  }
  return unknown;
}

}  // namespace

int run_cli_with(std::span<const AddCommand> commands, int argc, const char* const* argv, CliContext& context) {
  CLI::App app("maillist", "maillist");
  // Set before the subcommands are added: each takes its parent's.
  app.formatter(std::make_shared<HelpFormatter>());
  app.failure_message(usage_error);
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
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> unknown = unknown_long_options(app, argc, argv);
    if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr && !unknown.empty()) {
      (void)app.exit(CLI::ExtrasError(unknown), out, err);
    } else {
      (void)app.exit(e, out, err);
    }
    std::fputs(err.str().c_str(), context.err);
    return kUsageError;
  } catch (const std::bad_alloc&) {
    // The work is undone as the stack unwinds (a new file half-written is
    // removed), so that no file is changed.
    const CLI::App* cmd = reached(app);
    std::fprintf(context.err, "maillist%s%s: out of memory\n", cmd ? " " : "", cmd ? cmd->get_name().c_str() : "");
    return kStatusFailed;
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
