// Taking the City-State-Zip line apart and putting it together.
#include "core/interchange/city_state_zip.h"

#include <gtest/gtest.h>

namespace maillist {
namespace {

// Checks parse_city_state_zip, which splits a line into city, state and ZIP or returns nothing,
// and join_city_state_zip, which builds a line from those parts. The first two tests separate the
// lines that come apart from those that must be left whole, and the other two cover the joining
// and its length limit. The last one also sends joined lines back through the parser, so a change
// to the form of either side has to keep both in step.
TEST(CityStateZip, ParsesTheUsualForms) {
  struct Case {
    const char* line;
    const char* city;
    const char* state;
    const char* zip;
  };
  // The comma may be absent, lack a blank after it, or also follow the state, and outer blanks are
  // dropped. Canadian codes keep their inner blank.
  const Case cases[] = {
      {"Springfield, IL 62704", "Springfield", "IL", "62704"},
      {"Boston, MA 02108-1234", "Boston", "MA", "02108-1234"},
      {"New York NY 10001", "New York", "NY", "10001"},
      {"Toronto, ON M5V 2T6", "Toronto", "ON", "M5V 2T6"},
      {"  Salt Lake City,UT 84101  ", "Salt Lake City", "UT", "84101"},
      {"Winston-Salem, NC, 27101", "Winston-Salem", "NC", "27101"},
  };
  for (const auto& c : cases) {
    auto p = parse_city_state_zip(c.line);
    ASSERT_TRUE(p) << c.line;
    EXPECT_EQ(p->city, c.city);
    EXPECT_EQ(p->state, c.state);
    EXPECT_EQ(p->zip, c.zip);
  }
}

TEST(CityStateZip, LeavesOtherLinesWhole) {
  for (const char* line : {"", "London SW1A 1AA", "Paris 75001", "IL 62704", "Springfield, IL", "Springfield IL62704",
                           // Without a comma, a state is two letters: no digit, no other byte.
                           "Springfield S1 62704", "Springfield 11 62704", ", 75007", "Paris, ", "Paris, France",
                           // A country after the code is taken off first, by the countries known.
                           "London, SW1A 2AA UNITED KINGDOM", "Mexico City, CDMX 03940 MEXICO"})
    EXPECT_FALSE(parse_city_state_zip(line)) << line;
}

// Every line that join_city_state_zip writes comes apart into the parts it
// was joined from: with or without a state, a postal code of any form.
TEST(CityStateZip, TheImportsOwnLinesOfAnyCountryComeApart) {
  struct Parts {
    const char* city;
    const char* state;
    const char* zip;
  };
  const Parts parts[] = {
      {"London", "", "SW1A 2AA"},        {"Paris", "", "75007"},           {"Mexico City", "CDMX", "03940"},
      {"Amsterdam", "", "1012 AB"},      {"Sydney", "NSW", "2000"},        {"Dublin", "", "D02 X285"},
      {"Tokyo", "", "100-0001"},         {"S\x84o Paulo", "SP", "01310-100"}, {"Springfield", "IL", "6270"},
      {"Springfield", "IL", "627045"},   {"Springfield", "ILL", "62704"},  {"Springfield", "", "S1 62704"},
      {"Springfield", "", "1L 62704"},   {"Toronto", "", "O1 M5V 2T6"},    {"Springfield", "I-", "62704"},
      {"Springfield", "I\x82", "62704"}, {"Springfield", "\x82\x82", "62704"}, {"Rio de Janeiro", "Rio de Janeiro", "20000"},
      {"Winston-Salem, NC", "", "27101 A"},
  };
  for (const Parts& p : parts) {
    const std::string line = join_city_state_zip(p.city, p.state, p.zip);
    auto split = parse_city_state_zip(line);
    ASSERT_TRUE(split) << line;
    EXPECT_EQ(split->city, p.city) << line;
    EXPECT_EQ(split->state, p.state) << line;
    EXPECT_EQ(split->zip, p.zip) << line;
  }
}

TEST(CityStateZip, JoinsThePartsThatAreThere) {
  EXPECT_EQ(join_city_state_zip("Springfield", "IL", "62704"), "Springfield, IL 62704");
  EXPECT_EQ(join_city_state_zip("Springfield", "", "62704"), "Springfield, 62704");
  EXPECT_EQ(join_city_state_zip("Springfield", "", ""), "Springfield");
  // Joining can give a line that the parser refuses: "IL 62704" has no city and stays whole above.
  EXPECT_EQ(join_city_state_zip("", "IL", "62704"), "IL 62704");
  EXPECT_EQ(join_city_state_zip("", "", ""), "");
}

// The joined line fits the field's 32 characters when it can: without the
// comma when only that fits, characters counted as UTF-8 or as bytes.
TEST(CityStateZip, JoinsWithoutTheCommaWhenOnlyThatFits) {
  // The city has 23 characters. ", ST 12345" adds 10 and makes 33, one too many, while " ST 12345"
  // adds 9 and makes exactly 32.
  const std::string city23 = "Winston Salem Heightsxy";
  EXPECT_EQ(join_city_state_zip(city23.substr(1), "ST", "12345"), city23.substr(1) + ", ST 12345");
  EXPECT_EQ(join_city_state_zip(city23, "ST", "12345"), city23 + " ST 12345");
  // With 24 characters even the short form takes 33, so dropping the comma gains nothing and it
  // stays.
  EXPECT_EQ(join_city_state_zip(city23 + "z", "ST", "12345"), city23 + "z, ST 12345");
  // The accented letter is one character but two bytes: 23 characters fit without the comma, but
  // counted as 24 bytes neither form fits.
  EXPECT_EQ(join_city_state_zip("Qu\u00E9bec Heights Villagex", "QC", "12345"), "Qu\u00E9bec Heights Villagex QC 12345");
  EXPECT_EQ(join_city_state_zip("Qu\u00E9bec Heights Villagex", "QC", "12345", false),
            "Qu\u00E9bec Heights Villagex, QC 12345");
  // The literal is split after \x82 because the letters "bec" are hex digits and would be read as
  // part of the escape.
  EXPECT_EQ(join_city_state_zip("Qu\x82" "bec Heights Villagex", "QC", "12345", false), "Qu\x82" "bec Heights Villagex QC 12345");
  // Each line comes back apart as it went in.
  for (const std::string& line : {city23 + " ST 12345", city23.substr(1) + ", ST 12345"}) {
    auto p = parse_city_state_zip(line);
    ASSERT_TRUE(p) << line;
    EXPECT_EQ(join_city_state_zip(p->city, p->state, p->zip), line);
  }
}

}  // namespace
}  // namespace maillist
