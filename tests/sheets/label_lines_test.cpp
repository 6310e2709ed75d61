// A record's label lines: the fields shown, blanks dropped, code page 437
// decoded.
#include "sheets/label_lines.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace maillist::sheets {
namespace {

// Flattens each label line to "word=text", so that one vector comparison checks the kinds, the
// texts and their order together.
std::vector<std::string> texts(const std::string& record, bool keep) {
  std::vector<std::string> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(record.data());
  for (const LabelLine& l : label_lines({p, record.size()}, keep)) {
    out.push_back(std::string(line_word(l.kind)) + "=" + l.text);
  }
  return out;
}

TEST(LabelLines, ShowCompanyNameStreetAndCityWithoutThePadding) {
  // The blank before "Ann Lee" is data and survives, while the padding after each field goes; the
  // last argument, "5551234567", yields no line.
  const std::string r = test::make_record("Acme", " Ann Lee", "1 Main St", "Springfield, IL 62701", "5551234567");
  EXPECT_EQ(texts(r, false), (std::vector<std::string>{"company=Acme", "name= Ann Lee", "street=1 Main St",
                                                       "city=Springfield, IL 62701"}));
}

TEST(LabelLines, EmptyFieldsAreSkippedUnlessKept) {
  const std::string r = test::make_record("", "Ann Lee", "", "Town");
  EXPECT_EQ(texts(r, false), (std::vector<std::string>{"name=Ann Lee", "city=Town"}));
  EXPECT_EQ(texts(r, true), (std::vector<std::string>{"company=", "name=Ann Lee", "street=", "city=Town"}));
}

TEST(LabelLines, CodePage437IsDecodedAndTheCityKeepsItsFirst32Bytes) {
  // The City is given 33 bytes, 32 of "x" and a "Y", so the missing "Y" below shows where the
  // field is cut. The empty Street leaves three lines.
  std::string r = test::make_record("Caf\x82 M\x81ller", "Ni\xa4o \x9c", "", std::string(32, 'x') + "Y");
  const auto lines = texts(r, false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "company=Café Müller");
  EXPECT_EQ(lines[1], "name=Niño £");
  EXPECT_EQ(lines[2], "city=" + std::string(32, 'x'));
  // A short last record reads as 0xFF past the end: blank, not a glyph.
  r.replace(85, 43, 43, '\xff');
  // Bytes 85 to 127 are now 0xFF, which takes the City line away: three lines become two, Company
  // and Name.
  EXPECT_EQ(texts(r, false).size(), 2u);
}

}  // namespace
}  // namespace maillist::sheets
