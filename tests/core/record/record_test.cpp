// A blank record: all five fields blank, NUL or 0xFF, in any mixture; one
// character anywhere, the phone's last byte included, makes it a record.
#include "core/record/record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace maillist {
namespace {

using Bytes = std::array<std::uint8_t, kRecordSize>;

Bytes filled(std::uint8_t b) {
  Bytes r;
  r.fill(b);
  return r;
}

TEST(RecordIsBlank, BlanksZerosAndFFInAnyMixture) {
  Bytes mixed = filled(' ');
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = 0;
  for (std::size_t i = 1; i < mixed.size(); i += 3) mixed[i] = 0xFF;
  for (const Bytes& r : {filled(' '), filled(0), filled(0xFF), mixed}) EXPECT_TRUE(record_is_blank(r));
  // A short last record, read as it is: its missing bytes are blank.
  const Bytes blanks = filled(' ');
  EXPECT_TRUE(record_is_blank(std::span(blanks).first(40)));
}

TEST(RecordIsBlank, OneCharacterInAnyFieldIsARecord) {
  for (const Field& f : kFields) {
    for (const int at : {f.offset, f.offset + f.width - 1}) {
      Bytes r = filled(0);
      r[static_cast<std::size_t>(at)] = '7';
      EXPECT_FALSE(record_is_blank(r)) << f.name << " byte " << at;
    }
  }
  Bytes tab = filled(' ');
  tab[60] = '\t';  // a control character is no blank
  EXPECT_FALSE(record_is_blank(tab));
}

}  // namespace
}  // namespace maillist
