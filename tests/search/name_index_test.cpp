// The name index: its load, the byte-exact key search and the arithmetic of
// Continue.
#include "search/name_index.h"

#include <gtest/gtest.h>

#include <string>

#include "store/data_open.h"
#include "support/scenario.h"

namespace maillist {
namespace {

using test::make_record;
using test::Scenario;

// A scenario whose data file holds `records`, opened and indexed.
struct Indexed : Scenario {
  explicit Indexed(const std::string& records) {
    put_file("MAILDAT", records);
    open_data_for_reading(prog);
    load_name_index(prog);
  }
};

TEST(NameIndex, HoldsTheFirstFiftyBytesOfEveryRecordInFileOrder) {
  std::string a = make_record("Acme", "Jones", "1 Main St", "Springfield, IL 62701", "5551234");
  std::string b = make_record("", "Smith", "2 Oak Ave");
  Scenario s;
  s.put_file("MAILDAT", a + b + "tail");  // a trailing part-record gets an entry too
  open_data_for_reading(s.prog);
  s.prog.console.set_cursor(4, 10);
  s.prog.current_offset = 999;
  load_name_index(s.prog);
  EXPECT_TRUE(s.shows(4, 10, "Please stand by, I'm initializing..."));
  EXPECT_EQ(s.screen.row(), 5);
  EXPECT_EQ(s.prog.index_loaded, 1);
  EXPECT_EQ(s.prog.index_length, 150);
  EXPECT_EQ(s.prog.current_offset, 0);
  std::string table(s.prog.name_index.begin(), s.prog.name_index.begin() + 150);
  EXPECT_EQ(table, a.substr(0, 50) + b.substr(0, 50) + "tail" + std::string(46, '\xff'));

  // Current: no second load, no message, the offset still left at 0.
  s.prog.console.clear_screen();
  s.prog.current_offset = 384;
  load_name_index(s.prog);
  EXPECT_EQ(s.line(1), "");
  EXPECT_EQ(s.prog.current_offset, 0);
}

TEST(NameIndex, EmptyFileGivesAnEmptyLoadedIndex) {
  Indexed s("");
  EXPECT_EQ(s.prog.index_loaded, 1);
  EXPECT_EQ(s.prog.index_length, 0);
  EXPECT_EQ(find_key(s.prog, "", 0), -1);
  EXPECT_EQ(find_key(s.prog, "a", 0), -1);
}

struct KeyCase {
  const char* key;
  std::int64_t start;
  std::int64_t found;
};

TEST(FindKey, ExactBytesAcrossFieldAndRecordBoundaries) {
  // Entry 0: "Acme Corporation Limited " + "Jones..."; entry 1: "Smith" in the Company.
  Indexed s(make_record("Acme Corporation Limited", "Jones") + make_record("Smith Brothers", "Ann Smith") +
            make_record("Baker", "Zed Q. Public"));
  const KeyCase cases[] = {
      {"Jones", 0, 25},
      {"smith", 0, -1},                // case matters
      {"SMITH", 0, -1},
      {"Smith", 0, 50},                // the Company of record 2
      {"Smith", 51, 79},               // its Name
      {"Limited Jones", 0, 17},        // across the Company/Name boundary, one blank
      {"Limited  Jones", 0, -1},       // spaces count like any other byte
      {"                    Smith", 0, 30},  // 25 bytes, across the record boundary
      {"", 0, 0},                      // the empty key matches at the start itself
      {"", 77, 77},
      {"Public", 125, 132},
      {"Public", 133, -1},
      {"Acme", 150, -1},               // start at the end: nothing
      {"Acme", 1000, -1},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(find_key(s.prog, c.key, c.start), c.found) << '"' << c.key << "\" from " << c.start;
}

TEST(FindKey, KeyOfTwentyFiveCharactersIsSearchedWhole) {
  std::string company = "ABCDEFGHIJKLMNOPQRSTUVWX";
  Indexed s(make_record(company, "Y") + make_record(company, "Z"));
  EXPECT_EQ(find_key(s.prog, "ABCDEFGHIJKLMNOPQRSTUVWX ", 0), 0);
  EXPECT_EQ(find_key(s.prog, "BCDEFGHIJKLMNOPQRSTUVWX Z", 0), 51);
}

TEST(Search, PromptReadsTheKeyAndSetsTheRecordOffset) {
  Indexed s(make_record("Alpha", "One") + make_record("Beta", "Two") + make_record("Gamma", "Tree Three"));
  s.prog.console.set_cursor(8, 8);
  s.type("Three\r");
  prompt_search_key(s.prog);
  EXPECT_TRUE(s.shows(8, 8, "Please enter the search 'Key' Three"));
  EXPECT_STREQ(s.prog.search_key, "Three");
  EXPECT_GE(s.prog.search_hit, 125);
  EXPECT_LE(s.prog.search_hit, 149);
  EXPECT_EQ(s.prog.current_offset, 256);
  // The continued search starts at 150, the end of the table.
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, MatchFromOneNameIntoTheNextCompanyReportsTheFirstRecordAndContinuesFromTheSecond) {
  // "y", the 22 blanks that fill the Name, and "Ka" from the next record's Company: 25 bytes.
  Indexed s(make_record("First", "Kay") + make_record("Kay Ltd", "Ray") + make_record("Kay again", "Third"));
  s.type("y" + std::string(22, ' ') + "Ka\r");
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.search_hit, 27);
  EXPECT_EQ(s.prog.current_offset, 0);
  // From 50 on: the same bytes from record 2's Name into record 3's Company.
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, 77);
  EXPECT_EQ(s.prog.current_offset, 128);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, KeyInCompanyAndNameOfOneRecordReportsItOnce) {
  Indexed s(make_record("Gold Inc", "Gold Smith") + make_record("Other", "Goldie"));
  s.type("Gold\r");
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.search_hit, 0);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, 75);
  EXPECT_EQ(s.prog.current_offset, 128);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, EmptyKeyStepsThroughEveryRecordInOrder) {
  std::string file;
  for (int i = 0; i < 4; ++i) file += make_record("C" + std::to_string(i), "N");
  Indexed s(file);
  s.type("\r");
  prompt_search_key(s.prog);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(s.prog.search_hit, 50 * i);
    EXPECT_EQ(s.prog.current_offset, 128 * i);
    continue_search(s.prog);
  }
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, FileBeyondFourHundredAndNineRecordsIsSearchedWhole) {
  std::string file;
  for (int i = 0; i < 500; ++i) file += make_record("Company " + std::to_string(i), "Person " + std::to_string(i));
  Indexed s(file);
  EXPECT_EQ(s.prog.index_length, 500 * 50);
  s.type("Person 449\r");  // record number 450
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.current_offset, 449 * 128);
  EXPECT_EQ(s.prog.search_hit, 449 * 50 + 25);
  s.prog.search_hit = find_key(s.prog, "Company 499", 0);
  EXPECT_EQ(s.prog.search_hit, 499 * 50);
}

}  // namespace
}  // namespace maillist
