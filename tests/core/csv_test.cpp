// CSV written by the quoting rules and read back through libcsv, with the
// file line each row starts on.
#include "core/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace maillist {
namespace {

TEST(CsvWrite, QuotesOnlyWhatMustBeQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Acme", "Acme"},
      {"", ""},
      {"Smith, John", "\"Smith, John\""},
      {"5\" floppy", "\"5\"\" floppy\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" leading", "\" leading\""},
      {"trailing ", "\"trailing \""},
      {"in side", "in side"},
      {"semi;colon", "semi;colon"},
      {"tab\there", "tab\there"},
  };
  for (const auto& [field, want] : cases) {
    std::string out;
    append_csv_field(out, field, ',');
    EXPECT_EQ(out, want) << field;
  }
  // In TSV the tab is the delimiter and the comma is plain text.
  std::string out;
  append_csv_field(out, "tab\there", '\t');
  append_csv_field(out, ",", '\t');
  EXPECT_EQ(out, "\"tab\there\",");
}

TEST(CsvRead, DelimiterIsSniffedOutsideQuotes) {
  EXPECT_EQ(sniff_delimiter("Name,Street\r\n"), ',');
  EXPECT_EQ(sniff_delimiter("Name;Street;City\n"), ';');
  EXPECT_EQ(sniff_delimiter("Name\tStreet\n"), '\t');
  EXPECT_EQ(sniff_delimiter("\"a,b,c\";d;e\n"), ';');
  EXPECT_EQ(sniff_delimiter("Name\n"), ',');
  // Only the first line counts.
  EXPECT_EQ(sniff_delimiter("a;b\nc,d,e,f\n"), ';');
}

struct Parsed {
  std::vector<CsvRow> rows;
  CsvEnd end;
};

// Feeds the text in pieces of `piece` bytes, as a pipe would deliver it.
Parsed parse(const std::string& text, std::size_t piece, char delimiter = ',') {
  Parsed p;
  CsvReader r(delimiter, [&](CsvRow& row) { p.rows.push_back(row); });
  for (std::size_t i = 0; i < text.size(); i += piece) EXPECT_TRUE(r.feed(std::string_view(text).substr(i, piece)));
  p.end = r.finish();
  return p;
}

TEST(CsvRead, RowsKnowTheLineTheyStartOn) {
  const std::string text =
      "Company,Name\r\n"           // 1
      "\"Acme, Inc.\",\"Ann\r\n"   // 2: a quoted newline
      "Smith\"\r\n"                // 3
      "\r\n"                       // 4: blank, no row
      "  Lead,\"say \"\"hi\"\"\"\n"  // 5: LF only, blanks kept
      "last,row";                  // 6: no line end
  for (std::size_t piece : {text.size(), std::size_t{1}, std::size_t{7}}) {
    Parsed p = parse(text, piece);
    ASSERT_TRUE(p.end.ok);
    ASSERT_EQ(p.rows.size(), 4u) << piece;
    EXPECT_EQ(p.rows[0].line, 1);
    EXPECT_EQ(p.rows[1].line, 2);
    EXPECT_EQ(p.rows[1].fields, (std::vector<std::string>{"Acme, Inc.", "Ann\r\nSmith"}));
    EXPECT_EQ(p.rows[2].line, 5);
    EXPECT_EQ(p.rows[2].fields, (std::vector<std::string>{"  Lead", "say \"hi\""}));
    EXPECT_EQ(p.rows[3].line, 6);
    EXPECT_EQ(p.rows[3].fields, (std::vector<std::string>{"last", "row"}));
  }
}

TEST(CsvRead, UnterminatedQuoteNamesTheLineItsFieldBegan) {
  Parsed p = parse("a,b\nc,d\ne,\"f\ng,h\ni,j\n", 5);
  EXPECT_FALSE(p.end.ok);
  EXPECT_EQ(p.end.quote_line, 3);
  // On the first field of its row, too.
  EXPECT_EQ(parse("a\n\n\"b\nc\n", 100).end.quote_line, 3);
}

TEST(CsvRead, TabsAndSemicolons) {
  Parsed p = parse("a\tb c\t\"d\te\"\n", 100, '\t');
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].fields, (std::vector<std::string>{"a", "b c", "d\te"}));
  p = parse("x;\"y;z\";\n", 100, ';');
  EXPECT_EQ(p.rows[0].fields, (std::vector<std::string>{"x", "y;z", ""}));
}

}  // namespace
}  // namespace maillist
