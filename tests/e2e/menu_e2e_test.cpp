// The built program in an 80 x 25 tmux pane, and through a pipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "support/files.h"
#include "support/e2e.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using test::read_file;
using test::TempDir;
using test::kBinary;
using test::kMenuPrompt;
using test::TmuxPane;


// Expected screens are whole text files, compared byte for byte, so a changed blank or line end
// fails as surely as a changed word.
std::string golden(const std::string& name) { return read_file(std::string(MAILLIST_GOLDEN_DIR) + "/" + name + ".txt"); }

TEST(MenuEndToEnd, MenuInTmuxMatchesTheModelCellForCell) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary);
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  EXPECT_EQ(pane.capture(), golden("main_menu"));
  // Row 20, column 55, counted from one: 18 blanks and the prompt's 35 characters fill columns 1
  // to 53, column 54 is blank, and the next key typed shows at 55.
  EXPECT_EQ(pane.cursor(), std::make_pair(20, 55));
}

TEST(MenuEndToEnd, RedrawThenExitKeepsTheLastScreenWithStatusZero) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary);
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  pane.type("x");
  // The x must be on the screen before Enter goes out; otherwise the wait for the bare prompt
  // below could be met by the screen as it was before the x, and would prove no redraw.
  ASSERT_TRUE(pane.wait_for_line(20, "                  Enter the Number of Your Choice.... x"));
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(20, "                  Enter the Number of Your Choice...."));
  pane.type("6");
  pane.press("Enter");
  EXPECT_EQ(pane.wait_exit(), 0);
  EXPECT_NE(pane.capture().find("Enter the Number of Your Choice.... 6"), std::string::npos)
      << "the last screen stays visible:\n"
      << pane.capture();
}

TEST(MenuEndToEnd, EscapeAndTypedUtf8AreKeys) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary);
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  pane.type("é");  // code page 437 byte 0x82, shown as its glyph
  ASSERT_TRUE(pane.wait_for_line(20, "                  Enter the Number of Your Choice.... é"));
  pane.press("Enter");
  pane.press("Escape");  // byte 27 at once, shown as its glyph
  // One wait covers two steps: the Enter before must have cleared the é, and the Escape must have
  // been taken as a key by itself. Only then is the next Enter sent, so that it does not arrive
  // close behind byte 27.
  ASSERT_TRUE(pane.wait_for_line(20, "                  Enter the Number of Your Choice.... ←"));
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(20, "                  Enter the Number of Your Choice...."));
  pane.type("6");
  pane.press("Enter");
  EXPECT_EQ(pane.wait_exit(), 0);
}

TEST(MenuEndToEnd, SmallTerminalAsksForRoomAndGoesOnWhenItGrows) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary, 70, 20);
  ASSERT_TRUE(pane.wait_for("at least 80 columns and 25 rows"));
  // No key is sent after the resize, so the program has to notice the new size by itself.
  pane.resize(80, 25);
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  EXPECT_EQ(pane.capture(), golden("main_menu"));
}

TEST(MenuEndToEnd, SigtermGivesTheTerminalBackAndKeepsTheScreen) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary);
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  pane.type("7");
  // Waiting for the 7 makes sure it is drawn before the signal; the check at the end looks for
  // this same text.
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice.... 7"));
  ASSERT_EQ(kill(pane.pid(), SIGTERM), 0);
  // SIGTERM is 15 on Linux, so this is 143, the status a shell reports for a program ended by that
  // signal.
  EXPECT_EQ(pane.wait_exit(), 128 + SIGTERM);
  EXPECT_NE(pane.capture().find("Enter the Number of Your Choice.... 7"), std::string::npos) << pane.capture();
}

// The program's path follows the quoted script, so sh passes it in as $0, and $? is then the
// program's own status.
TEST(MenuEndToEnd, FdopenFailedStaysVisibleAfterExitWithStatusOne) {
  TempDir dir;
  // A directory in the data file's place can be neither opened nor created for writing.
  ASSERT_EQ(mkdir(dir.file("MAILDAT").c_str(), 0755), 0);
  // A shell stays in the pane after the program and tells its status: tmux
  // drops what a program that has just ended wrote but tmux had not yet read
  // (a busy machine), so the pane must not end with it.
  TmuxPane pane(dir.path(), "sh -c '\"$0\"; echo \"[status $?]\"; exec cat' " + std::string(kBinary));
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  pane.type("3");
  pane.press("Enter");
  // The shell writes this line only after the program has ended, so the program's message is
  // already before it in the pane's output. The history is searched as well, in case the message
  // has scrolled off the screen.
  EXPECT_TRUE(pane.wait_for("[status 1]")) << pane.capture_with_history();
  EXPECT_NE(pane.capture_with_history().find("fdopen failed"), std::string::npos) << pane.capture_with_history();
}

TEST(PipeMode, PrintsTheFinalScreenAndEndsOnSix) {
  TempDir dir;
  // The x is answered by another prompt and the 6 leaves; the output must still equal the one
  // final screen.
  auto r = test::run({kBinary}, "x\n6\n", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file(std::string(MAILLIST_GOLDEN_DIR) + "/main_menu_after_6.txt"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal control in pipe mode";
}

TEST(PipeMode, InputEndingEarlyExitsWithStatusThree) {
  TempDir dir;
  // The 7 does not leave the menu, so the next read meets the end of the input. Status 3 keeps
  // this apart from Exit (0), a failed open (1) and a usage error (2).
  auto r = test::run({kBinary}, "7\n", dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "maillist: input ended before Exit was chosen\n");
  EXPECT_NE(r.out.find("Enter the Number of Your Choice...."), std::string::npos);
}

TEST(CommandLine, HelpVersionAndUnknownArguments) {
  auto help = test::run({kBinary, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("MAILDAT"), std::string::npos);
  auto version = test::run({kBinary, "--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix and leaves the version itself open.
  EXPECT_EQ(version.out.rfind("maillist ", 0), 0u);
  auto bad = test::run({kBinary, "-x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "maillist: The following argument was not expected: -x\nsee `maillist --help`\n");
}

}  // namespace
}  // namespace maillist
