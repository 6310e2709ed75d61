// Normalising for the duplicate search, the groups it finds and the exact
// repeats that --remove drops.
#include "core/interchange/duplicates.h"

#include <gtest/gtest.h>

#include <cctype>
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

TEST(Grouping, TheSameNameAndStreetInAnotherTownIsAnotherAddress) {
  using test::make_record;
  struct Case {
    const char* a;
    const char* b;
    bool one_address;
  } cases[] = {
      {"Los Angeles, CA 90008", "Ho-Ho-Kus, NJ 07484-9207", false},  // the town and the ZIP differ
      {"Portland, ME 04101", "Portland, OR 97201", false},           // one town's name in another state
      {"Portland, ME 04101", "Portland ME 04101-2001", true},        // ZIP+4 is the same ZIP
      {"Portland, ME 04101", "PORTLAND, me 04102", true},            // the town agrees
      {"Portlnd, ME 04101", "Portland, ME 04101", true},             // the ZIP agrees
      {"Salem, OR", "Eugene, OR", false},                            // towns alone, and they differ
      {"Salem, OR", "", true},                                       // nothing to compare
      {"Salem, OR 97301", "97301", true},                            // one has a town, the other a ZIP alone
      {"London SW1A 1AA", "Paris 75001", false},                     // lines of other forms, as they stand
  };
  for (const Case& c : cases) {
    const std::string file = make_record("", "Deborah Price", "P.O. Box 9181", c.a, "8872409913") +
                             make_record("", "DEBORAH PRICE", "PO Box 9181", c.b, "8954349033");
    auto groups = group_duplicates(bytes(file), 2);
    EXPECT_EQ(groups.size(), c.one_address ? 1u : 0u) << c.a << " / " << c.b;
  }
  // A record without a town joins the first group it can be of; one in
  // another town than that group's stays apart.
  const std::string file = make_record("", "Ann Lee", "1 Elm Rd", "", "") +
                           make_record("", "Ann Lee", "1 Elm Rd", "Salem, OR 97301", "") +
                           make_record("", "Ann Lee", "1 Elm Rd", "Eugene, OR 97401", "") +
                           make_record("", "Ann Lee", "1 Elm Rd", "Eugene, OR 97401-1234", "");
  EXPECT_EQ(group_duplicates(bytes(file), 4), (std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3}}));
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

// The import hashes its new records from their texts and the file's from
// their 128 bytes: the two must agree, whatever the blanks and the case, in
// fields as long as they come (a field is looked at 16 bytes at a time).
TEST(Grouping, ARecordAndItsTextsHashAlike) {
  using test::make_record;
  const std::vector<std::string> alike = {
      make_record("Northwestern Supply Co.", "Margaret Ann Richardson", "12345 North Saint Augustine Blvd.",
                  "San Francisco, CA 94110-1234", "5551234567"),
      make_record("NORTHWESTERNSUPPLY CO.", "margaretann RICHARDSON", "12345 NorthSaint Augustine blvd.",
                  "San  Francisco,CA 94110-1234", "5551234567"),
      make_record(" N o r t h w e s t e r n", "SupplyCo.MargaretAnnRichardson", "12345north saint augustine",
                  "blvd.san francisco, ca 94110-1234", "5551234567"),
  };
  auto texts = [](const std::string& record) {
    FieldViews views;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      std::string_view f = field_bytes(bytes(record), i);
      while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
      views[i] = f;
    }
    return views;
  };
  const std::uint64_t first = exact_hash(bytes(alike[0]));
  EXPECT_EQ(exact_hash(texts(alike[0])), first);
  EXPECT_EQ(exact_hash(bytes(alike[1])), first);
  EXPECT_EQ(exact_hash(texts(alike[1])), first);
  // The same bytes in other fields hash otherwise.
  EXPECT_NE(exact_hash(bytes(alike[2])), first);
  EXPECT_NE(exact_hash(texts(alike[2])), first);
  EXPECT_EQ(exact_repeats(bytes(records(alike)), 3), (std::vector<std::size_t>{1}));
  // Every length of a field up to its width, blanks and capitals in it.
  const std::string words = "Ab Cd  EfGh iJ KLmn oP Qr sTuv wX";
  for (std::size_t length = 0; length <= 25; ++length) {
    const std::string text = words.substr(0, length);
    std::string folded;
    for (const char c : text)
      if (c != ' ') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string record = make_record(text, text, text, text, text.substr(0, 10));
    const std::string same = make_record(folded, folded, folded, folded, text.substr(0, 10));
    EXPECT_EQ(exact_hash(texts(record)), exact_hash(bytes(record))) << length;
    EXPECT_EQ(exact_hash(bytes(same)), exact_hash(bytes(record))) << length;
  }
}

}  // namespace
}  // namespace maillist
