// Taking the City-State-Zip line apart and putting it together.
#include "core/interchange/city_state_zip.h"

#include <gtest/gtest.h>

namespace maillist {
namespace {

TEST(CityStateZip, ParsesTheUsualForms) {
  struct Case {
    const char* line;
    const char* city;
    const char* state;
    const char* zip;
  };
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
  for (const char* line : {"", "London SW1A 1AA", "Paris 75001", "IL 62704", "Springfield, IL", "Springfield, IL 6270",
                           "Springfield, IL 627045", "Springfield, ILL 62704", "Springfield IL62704"})
    EXPECT_FALSE(parse_city_state_zip(line)) << line;
}

TEST(CityStateZip, JoinsThePartsThatAreThere) {
  EXPECT_EQ(join_city_state_zip("Springfield", "IL", "62704"), "Springfield, IL 62704");
  EXPECT_EQ(join_city_state_zip("Springfield", "", "62704"), "Springfield, 62704");
  EXPECT_EQ(join_city_state_zip("Springfield", "", ""), "Springfield");
  EXPECT_EQ(join_city_state_zip("", "IL", "62704"), "IL 62704");
  EXPECT_EQ(join_city_state_zip("", "", ""), "");
}

}  // namespace
}  // namespace maillist
