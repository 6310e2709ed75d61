// The built program on terminals it cannot use (TERM=dumb, a type this
// system does not know) and on ones too narrow for the screen.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using test::kBinary;
using test::TempDir;
using test::TmuxPane;

// A terminal that cannot place the cursor, or one of no known type, is
// refused with a message and status 1, before anything is drawn; keys
// from a pipe go on ignoring TERM.
TEST(TerminalEndToEnd, ATerminalThatCannotShowTheScreenIsRefused) {
  struct Case {
    const char* term;
    const char* message;
  };
  const Case cases[] = {
      {"dumb", "maillist: the terminal (TERM=dumb) cannot place the cursor, so the screen cannot"},
      {"no-such-terminal", "maillist: the terminal type \"no-such-terminal\" (TERM) is not known here;"},
      {"", "maillist: TERM is not set; set it to the terminal's type, such as TERM=xterm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TempDir dir;
    // A shell stays in the pane after the program and tells its status:
    // tmux drops what a program that has just ended wrote but tmux had not
    // yet read (a busy machine), so the pane must not end with it.
    TmuxPane pane(dir.path(), "sh -c 'env TERM=\"$1\" \"$0\"; echo \"[status $?]\"; exec cat' " + kBinary + " '" +
                                  c.term + "'");
    EXPECT_TRUE(pane.wait_for("[status 1]")) << pane.capture_with_history();
    // The message's first line, whole.
    const std::string shown = pane.capture_with_history();
    EXPECT_NE(shown.find(std::string(c.message) + "\n"), std::string::npos) << shown;
    EXPECT_FALSE(test::file_exists(dir.file("MAILDAT")));

    const test::RunResult piped = test::run({"env", "TERM=" + std::string(c.term), kBinary}, "6\n", dir.path());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("Enter the Number of Your Choice...."), std::string::npos);
  }
}

// In the C locale a terminal may send Latin-1: the byte 0xE9 begins no
// UTF-8 character and is one key, é (code page 437's 0x82), and the keys
// after it are keys of their own.
TEST(TerminalEndToEnd, ALoneHighByteIsOneKeyInTheCLocale) {
  TempDir dir;
  TmuxPane pane(dir.path(), "env LANG=C LC_ALL=C " + kBinary);
  ASSERT_TRUE(pane.wait_for_line(20, test::kMenuPrompt));
  pane.type("3");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(6, "     Enter Company (if applicable) ________________._______|"));
  pane.type_bytes("\xE9");
  pane.type("ab");
  ASSERT_TRUE(pane.wait_for_line(6, "     Enter Company (if applicable) \u00E9ab_____________._______|")) << pane.capture();
  for (int i = 0; i < 5; ++i) pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("Enter 0 to Exit"));
  pane.type("0");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(20, test::kMenuPrompt));
  pane.type("6");
  pane.press("Enter");
  EXPECT_EQ(pane.wait_exit(), 0);
  EXPECT_EQ(test::read_file(dir.file("MAILDAT")), test::make_record("\x82" "ab", "", "", "", ""));
}

// Too narrow a window asks to be enlarged in lines broken between words.
TEST(TerminalEndToEnd, TheRequestToEnlargeBreaksBetweenWords) {
  struct Case {
    int width;
    const char* lines;
  };
  const Case cases[] = {
      {60,
       "maillist needs a terminal of at least 80 columns and 25\n"
       "rows.\n"
       "Please enlarge this window; the program goes on when it is\n"
       "large enough.\n"},
      {40,
       "maillist needs a terminal of at least 80\n"
       "columns and 25 rows.\n"
       "Please enlarge this window; the program\n"
       "goes on when it is large enough.\n"},
      {12,
       "maillist\n"
       "needs a\n"
       "terminal of\n"
       "at least 80\n"
       "columns and\n"
       "25 rows.\n"
       "Please\n"
       "enlarge this\n"
       "window; the\n"
       "program goes\n"
       "on when it\n"
       "is large\n"
       "enough.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TempDir dir;
    TmuxPane pane(dir.path(), kBinary, c.width, 25);
    ASSERT_TRUE(pane.wait_for("enough.")) << pane.capture();
    std::string shown = pane.capture();
    while (shown.size() >= 2 && shown[shown.size() - 2] == '\n') shown.pop_back();
    EXPECT_EQ(shown, c.lines);
    pane.resize(80, 25);
    ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice....")) << pane.capture();
  }
}

}  // namespace
}  // namespace maillist
