// The rules of text output in the screen model.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace maillist {
namespace {

// Feeds text to a Screen one byte at a time and checks which cells it lands in, where the cursor
// stops and when the screen scrolls. Each test builds its own Screen and places the cursor first,
// since the expected cells are counted from there, with rows and columns starting at 1. The cast
// to an unsigned byte keeps values such as 0x82 from turning negative where char is signed.
void put(Screen& s, const std::string& text) {
  for (char c : text) s.put_char(static_cast<std::uint8_t>(c));
}

TEST(Screen, LineEndIsCarriageReturnThenLineFeed) {
  Screen s;
  s.set_cursor(3, 10);
  // "ab" takes columns 10 and 11 of row 3. The line feed alone also returns to column 1, so "cd"
  // starts row 4 and leaves the cursor on column 3.
  put(s, "ab\ncd");
  EXPECT_EQ(s.bytes(3, 10, 2), "ab");
  EXPECT_EQ(s.bytes(4, 1, 2), "cd");
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.col(), 3);
}

TEST(Screen, CarriageReturnAndBackspaceMoveWithoutWriting) {
  Screen s;
  s.set_cursor(2, 5);
  put(s, "xyz\r");
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.bytes(2, 5, 3), "xyz");
  put(s, "\b\b");
  EXPECT_EQ(s.col(), 1) << "backspace does not go past column 1";
  s.set_cursor(2, 8);
  put(s, "\b");
  EXPECT_EQ(s.col(), 7);
  EXPECT_EQ(s.bytes(2, 5, 3), "xyz");
}

TEST(Screen, TabStopsEveryEightColumns) {
  struct Case {
    // Stops stand at 1, 9, 17 and so on up to 73. From 73 the next would be 81, past the last
    // column, so the cursor goes to column 1.
    int from, to;
  } cases[] = {{1, 9}, {2, 9}, {8, 9}, {9, 17}, {16, 17}, {73, 1}};
  for (auto c : cases) {
    Screen s;
    s.set_cursor(5, c.from);
    s.put_char('\t');
    EXPECT_EQ(s.col(), c.to) << "tab from column " << c.from;
  }
  Screen s;
  s.set_cursor(5, 73);
  s.put_char('\t');
  EXPECT_EQ(s.row(), 6) << "a tab from column 73 fills the row and wraps";
}

TEST(Screen, ZeroByteShowsAsBlankAndAdvances) {
  Screen s;
  s.set_cursor(1, 1);
  // The length is given because a string built from the bare literal would end at the zero byte
  // and hold just "a".
  put(s, std::string("a\0b", 3));
  EXPECT_EQ(s.bytes(1, 1, 3), "a b");
  EXPECT_EQ(s.col(), 4);
}

TEST(Screen, WrapsPastColumnEightyAndScrollsPastRowTwentyFive) {
  Screen s;
  s.set_cursor(10, 79);
  put(s, "abc");
  EXPECT_EQ(s.bytes(10, 79, 2), "ab");
  EXPECT_EQ(s.bytes(11, 1, 1), "c");

  Screen t;
  t.set_cursor(1, 1);
  put(t, "top");
  t.set_cursor(25, 1);
  // The line feed on row 25 has no row to go to, so everything moves up one: "top" drops off and
  // "bottom" ends on row 24.
  put(t, "bottom\nnext");
  EXPECT_EQ(t.line(1), "");
  EXPECT_EQ(t.line(24), "bottom");
  EXPECT_EQ(t.line(25), "next");

  Screen u;
  u.set_cursor(25, 80);
  put(u, "z");
  // Index 79 is column 80. Writing "z" there wraps at once, and the wrap from row 25 scrolls the
  // "z" up to row 24.
  EXPECT_EQ(u.line(24).substr(79), "z") << "a wrap past the last cell scrolls too";
  EXPECT_EQ(u.row(), 25);
  EXPECT_EQ(u.col(), 1);
}

TEST(Screen, ClearRowsBlanksInBrightWhiteAndKeepsTheCursor) {
  Screen s;
  for (int r = 1; r <= 25; ++r) {
    s.set_cursor(r, 1);
    put(s, "row");
  }
  s.set_cursor(3, 7);
  // Both ends of the range are cleared, so rows 15 and 25 must keep their text.
  s.clear_rows(16, 24);
  EXPECT_EQ(s.line(15), "row");
  for (int r = 16; r <= 24; ++r) EXPECT_EQ(s.line(r), "") << r;
  EXPECT_EQ(s.line(25), "row");
  // The loop wrote just columns 1 to 3, so this cell shows that clearing sets the attribute across
  // the row.
  EXPECT_EQ(s.cell(20, 40).attr, 0x0F);
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 7);
}

TEST(Screen, HighBytesShowAsCodePage437Glyphs) {
  Screen s;
  s.set_cursor(1, 1);
  put(s, "\x82\x81\xA4\x9C\xC9\x1B");
  // line() gives the glyphs as UTF-8 while bytes() gives what was stored. Even 0x1B is drawn as an
  // arrow and starts no escape sequence.
  EXPECT_EQ(s.line(1), "éüñ£╔←");
  EXPECT_EQ(s.bytes(1, 1, 6), "\x82\x81\xA4\x9C\xC9\x1B") << "the cells keep the bytes";
}

}  // namespace
}  // namespace maillist
