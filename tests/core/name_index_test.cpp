// The name index: its load and the byte-exact key search.
#include "core/name_index.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;
// A data file that holds `records`, and its index loaded.
struct Indexed : test::Files {
  explicit Indexed(const std::string& records) {
    put_file("MAILDAT", records);
    EXPECT_TRUE(data.open(io, "MAILDAT", O_RDONLY));
    index.load(data);
  }
  DataFile data;
  NameIndex index;
};

TEST(NameIndex, HoldsTheFirstFiftyBytesOfEveryRecordInFileOrder) {
  std::string a = make_record("Acme", "Jones", "1 Main St", "Springfield, IL 62701", "5551234");
  std::string b = make_record("", "Smith", "2 Oak Ave");
  Indexed s(a + b + "tail");  // a trailing part-record gets an entry too
  EXPECT_TRUE(s.index.loaded());
  EXPECT_EQ(s.index.byte_length(), 150);
  EXPECT_EQ(s.index.record_count(), 3);
  std::string table(s.index.data(), s.index.data() + 150);
  EXPECT_EQ(table, a.substr(0, 50) + b.substr(0, 50) + "tail" + std::string(46, '\xff'));
  s.index.mark_stale();
  EXPECT_FALSE(s.index.loaded());
  EXPECT_EQ(s.index.byte_length(), 150) << "a stale index keeps its bytes until it is loaded again";
  s.index.release();
  EXPECT_EQ(s.index.byte_length(), 0);
  EXPECT_EQ(s.index.capacity(), 0u);
}

TEST(NameIndex, EmptyFileGivesAnEmptyLoadedIndex) {
  Indexed s("");
  EXPECT_TRUE(s.index.loaded());
  EXPECT_EQ(s.index.byte_length(), 0);
  EXPECT_EQ(s.index.record_count(), 0);
  EXPECT_EQ(s.index.find("", 0), -1);
  EXPECT_EQ(s.index.find("a", 0), -1);
}

TEST(NameIndex, HitsNameTheirRecordAndContinueStartsAtTheNextEntry) {
  EXPECT_EQ(NameIndex::record_offset_of(0), 0);
  EXPECT_EQ(NameIndex::record_offset_of(49), 0);
  EXPECT_EQ(NameIndex::record_offset_of(50), 128);
  EXPECT_EQ(NameIndex::record_offset_of(27 * 50 + 31), 27 * 128);
  EXPECT_EQ(NameIndex::next_entry(0), 50);
  EXPECT_EQ(NameIndex::next_entry(49), 50);
  EXPECT_EQ(NameIndex::next_entry(77), 100);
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
    EXPECT_EQ(s.index.find(c.key, c.start), c.found) << '"' << c.key << "\" from " << c.start;
}

TEST(FindKey, KeyOfTwentyFiveCharactersIsSearchedWhole) {
  std::string company = "ABCDEFGHIJKLMNOPQRSTUVWX";
  Indexed s(make_record(company, "Y") + make_record(company, "Z"));
  EXPECT_EQ(s.index.find("ABCDEFGHIJKLMNOPQRSTUVWX ", 0), 0);
  EXPECT_EQ(s.index.find("BCDEFGHIJKLMNOPQRSTUVWX Z", 0), 51);
}

}  // namespace
}  // namespace maillist
