// The command line: the program's own --help and --version, a subcommand
// joining through the registration hook, and every parse error a usage
// error with status 2 and a message naming the argument.
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/context.h"
#include "cli/help_format.h"
#include "cli/cli_run.h"
#include "core/store/io.h"

namespace maillist {
namespace {

// A subcommand as the real ones are written: options, and a callback that
// does the work and sets the status.
void add_echo_command(CLI::App& app, CliContext& context) {
  CLI::App* cmd = app.add_subcommand("echo", "Write the word given");
  auto word = std::make_shared<std::string>();
  cmd->add_option("--word", *word, "the word")->required();
  cmd->callback([&context, word] {
    std::fprintf(context.out, "%s\n", word->c_str());
    context.status = *word == "fail" ? 1 : 0;
  });
}

using Outcome = test::CliOutcome;

Outcome run(std::vector<const char*> args, bool with_echo = true) {
  PosixIo io;
  const AddCommand commands[] = {&add_echo_command};
  std::span<const AddCommand> list = with_echo ? std::span<const AddCommand>(commands) : std::span<const AddCommand>();
  return test::run_commands(list, io, std::move(args));
}

TEST(CommandLine, HelpAndVersionKeepTheProgramsTexts) {
  Outcome plain = run({"--help"}, false);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.rfind("Usage: maillist\n", 0), 0u);
  EXPECT_NE(plain.out.find("  --version  show the version\n"), std::string::npos);
  EXPECT_EQ(plain.out.find("Subcommands"), std::string::npos) << "no list without subcommands";

  Outcome listed = run({"--help"});
  EXPECT_EQ(listed.out.rfind(plain.out, 0), 0u) << "the usage comes first, unchanged";
  EXPECT_NE(listed.out.find("  echo        Write the word given\n"), std::string::npos) << listed.out;

  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("maillist ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(CommandLine, SubcommandRunsWithItsOptionsAndGivesItsStatus) {
  EXPECT_EQ(run({"echo", "--word", "hello"}).out, "hello\n");
  EXPECT_EQ(run({"echo", "--word", "fail"}).status, 1);
  Outcome help = run({"echo", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--word"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Usage: maillist echo [OPTIONS]\n"), std::string::npos) << "the command as it is typed";
  EXPECT_EQ(run({"echo", "--bogus"}).err,
            "maillist: The following argument was not expected: --bogus\nsee `maillist echo --help`\n");
}

TEST(CommandLine, ParseErrorsAreUsageErrorsNamingTheArgument) {
  struct Case {
    std::vector<const char*> args;
    const char* named;
  } cases[] = {
      {{"-x"}, "-x"},
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"echo"}, "--word"},                       // a required option missing
      {{"echo", "--word"}, "--word"},             // an option without its value
      {{"echo", "--word", "a", "--nope"}, "--nope"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.named;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_EQ(r.err.rfind("maillist: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.named), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({"-x"}).err, "maillist: The following argument was not expected: -x\nsee `maillist --help`\n");
}

TEST(CommandLine, AMistypedNameIsAnsweredWithTheCloseOne) {
  const struct {
    std::vector<const char*> args;
    const char* meant;  // empty: none is close
  } cases[] = {
      {{"echo", "--wrod", "a"}, "--word"},   // two letters swapped
      {{"echo", "--wor", "a"}, "--word"},    // one left out, and the start of one name
      {{"echo", "--wordd=a"}, "--word"},     // one too many, the value joined
      {{"echo", "--help-me"}, ""},           // too far from any
      {{"ecoh", "--word", "a"}, "echo"},     // a subcommand
      {{"--verison"}, "--version"},
      {{"echo", "--word", "a", "--version"}, ""},  // a name of the program, not of the subcommand
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 2);
    const std::string first = r.err.substr(0, r.err.find('\n'));
    if (*c.meant == '\0') {
      EXPECT_EQ(first.find("did you mean"), std::string::npos);
    } else {
      EXPECT_TRUE(first.ends_with(std::string("; did you mean ") + c.meant + "?"));
    }
  }
}

TEST(CommandLine, HelpTextIsFilledToItsWidthBetweenWords) {
  struct Case {
    const char* text;
    std::size_t column, indent, width;
    const char* filled;
  } cases[] = {
      {"one two three", 0, 0, 80, "one two three"},
      {"one two three", 0, 2, 7, "one two\n  three"},        // a word that would pass the width moves on
      {"one two", 5, 0, 8, "one\ntwo"},                      // the first line starts at the column given
      {"abcdefghij k", 0, 0, 4, "abcdefghij\nk"},              // a word longer than a line stands alone
      {"first\nsecond  third", 0, 1, 80, "first\n second third"},  // a line end is kept, runs of blanks are not
      {"\u00e9\u00e9\u00e9 \u00e9", 0, 0, 5, "\u00e9\u00e9\u00e9 \u00e9"},   // a column a character, not a byte
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.text, c.column, c.indent, c.width), c.filled) << c.text;
  EXPECT_EQ(help_entry("--data FILE", "the data file", 16), "  --data FILE   the data file\n");
  EXPECT_EQ(help_entry("--a-long-option", "x", 10), "  --a-long-option\n          x\n");
}

}  // namespace
}  // namespace maillist
