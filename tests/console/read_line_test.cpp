// The bounded line input and the console operations.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "console/console.h"
#include "console/ending.h"
#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "console/screen.h"

#include <curses.h>

namespace maillist {
namespace {

// One scripted read_line call. What is held and what is shown are separate because they can
// differ: at limit 1 the keys "Yx" leave "Y" in the buffer but "Yx" on the row. The limit has to
// stay below 63, since the test looks at buffer[limit + 1] in 64 bytes.
struct LineCase {
  const char* what;
  int limit;
  std::string keys;
  std::string text;     // what the buffer holds
  std::string echoed;   // what the row shows from column 10
  int keys_left = 0;    // keys not read
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing parameter by its
// label instead of dumping the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class ReadLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, HoldsTheTextAndEchoesTheKeys) {
  const LineCase& c = GetParam();
  Screen screen;
  ScriptKeyboard keys(c.keys);
  Console con(screen, keys);
  con.set_cursor(5, 10);
  char buffer[64];
  // The '#' filler makes a write past the terminator visible; at limit 24 the text and its zero
  // take bytes 0 to 24, so byte 25 must still be '#'.
  std::fill(std::begin(buffer), std::end(buffer), '#');
  con.read_line(buffer, c.limit);
  // Building the string from the pointer stops at the first zero byte, so a function key's zero
  // hides whatever was stored after it.
  EXPECT_EQ(std::string(buffer), c.text) << c.what;
  // One cell more than the echo is read and must be blank, which catches a character left behind
  // by Backspace.
  EXPECT_EQ(screen.bytes(5, 10, static_cast<int>(c.echoed.size()) + 1), c.echoed + " ") << c.what;
  EXPECT_EQ(buffer[c.limit + 1], '#') << "at most limit + 1 bytes are written";
  EXPECT_EQ(screen.row(), 6) << "the line end moves to the next row";
  EXPECT_EQ(screen.col(), 1);
  EXPECT_EQ(keys.remaining(), static_cast<std::size_t>(c.keys_left)) << c.what;
}

// Exactly 24 letters, so with limit 24 the next key is the one that would pass the limit.
const std::string k24 = "ABCDEFGHIJKLMNOPQRSTUVWX";

// GoogleTest accepts only letters, digits and underscores in a test name, so "Y then Enter"
// becomes Y_then_Enter. Labels differing only in punctuation would collide. The cast keeps isalnum
// defined for negative char values.
std::string case_name(const ::testing::TestParamInfo<LineCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// Without Enter, a read ends at the key that would pass the limit, but Backspace there only
// erases: "ab\bc" at limit 2 drops b and takes c. Scripts with a zero byte need an explicit
// length, or the string would end at it. The literals are split after \x1b because a following b
// would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    ::testing::Values(
        LineCase{"Y then Enter", 1, "Y\r", "Y", "Y"},
        LineCase{"Enter alone", 1, "\r", "", ""},
        LineCase{"the limit-passing key is echoed and dropped", 1, "Yx", "Y", "Yx"},
        LineCase{"Backspace erases", 1, "Y\bN\r", "N", "N"},
        LineCase{"24 characters and Enter", 24, k24 + "\r", k24, k24},
        LineCase{"a 25th key ends the input", 24, k24 + "Z" + "more", k24, k24 + "Z", 4},
        LineCase{"Backspace as the key that would pass the limit", 2, "ab\bc\r", "ac", "ac"},
        LineCase{"Backspace with nothing held is ignored", 2, "\b\bab\r", "ab", "ab"},
        LineCase{"a function key cuts the text at its zero byte", 10, std::string("ab\0;cd\r", 7), "ab",
                 "ab ;cd"},
        LineCase{"control bytes are stored as typed", 5, "a\x01\x1b" "b\r", "a\x01\x1b" "b", "a\x01\x1b" "b"},
        LineCase{"two-byte key passing a limit of 1", 1, std::string("\0H", 2), "", " H"}),
    case_name);

// Two keys against a limit of 5, with no Enter, leave read_line asking for a third; it throws
// rather than returning the partial text.
TEST(ReadLineEnd, KeysRunningOutEndTheInput) {
  Screen screen;
  ScriptKeyboard keys("ab");
  Console con(screen, keys);
  char buffer[8];
  EXPECT_THROW(con.read_line(buffer, 5), InputEnded);
}

TEST(ConsoleOps, ClearScreenLeavesRow25AndHomesTheCursor) {
  Screen screen;
  ScriptKeyboard keys;
  Console con(screen, keys);
  con.set_cursor(25, 1);
  con.write("status line");
  con.set_cursor(12, 3);
  con.write("middle");
  con.clear_screen();
  EXPECT_EQ(screen.line(12), "");
  EXPECT_EQ(screen.line(25), "status line");
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.col(), 1);
  // The blanked cells must carry attribute 0x0F too, not just lose their text.
  EXPECT_EQ(screen.cell(1, 1).attr, 0x0F);
}

TEST(ConsoleOps, SetCursorThenTextStartsThere) {
  Screen screen;
  ScriptKeyboard keys;
  Console con(screen, keys);
  con.set_cursor(4, 5);
  con.print("%s No. %d", "Record", 11);
  EXPECT_EQ(screen.bytes(4, 5, 13), "Record No. 11");
  con.set_cursor(6, 1);
  con.print("%-25s|", "Acme");
  EXPECT_EQ(screen.bytes(6, 1, 26), "Acme                     |");
}

// The flag says whether the number is a curses key code or a character. Cursor and function keys
// come out as a zero byte and a second byte (KEY_UP gives 0, 'H'), and accented letters as their
// code page 437 byte.
TEST(KeyDecoder, DeliversThePcKeys) {
  struct Case {
    bool function_key;
    unsigned code;
    std::string bytes;
  } cases[] = {
      {false, 13, "\r"},
      {false, 127, "\b"},
      {false, 8, "\b"},
      {true, KEY_BACKSPACE, "\b"},
      {false, 27, "\x1b"},
      {false, '\n', "\n"},
      {false, 'a', "a"},
      {false, U'é', "\x82"},
      {false, U'ü', "\x81"},
      {false, U'ñ', "\xA4"},
      {false, U'£', "\x9C"},
      {true, KEY_UP, std::string("\0H", 2)},
      {true, KEY_DOWN, std::string("\0P", 2)},
      {true, KEY_LEFT, std::string("\0K", 2)},
      {true, KEY_RIGHT, std::string("\0M", 2)},
      {true, KEY_HOME, std::string("\0G", 2)},
      {true, KEY_END, std::string("\0O", 2)},
      {true, KEY_PPAGE, std::string("\0I", 2)},
      {true, KEY_NPAGE, std::string("\0Q", 2)},
      {true, KEY_IC, std::string("\0R", 2)},
      {true, KEY_DC, std::string("\0S", 2)},
      {true, static_cast<unsigned>(KEY_F(1)), std::string("\0;", 2)},
      {true, static_cast<unsigned>(KEY_F(10)), std::string("\0D", 2)},
  };
  for (const auto& c : cases) {
    DecodedKey k = decode_key(c.function_key, c.code);
    // The length comes from count because a function key's first byte is zero and would otherwise
    // end the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.bytes), static_cast<std::size_t>(k.count)), c.bytes)
        << "code " << c.code;
    EXPECT_FALSE(k.refused);
  }
}

// A refused key yields no bytes and sets the flag, so a caller can tell it from a key that was
// delivered.
TEST(KeyDecoder, RefusesWhatCodePage437Lacks) {
  for (char32_t ch : {U'€', U'ő', U'中'}) {
    DecodedKey k = decode_key(false, static_cast<unsigned>(ch));
    EXPECT_EQ(k.count, 0);
    EXPECT_TRUE(k.refused);
  }
}

// The bytes a terminal sends for typed characters: UTF-8 makes one
// character of each sequence, and a byte that begins no valid sequence
// (Latin-1 typed in the C locale) is one character, never more.
TEST(KeyDecoder, TypedBytesAreUtf8OrOneByteACharacter) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u32string chars;  // before the pause
    std::u32string after_pause;
  };
  // A lead byte is held until its sequence completes or breaks. In E9 'a' 'b', E9 announces three
  // bytes, but 'a' cannot continue it, so E9 comes out as U+00E9, followed by a and b. In E9 C3 A9
  // the C3 breaks the first sequence and starts its own, giving U+00E9 twice.
  const Case cases[] = {
      {"ASCII", "ab", U"ab", U""},
      {"two, three and four bytes", "\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80", U"\u00E9\u2500\U0001F600", U""},
      {"0xE9 then two keys", "\xE9" "ab", U"\u00E9ab", U""},
      {"0xE9 then Enter", "\xE9\r", U"\u00E9\r", U""},
      {"0xE9 alone waits for the pause", "\xE9", U"", U"\u00E9"},
      {"a sequence cut off by a key", "\xE2\x94" "a", U"\u00E2\u0094a", U""},
      {"a sequence cut off by a pause", "\xF0\x9F\x98", U"", U"\u00F0\u009F\u0098"},
      {"a stray continuation byte", "\x80" "a", U"\u0080a", U""},
      {"bytes that begin nothing", "\xC0\xC1\xF5\xFF", U"\u00C0\u00C1\u00F5\u00FF", U""},
      {"an overlong form", "\xE0\x80\x80", U"\u00E0\u0080\u0080", U""},
      {"a surrogate", "\xED\xA0\x80", U"\u00ED\u00A0\u0080", U""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080", U""},
      {"a new sequence after a broken one", "\xE9\xC3\xA9", U"\u00E9\u00E9", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedBytes typed;
    std::vector<char32_t> chars;
    // Bytes go in singly, as from a terminal, and push appends zero or more characters to the same
    // vector.
    for (char b : c.bytes) typed.push(static_cast<std::uint8_t>(b), chars);
    EXPECT_EQ(std::u32string(chars.begin(), chars.end()), c.chars);
    EXPECT_EQ(typed.waiting(), !c.after_pause.empty());
    // Emptied so that the next comparison sees only what flush releases.
    chars.clear();
    // flush stands for the pause: the bytes still held come out one character each, so F0 9F 98
    // gives three, and nothing stays waiting.
    typed.flush(chars);
    EXPECT_EQ(std::u32string(chars.begin(), chars.end()), c.after_pause);
    EXPECT_FALSE(typed.waiting());
  }
  // As keys: the Latin-1 é is code page 437's 0x82, like the UTF-8 one.
  EXPECT_EQ(decode_key(false, 0xE9).bytes[0], 0x82);
}

// Here a line feed becomes 13, the Enter that ends read_line, while decode_key passes '\n' through
// unchanged. Bytes above 0x7F such as 0x82 are not converted.
TEST(StreamKeys, LineFeedIsEnterAndDelIsBackspace) {
  EXPECT_EQ(StreamKeyboard::translate('\n'), 13);
  EXPECT_EQ(StreamKeyboard::translate(0x7F), 8);
  EXPECT_EQ(StreamKeyboard::translate('x'), 'x');
  EXPECT_EQ(StreamKeyboard::translate(0x82), 0x82);
}

}  // namespace
}  // namespace maillist
