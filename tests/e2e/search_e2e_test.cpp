// The built program in an 80 x 25 tmux pane: a search, an edit, a label,
// Continue, and back to the menu.
#include <gtest/gtest.h>

#include <string>

#include "screens/label_test_support.h"
#include "support/files.h"
#include "support/e2e.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using test::make_record;
using test::read_file;
using test::TempDir;
using test::kBinary;
using test::kMenuPrompt;
using test::TmuxPane;

// Plays one whole search session the way a user would, typing keys into a tmux pane and reading
// the screen back by row and column. The test writes three records to MAILDAT, then pairs each
// answer with a wait for the text it brings up, since the program draws at its own pace. At the
// end it compares MAILDAT and prn with what the edit and the print must have made of record 2.
const std::string kActionRow = "   You may (E)dit, (R)eplace, (P)rint, (C)ontinue, or (M)enu";

TEST(SearchEndToEnd, SearchEditPrintContinueAndBackToTheMenu) {
  TempDir dir;
  const std::string r1 =
      make_record("Acme Corporation Limited", "Jones", "1 Main St", "Springfield, IL 62701", "5551234");
  const std::string r2 = make_record("Baker & Sons", "Mary Smith", "22 Oak Avenue", "Portland, OR 97201", "5559876");
  const std::string r3 = make_record("Carter Ltd", "Smith Carter", "3 Elm Rd", "Austin, TX 73301", "5550000");
  test::write_file(dir.file("MAILDAT"), r1 + r2 + r3);

  TmuxPane pane(dir.path(), kBinary);
  auto answer = [&](const std::string& text) {
    pane.type(text);
    pane.press("Enter");
  };
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  answer("1");
  ASSERT_TRUE(pane.wait_for_line(8, "       Please enter the search 'Key'"));
  EXPECT_EQ(pane.line(4), "         Please stand by, I'm initializing...");
  answer("Smith");
  ASSERT_TRUE(pane.wait_for_line(2, "     Data for Record No. 2"));
  EXPECT_EQ(pane.line(6), "       Name:  Mary Smith");
  ASSERT_TRUE(pane.wait_for_line(16, kActionRow));
  // Rows and columns count from 1: the text of the row ends in column 60, and the cursor stands
  // one blank beyond it.
  EXPECT_EQ(pane.cursor(), std::make_pair(16, 62));

  answer("e");
  ASSERT_TRUE(pane.wait_for_line(18, "(1) Company, (2) Name, (3) Street, (4) City-State-Zip, (5) Phone"));
  answer("3");
  ASSERT_TRUE(pane.wait_for_line(20, "   Street: __________________________________|"));
  EXPECT_EQ(pane.cursor(), std::make_pair(20, 12));
  answer("9 New Road");
  ASSERT_TRUE(pane.wait_for_line(16, kActionRow));
  EXPECT_EQ(pane.line(8), "       Street:  22 Oak Avenue") << "the view keeps the old value";

  answer("p");
  ASSERT_TRUE(pane.wait_for_line(18, "        Another Copy (Y/N)?"));
  answer("n");
  // Row 16 reads the same before and after the print, so the emptied row 18 is what tells that the
  // question is gone.
  ASSERT_TRUE(pane.wait_for_line(18, ""));
  ASSERT_TRUE(pane.wait_for_line(16, kActionRow));

  answer("c");
  ASSERT_TRUE(pane.wait_for_line(2, "     Data for Record No. 3"));
  EXPECT_EQ(pane.line(6), "       Name:  Smith Carter");
  ASSERT_TRUE(pane.wait_for_line(16, kActionRow));

  answer("m");
  ASSERT_TRUE(pane.wait_for_line(20, "                  Enter the Number of Your Choice...."));
  // Every byte is on disk before the menu returns; the exit itself is the menu tests' business.
  answer("6");
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice.... 6"));

  std::string edited = r2;
  // The street is bytes 50 to 84. Taking all 35 from a made record brings the padding along, so
  // the "nue" at the end of the longer "22 Oak Avenue" goes too.
  edited.replace(50, 35, make_record("", "", "9 New Road").substr(50, 35));
  EXPECT_EQ(read_file(dir.file("MAILDAT")), r1 + edited + r3);
  EXPECT_EQ(read_file(dir.file("prn")), test::expected_label(edited, true));
}

}  // namespace
}  // namespace maillist
