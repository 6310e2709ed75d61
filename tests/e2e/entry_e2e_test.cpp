// The built program in a tmux pane: records created through the form,
// listed by the review, and the bytes they leave in MAILDAT.
#include <gtest/gtest.h>

#include <string>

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

const std::string kCompanyPrompt = "     Enter Company (if applicable) ________________._______|";
const std::string kExitPrompt = "   Enter 0 to Exit, any other character to continue";

// Chooses menu entry `digit` and waits for the screen that follows to show `text` on `row`.
void choose(TmuxPane& pane, const std::string& digit, int row, const std::string& text) {
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  pane.type(digit);
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(row, text)) << pane.capture();
}

// Types the five fields into a blank form, each ended by Enter, and waits for the exit prompt.
void fill_form(TmuxPane& pane, const std::vector<std::string>& fields) {
  ASSERT_TRUE(pane.wait_for_line(6, kCompanyPrompt)) << pane.capture();
  for (const std::string& f : fields) {
    if (!f.empty()) pane.type(f);
    pane.press("Enter");
  }
  ASSERT_TRUE(pane.wait_for_line(18, kExitPrompt)) << pane.capture();
}

TEST(EntryEndToEnd, CreateTwoReviewThemExitAndCheckTheBytes) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary);
  choose(pane, "3", 6, kCompanyPrompt);
  EXPECT_EQ(pane.cursor(), std::make_pair(6, 36));
  fill_form(pane, {"Acme Tools", "Ann Smith", "1 Main St", "Springfield, IL 62701", "5551234567"});
  EXPECT_EQ(pane.line(6), "     Enter Company (if applicable) Acme Tools______._______|");
  EXPECT_EQ(pane.cursor(), std::make_pair(18, 53));
  pane.type("1");
  pane.press("Enter");
  fill_form(pane, {"", "Bob Jones", "2 Elm St", "Dover, DE 19901", "5559876543"});
  pane.type("0");
  pane.press("Enter");

  choose(pane, "2", 5, "        End of Records");
  EXPECT_EQ(pane.line(4), "Acme Tools               |  Bob Jones");
  EXPECT_EQ(pane.line(8), "        Press RETURN to return to menu");
  EXPECT_EQ(pane.cursor(), std::make_pair(8, 40));
  pane.press("Enter");

  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  pane.type("6");
  pane.press("Enter");
  EXPECT_EQ(pane.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("MAILDAT")),
            make_record("Acme Tools", "Ann Smith", "1 Main St", "Springfield, IL 62701", "5551234567") +
                make_record("", "Bob Jones", "2 Elm St", "Dover, DE 19901", "5559876543"));
}

TEST(EntryEndToEnd, TypedUtf8IsStoredAsItsCodePage437Byte) {
  TempDir dir;
  TmuxPane pane(dir.path(), kBinary);
  choose(pane, "3", 6, kCompanyPrompt);
  fill_form(pane, {"Café Rouge", "Zoë", "", "", ""});
  EXPECT_EQ(pane.line(6), "     Enter Company (if applicable) Café Rouge______._______|");
  pane.type("0");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  pane.type("6");
  pane.press("Enter");
  EXPECT_EQ(pane.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("MAILDAT")), make_record("Caf\x82 Rouge", "Zo\x89"));
}

}  // namespace
}  // namespace maillist
