// Code page 437 to UTF-8 and back, UTF-8 checks, and the legacy encodings
// through iconv.
#include "core/interchange/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace maillist {
namespace {

// Checks the conversions between code page 437 and UTF-8 in both directions, the validation of
// UTF-8, and decoding from other encodings. Where a conversion fails, the tests look at the
// reported position as well as the failure, since messages to the user are built on it.
TEST(Cp437Text, EveryByteButNulComesBackThroughItsGlyph) {
  Cp437Decoder d;
  for (int b = 1; b < 256; ++b) {
    std::string utf8;
    d.append(utf8, std::string(1, static_cast<char>(b)));
    std::string back;
    ASSERT_EQ(utf8_to_cp437(utf8, back).outcome, Cp437Result::Outcome::ok) << b;
    EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << b;
  }
  std::string utf8;
  // The length of 7 keeps the NUL inside the string. It becomes a blank, while the line feed
  // becomes its glyph and not a line end.
  d.append(utf8, std::string("\x01\x7F\x0A\x00x\xE1\xFF", 7));
  EXPECT_EQ(utf8, "\u263A\u2302\u25D9 x\u00DF\u00A0");
}

TEST(Cp437Text, CharactersTheCodePageLacksAreErrors) {
  std::string out;
  Cp437Result r = utf8_to_cp437("Caf\u00E9 \u20AC5", out);
  EXPECT_EQ(r.outcome, Cp437Result::Outcome::not_in_cp437);
  EXPECT_EQ(r.ch, U'\u20AC');
  // Counted in bytes: the e acute takes two, so "Café " is 6 long.
  EXPECT_EQ(r.offset, 6u);
  EXPECT_EQ(describe_char(r.ch), "U+20AC \"\u20AC\"");
  // Control characters typed as themselves stay themselves.
  out.clear();
  EXPECT_EQ(utf8_to_cp437("a\tb", out).outcome, Cp437Result::Outcome::ok);
  EXPECT_EQ(out, "a\tb");
}

TEST(Utf8, InvalidAndCutOffSequences) {
  struct Case {
    std::string bytes;
    Utf8Check::Outcome outcome;
    std::size_t valid;
  };
  // valid is the length of the good part at the start. incomplete means that more bytes could
  // still finish the character, invalid that none could.
  const Case cases[] = {
      {"plain ascii text, longer than a word", Utf8Check::Outcome::ok, 36},
      {"caf\xC3\xA9", Utf8Check::Outcome::ok, 5},
      {"caf\xC3", Utf8Check::Outcome::incomplete, 3},
      {"\xE2\x82", Utf8Check::Outcome::incomplete, 0},
      {"ab\xE9 cd", Utf8Check::Outcome::invalid, 2},       // a Latin-1 e acute
      {"\xC0\xAF", Utf8Check::Outcome::invalid, 0},         // overlong
      {"x\xED\xA0\x80", Utf8Check::Outcome::invalid, 1},    // a surrogate
      {"\xF4\x90\x80\x80", Utf8Check::Outcome::invalid, 0},  // past U+10FFFF
      {"12345678\x80", Utf8Check::Outcome::invalid, 8},
  };
  for (const auto& c : cases) {
    Utf8Check r = check_utf8(c.bytes);
    EXPECT_EQ(r.outcome, c.outcome) << c.bytes;
    EXPECT_EQ(r.valid, c.valid) << c.bytes;
  }
}

TEST(LegacyEncodings, GoThroughIconvWithTheOffsetOfABadByte) {
  ToUtf8 cp1252("CP1252");
  std::string out;
  ASSERT_TRUE(cp1252.feed("Jos\xE9 \x80", out, false).ok);
  EXPECT_EQ(out, "Jos\u00E9 \u20AC");
  // 0x81 is no CP1252 character.
  ToUtf8::Result r = cp1252.feed("ab\x81", out, true);
  EXPECT_FALSE(r.ok);
  // The offset runs on across calls: 6 bytes from the first feed and "ab" make 8.
  EXPECT_EQ(r.bad_offset, 8u);
  ToUtf8 latin1("ISO-8859-1");
  out.clear();
  ASSERT_TRUE(latin1.feed("\x81\xE9", out, true).ok);
  EXPECT_EQ(out, "\u0081\u00E9");
  EXPECT_EQ(parse_encoding("UTF-8"), Encoding::utf8);
  EXPECT_EQ(parse_encoding("windows-1252"), Encoding::cp1252);
  EXPECT_EQ(parse_encoding("ebcdic"), std::nullopt);
}

}  // namespace
}  // namespace maillist
