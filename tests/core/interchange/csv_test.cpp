// CSV written by the quoting rules and read back, with the file line each
// row starts on, however the text is cut.
#include "core/interchange/csv.h"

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
      // A NUL leaves as a blank: at either end it is quoted as one is.
      {std::string("\0lead", 5), std::string("\"\0lead\"", 7)},
      {std::string("trail\0", 6), std::string("\"trail\0\"", 8)},
      // What a spreadsheet would run gets a ', then quotes where they are due.
      {"=1+1", "'=1+1"},
      {"@cmd", "'@cmd"},
      {"-x", "'-x"},
      {"=\"a\",1", "\"'=\"\"a\"\",1\""},
      {"\rcr", "\"'\rcr\""},
      {"'=x", "''=x"},
      {"''-x", "'''-x"},
      {"'x", "'x"},
      {"+1 (555) 010-0100", "+1 (555) 010-0100"},
      {"-2.5", "-2.5"},
      {"+", "'+"},
  };
  for (const auto& [field, want] : cases) {
    std::string out;
    append_csv_field(out, field, ',');
    EXPECT_EQ(out, want) << field;
    // The reader's guard taken off gives the field back.
    CsvParser parser(',');
    parser.take_off_formula_guards();
    std::string read;
    (void)parser.rows(out + "\r\n", 0, std::string::npos, true, [&](const CsvRowView& row) {
      read = std::string(row.fields[0]);
      return true;
    });
    if (!field.empty()) {
      EXPECT_EQ(read, field) << field;
    }
    std::string raw;
    append_csv_field(raw, field, ',', false);
    EXPECT_EQ(raw.find('\''), field.find('\'')) << "unguarded: " << field;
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
  // The first line that holds data: blank lines before it are skipped.
  EXPECT_EQ(sniff_delimiter("\r\n\nCompany;Name\r\n"), ';');
  EXPECT_EQ(sniff_delimiter("\r\r\n\tName\tStreet\n"), '\t');
}

TEST(CsvRead, TheFirstLineThatHoldsDataIsWholeOnceItsEndIsIn) {
  EXPECT_FALSE(first_data_line_whole(""));
  EXPECT_FALSE(first_data_line_whole("\n\r\n"));
  EXPECT_FALSE(first_data_line_whole("\n\nName;Str"));
  EXPECT_TRUE(first_data_line_whole("\n\nName;Street\n"));
  EXPECT_TRUE(first_data_line_whole("Name;Street\r"));
  // A line end inside quotes ends no line.
  EXPECT_FALSE(first_data_line_whole("\"Na\nme\";Str"));
  EXPECT_TRUE(first_data_line_whole("\"Na\nme\";Street\n"));
}

struct Row {
  std::vector<std::string> fields;
  long line = 0;
  bool operator==(const Row&) const = default;
};

struct Parsed {
  std::vector<Row> rows;
  CsvStop::Kind end = CsvStop::Kind::end;
  long quote_line = 0;  // an unterminated quote: the line its field began on
};

// Parses the text as an input cut at `cut` would come: the rows of the
// first part, then the rest from where the first pass said the text to
// come must follow.
Parsed parse(const std::string& text, std::size_t cut, char delimiter = ',') {
  Parsed p;
  CsvParser parser(delimiter);
  long line = 1;
  auto add_row = [&](const CsvRowView& row) {
    p.rows.push_back({std::vector<std::string>(row.fields.begin(), row.fields.end()), line + row.breaks});
    return true;
  };
  const std::string first = text.substr(0, cut);
  CsvStop stop = parser.rows(first, 0, std::string::npos, false, add_row);
  EXPECT_EQ(stop.kind, CsvStop::Kind::more);
  line += stop.breaks;
  stop = parser.rows(std::string_view(text).substr(stop.at), 0, std::string::npos, true, add_row);
  p.end = stop.kind;
  if (stop.kind == CsvStop::Kind::open_quote) p.quote_line = line + stop.breaks;
  return p;
}

TEST(CsvRead, RowsKnowTheLineTheyStartOnWhereverTheTextIsCut) {
  const std::string text =
      "Company,Name\r\n"             // 1
      "\"Acme, Inc.\",\"Ann\r\n"     // 2: a quoted newline
      "Smith\"\r\n"                  // 3
      "\r\n"                         // 4: blank, no row
      "  Lead,\"say \"\"hi\"\"\"\n"  // 5: LF only, blanks kept
      "old\rmac\r"                   // 6, 7: CR alone ends a line
      "\"a\"b\",x\"y,\n"             // 8: quotes that close nothing are text
      "last,row";                    // 9: no line end
  const std::vector<Row> want = {
      {{"Company", "Name"}, 1},
      {{"Acme, Inc.", "Ann\r\nSmith"}, 2},
      {{"  Lead", "say \"hi\""}, 5},
      {{"old"}, 6},
      {{"mac"}, 7},
      {{"a\"b", "x\"y", ""}, 8},
      {{"last", "row"}, 9},
  };
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Parsed p = parse(text, cut);
    EXPECT_EQ(p.end, CsvStop::Kind::end) << cut;
    EXPECT_EQ(p.rows, want) << "cut at " << cut;
  }
}

// A line end inside quotes is counted wherever it stands in the field and
// wherever the field stands in the text (they are looked for sixteen bytes
// at a time).
TEST(CsvRead, LineEndsInQuotesAreCountedAtEveryPlace) {
  for (std::size_t lead = 0; lead < 20; ++lead) {
    for (std::size_t length = 0; length < 40; ++length) {
      for (const std::size_t at : {std::size_t{0}, length / 2, length}) {
        std::string field(length, 'q');
        if (length > 0) field[std::min(at, length - 1)] = '\n';
        const std::string text = std::string(lead, 'p') + ",\"" + field + "\"\nnext\n";
        CsvParser parser(',');
        std::vector<long> lines;
        const CsvStop stop = parser.rows(text, 0, std::string::npos, true, [&](const CsvRowView& row) {
          lines.push_back(1 + row.breaks);
          return true;
        });
        const long inside = length > 0 ? 1 : 0;
        ASSERT_EQ(lines, (std::vector<long>{1, 2 + inside})) << lead << " " << length << " " << at;
        EXPECT_EQ(stop.breaks, 2 + inside);
      }
    }
  }
}

TEST(CsvRead, APassEndsAtTheFirstRowPastWhereItWasToStop) {
  const std::string text = "a,b\n\"c\nd\",e\n\nf\n";
  CsvParser parser(',');
  std::vector<std::size_t> starts;
  auto take = [&](const CsvRowView& row) {
    starts.push_back(row.start);
    return true;
  };
  // The row at 4 runs to 11: a pass up to 5 takes it and stops at the row
  // after the blank line.
  CsvStop stop = parser.rows(text, 0, 5, true, take);
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(stop.kind, CsvStop::Kind::row_start);
  EXPECT_EQ(stop.at, 13u);
  EXPECT_EQ(stop.breaks, 4);
  // A handler that says stop ends the pass at that row's line end.
  stop = parser.rows(text, 0, std::string::npos, true, [](const CsvRowView&) { return false; });
  EXPECT_EQ(stop.kind, CsvStop::Kind::stopped);
  EXPECT_EQ(stop.at, 3u);
}

TEST(CsvRead, UnterminatedQuoteNamesTheLineItsFieldBegan) {
  Parsed p = parse("a,b\nc,d\ne,\"f\ng,h\ni,j\n", 5);
  EXPECT_EQ(p.end, CsvStop::Kind::open_quote);
  EXPECT_EQ(p.quote_line, 3);
  // On the first field of its row, too.
  EXPECT_EQ(parse("a\n\n\"b\nc\n", 3).quote_line, 3);
}

TEST(CsvRead, TabsAndSemicolons) {
  Parsed p = parse("a\tb c\t\"d\te\"\n", 0, '\t');
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].fields, (std::vector<std::string>{"a", "b c", "d\te"}));
  p = parse("x;\"y;z\";\n", 0, ';');
  EXPECT_EQ(p.rows[0].fields, (std::vector<std::string>{"x", "y;z", ""}));
}

}  // namespace
}  // namespace maillist
