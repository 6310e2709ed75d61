// The letter's text: fields filled in, paragraphs filled and lines kept,
// and every fault refused with its place.
#include "sheets/letter_template.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace maillist::sheets {
namespace {

// The filled letter as text: paragraphs parted by "|", runs by "/", a kept
// run marked with ">".
std::string shown(const std::string& text, const std::string& record) {
  const LetterParse p = parse_letter(text, "l.txt");
  if (!p.ok) return "error: " + p.message;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
  std::string out;
  for (const FilledParagraph& para : fill_letter(p.letter, letter_values({bytes, record.size()}, "May 1, 2027"))) {
    if (!out.empty()) out += "|";
    for (std::size_t i = 0; i < para.size(); ++i) out += (i > 0 ? "/" : "") + std::string(para[i].kept ? ">" : "") + para[i].text;
  }
  return out;
}

TEST(LetterTemplate, FillsFieldsParagraphsAndKeptLines) {
  const std::string ann = test::make_record("Caf\x82 M\x81ller", "Ann  de Lee", "1 Main St", "Springfield, IL 62701",
                                            "5551234567");
  const std::string cher = test::make_record("", "Cher", "", "Paris");
  struct Case {
    const char* text;
    const std::string* record;
    const char* expected;
  };
  const Case cases[] = {
      {"Dear {first_name} {last_name},\n", &ann, "Dear Ann Lee,"},
      {"{company}; {name}; {street}; {city_state_zip}; {phone}", &ann,
       "Café Müller; Ann  de Lee; 1 Main St; Springfield, IL 62701; 5551234567"},
      // A one-word Name is both the first and the last; a blank field is empty.
      {"[{first_name}|{last_name}|{company}]", &cher, "[Cher|Cher|]"},
      {"{{name}} and }}{{ and {{{name}}}", &cher, "{name} and }{ and {Cher}"},
      // Lines of a paragraph join with a blank; a blank line (even of blanks) parts them.
      {"One\n two  \nthree\n \t\nFour\r\nfive\r\n\n\n", &cher, "One two three|Four five"},
      // Two blanks or a tab keep a line as written; the filled text goes on after it.
      {"Yours,\n  Ann Lee\n\tSales\nP.S. more\nhere", &cher, "Yours,/>  Ann Lee/>\tSales/P.S. more here"},
      // A date line stays a line of its own.
      {"Town\n{date}\nDear {name},", &cher, "Town/>May 1, 2027/Dear Cher,"},
      {"\xEF\xBB\xBFHi ünïcødé €", &cher, "Hi ünïcødé €"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.text, *c.record), c.expected) << c.text;
}

TEST(LetterTemplate, RefusesFaultsNamingTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"Dear {name},\nat {stret}\n", "l.txt:2:4: unknown field \"stret\""},
      {"Grüße {Name}", "l.txt:1:7: unknown field \"Name\""},
      {"{" + std::string(100, 'x') + "}", "l.txt:1:1: unknown field \"" + std::string(64, 'x') + "...\""},
      {"ok\nDear {name,\n", "l.txt:2:6: unclosed brace"},
      {"Dear {na{me}", "l.txt:1:6: unclosed brace"},
      {"a {{ b } c", "l.txt:1:8: lone \"}\" (\"}}\" writes a brace)"},
      {"", "l.txt: the letter is empty"},
      {"\n  \n\t\n", "l.txt: the letter is empty"},
      {std::string("ab\ncd\0e", 7), "l.txt: not UTF-8 text (a NUL byte at line 2, column 3)"},
      {"caf\xe9\n", "l.txt: not UTF-8 text (an invalid byte at line 1, column 4)"},
      {"\xed\xa0\x80", "l.txt: not UTF-8 text (an invalid byte at line 1, column 1)"},
      {"a\x1b[0m", "l.txt: not UTF-8 text (a control character at line 1, column 2)"},
      {std::string(kMostLetterBytes + 1, 'a'), "l.txt: over 1 MiB; a letter may be 1 MiB at the most"},
  };
  for (const Case& c : cases) {
    const LetterParse p = parse_letter(c.text, "l.txt");
    EXPECT_FALSE(p.ok) << c.message;
    EXPECT_EQ(p.message, c.message);
  }
  // 1 MiB itself is a letter.
  EXPECT_TRUE(parse_letter(std::string(kMostLetterBytes, 'a'), "l.txt").ok);
}

TEST(LetterTemplate, AHugeFileIsRefusedAfterItsFirstMebibyte) {
  const test::TempDir dir;
  const std::string path = dir.file("big.txt");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 100 << 20), 0);  // 100 MB that cost nothing to make
  ::close(fd);
  const LetterParse p = read_letter(path);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.message, path + ": over 1 MiB; a letter may be 1 MiB at the most");
  EXPECT_EQ(read_letter(dir.file("none.txt")).message, dir.file("none.txt") + ": No such file or directory");
  EXPECT_EQ(read_letter(dir.path()).message, dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace maillist::sheets
