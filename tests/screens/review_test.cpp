// The review list: three entries to a row, the company-or-name rule, where
// "End of Records" and the prompt land, scrolling, and that nothing changes.
#include "screens/review.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scenario.h"
#include "screens/main_menu.h"

namespace maillist {
namespace {

using test::make_record;
using test::Scenario;

std::string records(int n) {
  std::string all;
  for (int i = 1; i <= n; ++i) all += make_record("Company " + std::to_string(i), "Name " + std::to_string(i));
  return all;
}

// The entry a record of records() shows: its company, 25 characters wide.
std::string entry(int i) {
  std::string e = "Company " + std::to_string(i);
  e.resize(25, ' ');
  return e;
}

// Runs the review over `data` and returns the screen as it stood at the
// prompt (the review clears it before it returns).
Screen review_of(const std::string& data) {
  Scenario s;
  s.put_file("MAILDAT", data);
  s.type("\r");
  review_record_names(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  return s.watch.seen.back();
}

TEST(Review, LayoutsForZeroOneThreeAndFourRecords) {
  const std::string sep = "| ";
  struct Case {
    int count;
    std::vector<std::string> rows;  // from row 4 on
    int end_row;
  };
  const Case cases[] = {
      {0, {}, 5},
      {1, {entry(1)}, 5},
      {3, {entry(1) + sep + entry(2) + sep + entry(3), ""}, 6},
      {4, {entry(1) + sep + entry(2) + sep + entry(3), entry(4)}, 6},
  };
  for (const Case& c : cases) {
    Screen shown = review_of(records(c.count));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string want = c.rows[i];
      while (!want.empty() && want.back() == ' ') want.pop_back();
      EXPECT_EQ(shown.line(4 + static_cast<int>(i)), want) << c.count << " records, row " << 4 + i;
    }
    for (int r = 1; r < 4; ++r) EXPECT_EQ(shown.line(r), "") << c.count;
    EXPECT_EQ(shown.line(c.end_row), "        End of Records") << c.count << " records";
    EXPECT_EQ(shown.line(c.end_row + 1), "") << c.count;
    EXPECT_EQ(shown.line(c.end_row + 2), "") << c.count;
    EXPECT_EQ(shown.line(c.end_row + 3), "        Press RETURN to return to menu") << c.count << " records";
    EXPECT_EQ(shown.row(), c.end_row + 3);
    EXPECT_EQ(shown.col(), 40);
  }
  Screen three = review_of(records(3));
  EXPECT_EQ(three.bytes(4, 26, 1), "|");
  EXPECT_EQ(three.bytes(4, 53, 1), "|");
  EXPECT_EQ(three.bytes(4, 80, 1), " ") << "a full row is 79 characters";
}

TEST(Review, CompanyOrNameByTheFirstByte) {
  struct Case {
    std::string record;
    std::string shown;  // the 25 bytes at row 4, column 1
  };
  std::string name_entry = " Ann Smith" + std::string(15, ' ');
  const Case cases[] = {
      {make_record("Acme", "Ann Smith"), "Acme" + std::string(21, ' ')},
      {make_record("", "Ann Smith"), name_entry},                 // all blanks: a blank, then the name
      {make_record(" Acme", "Ann Smith"), name_entry},            // begins with a blank: the name
      {make_record("\x01" "Acme", "Ann Smith"), name_entry},      // a control byte
      {make_record("\x82" "cole", "Ann Smith"), name_entry},      // a byte of 128 or more
      {make_record("!Bang", "Ann Smith"), "!Bang" + std::string(20, ' ')},  // 33, the first visible
  };
  for (const Case& c : cases) {
    Screen shown = review_of(c.record);
    EXPECT_EQ(shown.bytes(4, 1, 25), c.shown) << c.record.substr(0, 25);
  }
  // Bytes 24-48 are shown, the company's last byte first, not the name alone.
  std::string odd = " " + std::string(23, 'X') + "YAnn Smith" + std::string(94, ' ');
  EXPECT_EQ(review_of(odd).bytes(4, 1, 25), "YAnn Smith" + std::string(15, ' '));
}

TEST(Review, ChangesNeitherTheFileNorTheNameIndex) {
  Scenario s;
  std::string data = records(4);
  s.put_file("MAILDAT", data);
  load_index_from(s, std::string(4 * 128, 'i'));
  s.prog.current_offset = 256;
  s.type("2\r" "q6" "6\r");  // "q6" answers the prompt (the 6 passes the limit and is dropped)
  main_menu(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_EQ(s.file("MAILDAT"), data);
  EXPECT_TRUE(s.prog.name_index.loaded());
  ASSERT_EQ(s.prog.name_index.byte_length(), 200);
  EXPECT_EQ(std::string(s.prog.name_index.data(), s.prog.name_index.data() + 200), std::string(200, 'i'));
  EXPECT_EQ(s.prog.current_offset, 0);
  EXPECT_FALSE(s.prog.data_file.is_open());
  EXPECT_TRUE(s.showed(20, 19, "Enter the Number of Your Choice.... 6")) << "the menu followed";
}

TEST(Review, MissingFileShowsTheMessageAndCreatesNothing) {
  Scenario s;
  s.type("x\r");
  review_record_names(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_FALSE(s.exists("MAILDAT"));
  EXPECT_FALSE(s.prog.data_file.is_open());
  EXPECT_TRUE(s.shows(12, 12, "Sorry, no data file exists..."));
  EXPECT_TRUE(s.shows(14, 12, "Press Return to continue x"));
  EXPECT_FALSE(s.showed(5, 9, "End of Records"));
}

// A list longer than the screen is not paged: it scrolls, and the end of the
// list stays in view.
TEST(Review, LongListScrolls) {
  Screen shown = review_of(records(80));
  // 27 rows of entries from row 4, "End of Records" and the prompt: 9 rows scrolled away.
  EXPECT_EQ(shown.line(21), entry(79) + "| " + "Company 80");
  EXPECT_EQ(shown.line(22), "        End of Records");
  EXPECT_EQ(shown.line(25), "        Press RETURN to return to menu");
  EXPECT_EQ(shown.line(1), entry(19) + "| " + entry(20) + "| " + "Company 21");
}

// Bytes another program left after the last whole record are one more
// entry; what is missing of it reads as 0xFF.
TEST(Review, TrailingBytesAreOneMoreEntry) {
  Screen shown = review_of(records(1) + "Half");
  EXPECT_EQ(shown.bytes(4, 28, 25), "Half" + std::string(21, '\xFF'));
  EXPECT_EQ(shown.line(5), "        End of Records");
}

TEST(Review, GoldenScreen) {
  std::string data = records(4) + make_record("", "Zed Zimmer") + make_record("Last Co", "Lou");
  test::expect_golden_screen(review_of(data), "review_list");
}

}  // namespace
}  // namespace maillist
