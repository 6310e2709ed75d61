// The menu screen and the main loop.
#include "screens/main_menu.h"

#include <gtest/gtest.h>

#include "support/scenario.h"

namespace maillist {
namespace {

using test::Scenario;

TEST(MainMenu, ScreenCellForCell) {
  Scenario s;
  s.type("6\r");
  main_menu(s.prog);
  EXPECT_TRUE(s.shows(4, 5, std::string(70, '*')));
  // The row of 70 asterisks starts at column 5 and so ends at column 74; a blank at 75 shows that
  // it is not one too long.
  EXPECT_EQ(s.at(4, 75, 1), " ");
  EXPECT_TRUE(s.shows(6, 28, "M A I L I N G   L I S T"));
  EXPECT_TRUE(s.shows(8, 5, std::string(70, '*')));
  EXPECT_TRUE(s.shows(10, 19, "Please ...."));
  EXPECT_TRUE(s.shows(12, 24, "1.  Search for Record."));
  EXPECT_TRUE(s.shows(13, 24, "2.  Review Existing Record Names."));
  EXPECT_TRUE(s.shows(14, 24, "3.  Create New Record(s)."));
  EXPECT_TRUE(s.shows(15, 24, "4.  Print Entire List (Print Labels)."));
  EXPECT_TRUE(s.shows(16, 24, "5.  Sort List on Specified Field."));
  EXPECT_TRUE(s.shows(17, 24, "6.  Exit to Operating System."));
  EXPECT_TRUE(s.shows(20, 19, "Enter the Number of Your Choice.... 6"));
  test::expect_golden_screen(s.screen, "main_menu_after_6");
}

TEST(MainMenu, CursorWaitsAtRow20Column55) {
  Scenario s;
  s.prog.console.clear_screen();
  draw_menu(s.prog);
  EXPECT_EQ(s.screen.row(), 20);
  // The prompt starts at column 19 and takes 36 columns with its closing blank, so typing starts
  // at 19 + 36 = 55.
  EXPECT_EQ(s.screen.col(), 55);
  test::expect_golden_screen(s.screen, "main_menu");
}

TEST(MainMenu, AnyOtherAnswerRedrawsTheMenu) {
  for (const char* answer : {"7\r", "x\r", "\r", "0\r"}) {
    Scenario s;
    s.type(answer);
    // The loop needs this second answer to end; if the keys ran out first, main_menu would throw
    // InputEnded.
    s.type("6\r");
    main_menu(s.prog);
    EXPECT_EQ(s.keys.remaining(), 0u) << answer;
    EXPECT_TRUE(s.shows(20, 19, "Enter the Number of Your Choice.... 6")) << answer;
    EXPECT_EQ(s.line(21), "") << "the earlier answer was cleared: " << answer;
  }
}

TEST(MainMenu, SixEndsTheLoopAndLeavesTheMenuShown) {
  Scenario s;
  s.type("6\rmore");
  main_menu(s.prog);
  // Of the six bytes typed, the loop takes the "6" and its Return; the four of "more" must stay
  // unread.
  EXPECT_EQ(s.keys.remaining(), 4u);
  // Return moves the cursor down from the prompt's row 20.
  EXPECT_EQ(s.screen.row(), 21);
  EXPECT_EQ(s.prog.choice[0], '6');
}

}  // namespace
}  // namespace maillist
