// Normalising for the duplicate search, the groups it finds and the exact
// repeats that --remove drops.
#include "core/interchange/duplicates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace maillist {
namespace {

TEST(Normalising, FoldsCasePunctuationBlanksAndStreetWords) {
  EXPECT_EQ(normalised_form("  123 North Main  Street ", true), "123 n main st");
  EXPECT_EQ(normalised_form("123 N. MAIN ST.", true), "123 n main st");
  EXPECT_EQ(normalised_form("45 Oak Avenue, Apt 3", true), "45 oak ave apt 3");
  EXPECT_EQ(normalised_form("45 oak ave #3", true), "45 oak ave 3");
  EXPECT_EQ(normalised_form("Sunset Boulevard", true), "sunset blvd");
  EXPECT_EQ(normalised_form("J.R. O'Brien-Smith", false), "jr obrien smith");
  // Names keep their words: a Drive is a street word, not a name's.
  EXPECT_EQ(normalised_form("Drive Street", false), "drive street");
}

std::string records(const std::vector<std::string>& recs) {
  std::string all;
  for (const auto& r : recs) all += r;
  return all;
}

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(Grouping, SameNameAndStreetOrPhone) {
  using test::make_record;
  std::string file = records({
      make_record("", "John Smith", "12 Main Street", "Boston, MA 02108", "555-0100"),  // 0
      make_record("", "Ann Lee", "1 Elm Rd", "Salem, OR 97301"),                        // 1
      make_record("", "JOHN  SMITH", "12 Main St.", "Boston MA 02108"),                 // 2: street agrees
      make_record("", "John Smith", "PO Box 9", "Cambridge, MA 02139", "5550100"),      // 3: phone agrees
      make_record("", "Ann Lee", "2 Oak Ave", "Salem, OR 97301"),                       // 4: only the town agrees
      make_record("Acme", "", "5 Pine Dr", ""),                                         // 5
      make_record("ACME", "", "5 Pine Drive", ""),                                      // 6: no name: the company
      make_record("", "", "", ""),                                                      // 7: empty fields are no evidence
      make_record("", "", "", ""),                                                      // 8
      make_record("", "Ed Brown", "14 Birch Ln", "Dayton, OH 45402"),                   // 9
      make_record("", "Ed Brown", "230 Maple Ave", "Dayton, OH 45402"),                 // 10: another Ed Brown
      make_record("", "Bo Hart", "", "", "555-0100"),                                   // 11: John's phone, not his name
      make_record("", "John Smith", "9 Oak St", "Boston, MA 02108", "555 0100"),        // 12: joins 3, so 0 and 2
  });
  auto groups = group_duplicates(bytes(file), file.size() / kRecordSize);
  EXPECT_EQ(groups, (std::vector<std::vector<std::size_t>>{{0, 2, 3, 12}, {5, 6}}));
}

TEST(Grouping, ExactRepeatsIgnoreBlanksAndCase) {
  using test::make_record;
  std::string file = records({
      make_record("Acme", "Ann Lee", "1 Elm Rd"),
      make_record("ACME", "Ann  Lee", "1 elm rd"),
      make_record("Acme", "Ann Lee", "1 Elm Road"),
      make_record("acme", "annlee", "1ELMRD"),
      // The same bytes, but one moved into the next field: no repeat.
      make_record("Acm", "eAnn Lee", "1 Elm Rd"),
      make_record("Acme", "Ann Lee", "", "1 Elm Rd"),
      // Bytes past ASCII and NULs, as the file may hold them.
      make_record("\x80\x81", std::string("Z\0\0", 3), "x"),
      make_record("\x80 \x81", "z", "X"),
  });
  EXPECT_EQ(exact_repeats(bytes(file), 8), (std::vector<std::size_t>{1, 3, 7}));
}

}  // namespace
}  // namespace maillist
