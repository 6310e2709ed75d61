// From other programs' files to records: the samples people bring (Google
// Contacts, Outlook, spreadsheets in several encodings, vCards), the fitting
// of every field, duplicates, and the inputs that are refused whole.
#include "core/interchange/import_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interchange/export.h"
#include "core/interchange/vcard.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;

// The result of one import, flattened so that tests can compare it: `records` holds those left
// after duplicates are taken out, in input order, as strings of kRecordSize bytes. Rejected rows
// are kept apart from `error`, since a row that does not fit leaves the rest of the import
// standing.
struct Imported {
  std::vector<std::string> records;
  std::size_t duplicates = 0, empty = 0;
  std::vector<RejectedRow> rejected;
  InputError error;
};

// Runs a whole import in memory. Text that sniff_text_format recognises, such as vCards, goes to
// import_text_records in one call, so `piece` and the options other than the encoding matter just
// for CSV. `existing` holds the records of an earlier file back to back; a new row that repeats
// one of them is left out.
Imported import_text(const std::string& text, CsvImportOptions options = {}, const std::string& existing = "",
                     std::size_t piece = 4096) {
  ImportBatch batch;
  Imported out;
  if (auto format = sniff_text_format(text)) {
    out.error = import_text_records(*format, text, options.encoding, batch);
  } else {
    CsvImport csv(options, batch);
    bool fed = true;
    // A false from feed ends the loop early, and finish then gives the error. For an empty text
    // the loop body does not run at all, so finish alone has to report the empty file. The last
    // piece may be shorter than the others, as substr stops at the end.
    for (std::size_t i = 0; i < text.size() && fed; i += piece) fed = csv.feed(std::string_view(text).substr(i, piece));
    out.error = csv.finish();
  }
  // This must come before is_duplicate and duplicates() are read below, because it does the
  // marking. An empty `existing` gives a count of 0, and rows are then compared just with earlier
  // rows of the same input.
  batch.skip_duplicates(reinterpret_cast<const std::uint8_t*>(existing.data()), existing.size() / kRecordSize);
  // Duplicates stay in the batch and are only marked, so the index i means the same row for
  // is_duplicate and for records().
  for (std::size_t i = 0; i < batch.records().size(); ++i) {
    if (batch.is_duplicate(i)) continue;
    RecordBytes r = batch.records().at(i);
    out.records.emplace_back(reinterpret_cast<const char*>(r.data()), kRecordSize);
  }
  out.duplicates = batch.duplicates();
  out.empty = batch.empty();
  out.rejected = batch.rejected();
  return out;
}

// One input and the exact records it must give. The records are in code page 437 whatever the
// input's encoding, so a u with two dots is \x81 in them.
struct Sample {
  const char* what;
  std::string text;
  InputEncoding encoding;
  std::vector<std::string> records;
};

TEST(ImportSamples, WhatPeopleBring) {
  // Phones show the fitting rule: "(555) 123-4567" is too long for 10 characters and becomes its
  // digits, while "555-0100" fits and stays as written. In the semicolon sample "Firma" is not a
  // header the import knows, so Company stays blank. In the vCards a WORK address is taken
  // although the HOME one comes first.
  const Sample samples[] = {
      {"Google Contacts, current format",
       "First Name,Middle Name,Last Name,Phonetic First Name,Organization Name,Organization Title,"
       "E-mail 1 - Label,E-mail 1 - Value,Phone 1 - Label,Phone 1 - Value,Address 1 - Label,"
       "Address 1 - Formatted,Address 1 - Street,Address 1 - City,Address 1 - PO Box,Address 1 - Region,"
       "Address 1 - Postal Code,Address 1 - Country\r\n"
       "Ann,B.,Lee,,Acme Corp,CEO,* Work,ann@acme.example,Mobile,(555) 123-4567,Work,"
       "\"1 Elm Rd\nSalem, OR 97301\",1 Elm Rd,Salem,,OR,97301,US\r\n",
       InputEncoding::automatic,
       {make_record("Acme Corp", "Ann B. Lee", "1 Elm Rd", "Salem, OR 97301", "5551234567")}},
      {"Google Contacts, older format: the parts when Name is empty",
       "Name,Given Name,Additional Name,Family Name,Organization 1 - Name,Phone 1 - Type,Phone 1 - Value,"
       "Address 1 - Type,Address 1 - Formatted,Address 1 - Street,Address 1 - City,Address 1 - Region,"
       "Address 1 - Postal Code\r\n"
       ",Bo,,Ng,Ng Ltd,Work,555-0100,Home,x,9 Oak Ave,Austin,TX,73301\r\n",
       InputEncoding::automatic,
       {make_record("Ng Ltd", "Bo Ng", "9 Oak Ave", "Austin, TX 73301", "555-0100")}},
      {"Outlook, with the Home address when the Business one is empty",
       "Title,First Name,Middle Name,Last Name,Suffix,Company,Department,Business Street,Business City,"
       "Business State,Business Postal Code,Home Street,Home City,Home State,Home Postal Code,"
       "Business Phone,Home Phone,Mobile Phone,Primary Phone\r\n"
       ",Cy,,Park,,Park Co,,5 Work St,Reno,NV,89501,7 Home Ln,Elko,NV,89801,555-0001,555-0002,,\r\n"
       ",Di,,Roe,,,,,,,,7 Home Ln,Elko,NV,89801,,,555-0003,555-0004\r\n",
       InputEncoding::automatic,
       {make_record("Park Co", "Cy Park", "5 Work St", "Reno, NV 89501", "555-0001"),
        make_record("", "Di Roe", "7 Home Ln", "Elko, NV 89801", "555-0003")}},
      {"semicolons and a BOM, as a European spreadsheet saves",
       "\xEF\xBB\xBF" "Firma;Name;Address;Address 2;City;Zip;Telephone\r\nM\xC3\xBCller AG;Hans M\xC3\xBCller;"
       "Hauptstr. 1;Hof;Bonn;53111;0228 1234\r\n",
       InputEncoding::automatic,
       {make_record("", "Hans M\x81ller", "Hauptstr. 1 Hof", "Bonn, 53111", "0228 1234")}},
      {"a quoted newline, the lines joined",
       "Company,Name\n\"Two\nLines\",Ann\n", InputEncoding::automatic, {make_record("Two, Lines", "Ann")}},
      {"CP1252 with accents",
       "Name,Street,City,State,Zip\r\nJos\xE9 N\xFA\xF1\x65z,1 Ca\xF1on Rd,Taos,NM,87571\r\n",
       InputEncoding::cp1252,
       {make_record("", "Jos\x82 N\xA3\xA4" "ez", "1 Ca\xA4on Rd", "Taos, NM 87571")}},
      {"Latin-1, tab separated",
       "Name\tCity State Zip\n\xC5sa\tMalm\xF6\n", InputEncoding::latin1, {make_record("", "\x8Fsa", "", "Malm\x94")}},
      {"UTF-16 with its byte order mark, as Excel's Unicode text",
       std::string("\xFF\xFEN\0a\0m\0e\0\n\0Z\0o\0\xEB\0\n\0", 20), InputEncoding::automatic,
       {make_record("", "Zo\x89")}},
      {"code page 437 bytes as they are",
       "Name,Phone\n\x01\x81\xFF,1\n", InputEncoding::cp437, {make_record("", "\x01\x81\xFF", "", "", "1")}},
      {"vCard 2.1, 3.0 and 4.0 in one file",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nTEL;WORK;VOICE:555-0100\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Ng\r\nORG:Ng Ltd;Sales\r\n"
       "ADR;TYPE=HOME:;;1 Home Rd;Elko;NV;89801;\r\nADR;TYPE=WORK:;;9 Oak Ave;Austin;TX;73301;\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy Park\r\nTEL;VALUE=uri:tel:+1-555-0101\r\nEND:VCARD\r\n",
       InputEncoding::automatic,
       {make_record("", "Ann Lee", "", "", "555-0100"),
        make_record("Ng Ltd, Sales", "Bo Ng", "9 Oak Ave", "Austin, TX 73301"),
        make_record("", "Cy Park", "", "", "15550101")}},
  };
  for (const auto& s : samples) {
    // Only the encoding differs from the defaults, so the delimiter and the columns must be found
    // from the text itself.
    CsvImportOptions o;
    o.encoding = s.encoding;
    Imported got = import_text(s.text, o);
    EXPECT_FALSE(got.error) << s.what << ": " << got.error.message;
    EXPECT_TRUE(got.rejected.empty()) << s.what << ": " << (got.rejected.empty() ? "" : got.rejected[0].reason);
    EXPECT_EQ(got.records, s.records) << s.what;
  }
}

TEST(ImportSamples, InputsRefusedWhole) {
  struct Refused {
    const char* what;
    std::string text;
    InputError::Kind kind;
    std::string message;
  };
  // Positions count from the start of the input. In the invalid UTF-8 case the first two lines
  // take 12 and 10 bytes, the quote is byte 22 and "Jos" takes 23 to 25, so \xE9 is at offset 26.
  // An unclosed quote is named by the line where it opens, 3, not by the line where the input
  // ends.
  const Refused cases[] = {
      {"empty", "", InputError::Kind::empty, "the file is empty"},
      {"only a BOM and blank lines", "\xEF\xBB\xBF\r\n\r\n", InputError::Kind::empty, "the file is empty"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), InputError::Kind::binary,
       "this is a binary file, not text (a zero byte at byte offset 8)"},
      {"invalid UTF-8", "Name,Street\nAnn,1 Elm\n\"Jos\xE9\nSmith\",x\n", InputError::Kind::invalid_utf8,
       "line 3: invalid UTF-8 at byte offset 26 (is the file in another encoding? try --encoding cp1252)"},
      {"unterminated quote", "Name,Street\nAnn,1 Elm\nBo,\"2 Oak\nCy,3 Ash\n", InputError::Kind::unterminated_quote,
       "line 3: a quoted field that begins here is never closed"},
      {"a card without its end", "BEGIN:VCARD\nFN:Ann\n", InputError::Kind::unterminated_card,
       "line 1: a BEGIN:VCARD without its END:VCARD"},
  };
  for (const auto& c : cases) {
    // Pieces of 3 bytes split lines and quoted fields between feeds, yet offsets and line numbers
    // must match those of a single piece. The card case is handed over whole either way.
    for (std::size_t piece : {std::size_t{3}, std::size_t{4096}}) {
      Imported got = import_text(c.text, {}, "", piece);
      EXPECT_EQ(got.error.kind, c.kind) << c.what;
      EXPECT_EQ(got.error.message, c.message) << c.what;
    }
  }
  // Neither header stands for one of the five fields, so there is nothing to import. The message
  // must name what was found as well as what would be accepted; just these parts of it are
  // compared.
  Imported none = import_text("Email,Birthday\nann@x.example,1990\n");
  EXPECT_EQ(none.error.kind, InputError::Kind::no_columns);
  EXPECT_NE(none.error.message.find("Headers found: \"Email\", \"Birthday\""), std::string::npos);
  EXPECT_NE(none.error.message.find("Names accepted"), std::string::npos);
}

TEST(ImportRows, FieldsMustFitTheirWidths) {
  // These are exactly as long as Company and Name (24), Street (34) and City State Zip (32) allow.
  const std::string s24(24, 'x'), s34(34, 'y'), s32(32, 'z');
  Imported got = import_text(
      "Company,Name,Street,City State Zip,Phone\n" +
      s24 + "," + s24 + "," + s34 + "," + s32 + ",1234567890\n" +   // line 2: everything at its limit
      "a,b,c,d,(555) 123-4567\n" +                                  // 3: the phone as its digits
      s24 + "x,b,,,\n" +                                            // 4: Company 25
      "a,b,c,d,+1 (555) 123-4568\n" +                               // 5: +1 and 10 digits
      "a,\"Ren\u00E9e \u20AC\",,,\n" +                              // 6: no euro in code page 437
      "a,\u00C5" + std::string(23, 'n') + ",,,\n" +                 // 7: 24 characters, 25 bytes of UTF-8
      "a,b,c,d,e   \n" +                                           // 8: trailing blanks do not count
      // 9 and 10: rows longer than the blocks the records are kept in
      "a," + std::string(3 << 20, 'n') + ",,,\n" +
      "a,b,c,d,555-" + std::string(3 << 20, '-') + "123-4569\n" +
      "a,b,c,d,f\n");
  // Three rows are rejected here and still there is no error: `error` is for input refused as a
  // whole.
  ASSERT_FALSE(got.error) << got.error.message;
  EXPECT_EQ(got.records, (std::vector<std::string>{make_record(s24, s24, s34, s32, "1234567890"),
                                                   make_record("a", "b", "c", "d", "5551234567"),
                                                   make_record("a", "b", "c", "d", "5551234568"),
                                                   make_record("a", "\x8F" + std::string(23, 'n')),
                                                   make_record("a", "b", "c", "d", "e"),
                                                   make_record("a", "b", "c", "d", "5551234569"),
                                                   make_record("a", "b", "c", "d", "f")}));
  // An ASSERT, because the lines below index the first three entries and would read past the end
  // of a shorter list.
  ASSERT_EQ(got.rejected.size(), 3u);
  EXPECT_EQ(got.rejected[0].line, 4);
  EXPECT_EQ(got.rejected[0].reason, "Company is 25 characters long, the limit is 24");
  EXPECT_EQ(got.rejected[1].line, 6);
  EXPECT_EQ(got.rejected[1].reason, "Name holds U+20AC \"\u20AC\", which code page 437 lacks");
  EXPECT_EQ(got.rejected[2].line, 9);
  // 3 << 20 is 3145728: the reason gives the full length, even for a field far longer than a
  // record.
  EXPECT_EQ(got.rejected[2].reason, "Name is 3145728 characters long, the limit is 24");
}

TEST(ImportRows, DuplicatesOfTheFileAndOfEarlierRowsAreSkipped) {
  // The comparison ignores case and runs of blanks, so "ACME,Ann  Lee,1 elm rd" below repeats this
  // record.
  std::string existing = make_record("Acme", "Ann Lee", "1 Elm Rd");
  Imported got = import_text(
      "Company,Name,Street\n"
      "ACME,Ann  Lee,1 elm rd\n"   // the record already there
      "Bo Co,Bo,2 Oak\n"
      "Bo Co,BO,2 Oak\n"           // an earlier row
      ",,\n",                      // an empty row is a record of blanks
      {}, existing);
  // One row repeats `existing` and one repeats an earlier row. Of the two Bo rows the first is
  // kept as it was spelled.
  EXPECT_EQ(got.duplicates, 2u);
  EXPECT_EQ(got.records, (std::vector<std::string>{make_record("Bo Co", "Bo", "2 Oak"), make_record("", "")}));
  // A contact with nothing for the five fields is not a blank record.
  Imported email_only = import_text("Name,Email\n,ann@x.example\nBo,\n");
  // The first row has data, but in a column that is not imported. It is counted in `empty` and
  // gives no record, unlike the row of bare commas above, which does.
  EXPECT_EQ(email_only.empty, 1u);
  EXPECT_EQ(email_only.records, std::vector<std::string>{make_record("", "Bo")});
}

// The delimiter is told from the first line that holds data, whatever
// comes before it and however the input is cut: a file comes in large
// pieces, a pipe in small ones.
TEST(ImportRows, TheDelimiterComesFromTheFirstLineThatHoldsData) {
  // The header has 20000 columns before "Name" and is about 249,000 bytes long, so pieces of up to
  // 65536 bytes end inside it. The 20000 semicolons of the row put "Bo" under "Name".
  std::string long_header;
  for (int k = 0; k < 20000; ++k) long_header += "Column " + std::to_string(k) + ";";
  long_header += "Name";
  std::string long_row(20000, ';');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> records;
  };
  // The rows hold the wrong delimiter on purpose: the comma in "Acme, Inc." and the semicolon in
  // "Ann; Bo" must remain text, because the header line has already settled the matter.
  const Case cases[] = {
      {"blank lines before the header", "\r\n\n\r\nCompany;Name\r\nAcme, Inc.;Ann\r\n",
       {make_record("Acme, Inc.", "Ann")}},
      {"a header longer than the first pieces", long_header + "\n" + long_row + "Bo\n", {make_record("", "Bo")}},
      {"one column", "\n\nName\nAnn; Bo\n", {make_record("", "Ann; Bo")}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20}) {
      // Fed byte by byte, the long header case would take 268,898 calls of feed; the two short
      // cases cover that piece size.
      if (piece == 1 && c.text.size() > 10000) continue;
      Imported got = import_text(c.text, {}, "", piece);
      EXPECT_FALSE(got.error) << c.what << ", pieces of " << piece << ": " << got.error.message;
      EXPECT_EQ(got.records, c.records) << c.what << ", pieces of " << piece;
    }
  }
}

// A refusal names the first 20 headers and how many more there are, each
// cut short when it is long: a file of a million columns gives a message of
// a few lines, not of megabytes.
TEST(ImportRows, ARefusalListsAtMostTwentyHeaders) {
  std::string header;
  // Gives "c1,c2,...,c1000000", with no comma before the first name.
  for (int k = 1; k <= 1000000; ++k) header += (k > 1 ? "," : "") + std::string("c") + std::to_string(k);
  Imported got = import_text(header + "\n1\n", {}, "", 1 << 20);
  EXPECT_EQ(got.error.kind, InputError::Kind::no_columns);
  EXPECT_NE(got.error.message.find("Headers found: \"c1\", \"c2\", "), std::string::npos) << got.error.message;
  // 1000000 headers less the 20 listed leaves 999980.
  EXPECT_NE(got.error.message.find(", \"c20\" and 999980 more\n"), std::string::npos) << got.error.message;
  EXPECT_LT(got.error.message.size(), 3000u);

  CsvImportOptions o;
  o.choices = {*parse_column_choice("Street=Road")};
  // Long headers are cut at 60 bytes, not 60 characters: 60 of the x fit, but the accented e takes
  // two bytes in UTF-8 and leaves room for 58 of the y.
  got = import_text(std::string(100, 'x') + ",\u00E9" + std::string(70, 'y') + "\n1,2\n", o);
  EXPECT_EQ(got.error.kind, InputError::Kind::bad_choice);
  EXPECT_EQ(got.error.message, "--map Street=Road: the file has no column \"Road\"; its headers are \"" +
                                   std::string(60, 'x') + "...\", \"\u00E9" + std::string(58, 'y') + "...\"");
}

// A row longer than any window: a quoted field of 100 MiB of line ends is
// read in time linear in its length, the rows around it as they are.
TEST(ImportRows, ARowLongerThanAnyWindowIsReadOnce) {
  std::string text = "Name,Note\nAnn,\"";
  // 104,857,600 line ends inside one quoted field. "Note" is not an imported column, so its length
  // does not get Ann's row rejected.
  text.append(std::size_t{100} << 20, '\n');
  text += "\"\nBo,x\n" + std::string(30, 'z') + ",y\n";
  Imported got = import_text(text, {}, "", 1 << 20);
  EXPECT_FALSE(got.error) << got.error.message;
  EXPECT_EQ(got.records, (std::vector<std::string>{make_record("", "Ann"), make_record("", "Bo")}));
  ASSERT_EQ(got.rejected.size(), 1u);
  EXPECT_EQ(got.rejected[0].line, 4 + (long{100} << 20));
  // Never closed, it is refused as such, naming its first line.
  got = import_text(text.substr(0, text.size() / 2), {}, "", 1 << 20);
  EXPECT_EQ(got.error.kind, InputError::Kind::unterminated_quote);
  EXPECT_EQ(got.error.message, "line 2: a quoted field that begins here is never closed");
}

// A long file, read in windows cut anywhere: the records still come out in
// the file's order, every rejected row named by its own line, the repeats
// of far earlier rows skipped.  Notes that run over several lines inside
// quotes, blank lines and CR LF line ends make many a window end inside a
// quoted field.
TEST(ImportRows, ManyRowsKeepTheirOrderLinesAndDuplicates) {
  // With this count four rows are too long (k = 1000, 4001, 7002 and 10003) and two repeat the
  // first row (k = 3999 and 7999). No k falls in both groups.
  constexpr int kRows = 10007;
  std::string text = "Name,Phone,Note\n";
  std::vector<std::string> expected;
  std::vector<long> rejected_lines;
  long line = 2;
  for (int k = 0; k < kRows; ++k) {
    const std::string end = k % 11 == 0 ? "\r\n" : "\n";
    std::string note;
    long lines = 1;
    if (k % 5 == 0) {
      // Five line ends, one of them CR LF, which is why `lines` grows by 5. The doubled quotes,
      // the blank line and the text that looks like a row must not end the field.
      note = "\"first\nsecond, \"\"quoted\"\"\r\nthird\n\nRow 1,2,3\n\"";
      lines += 5;
    }
    if (k % 3001 == 1000) {
      text += std::string(25, 'x') + ",1," + note + end;  // too long for the Name
      // Noted before `line` moves on, so a row with a long note is named by the line it starts on.
      rejected_lines.push_back(line);
    } else if (k % 4000 == 3999) {
      text += "ROW 0,0," + note + end;  // the first row again
    } else {
      text += "Row " + std::to_string(k) + "," + std::to_string(k % 1000) + "," + note + end;
      expected.push_back(make_record("", "Row " + std::to_string(k), "", "", std::to_string(k % 1000)));
    }
    line += lines;
    // A blank line gives neither a record nor a rejected row, but it counts in the line numbers of
    // the rows after it.
    if (k % 13 == 0) {
      text += "\n";
      ++line;
    }
  }
  struct Reading {
    std::size_t piece, window;
  };
  const CsvImportOptions defaults;
  // Pieces both smaller and larger than the window. A window of 333 bytes ends inside many of the
  // quoted notes, and pieces of one byte part CR from LF and the two halves of a doubled quote.
  for (const Reading r : {Reading{7, defaults.window}, Reading{65536, defaults.window}, Reading{4096, 1000},
                          Reading{4096, 65536}, Reading{1, 333}, Reading{100000, 1 << 20}}) {
    CsvImportOptions o;
    o.window = r.window;
    Imported got = import_text(text, o, "", r.piece);
    const std::string how = "piece " + std::to_string(r.piece) + ", window " + std::to_string(r.window);
    EXPECT_FALSE(got.error) << got.error.message;
    EXPECT_EQ(got.duplicates, 2u) << how;
    ASSERT_EQ(got.records.size(), expected.size()) << how;
    // Compared inside EXPECT_TRUE, so a failure does not print thousands of records.
    EXPECT_TRUE(got.records == expected) << how;
    std::vector<long> lines;
    for (const RejectedRow& row : got.rejected) lines.push_back(row.line);
    EXPECT_EQ(lines, rejected_lines) << how;
  }
}

TEST(ImportRows, ColumnChoicesAndFilesWithoutHeader) {
  auto choice = [](const char* text) {
    auto c = parse_column_choice(text);
    EXPECT_TRUE(c) << text;
    return *c;
  };
  // The field name before the equals sign is matched without regard to case; the column name after
  // it is the file's own.
  EXPECT_EQ(choice("city state zip=Ort").field, FieldId::city_state_zip);
  EXPECT_EQ(choice("PHONE=Tel").field, FieldId::phone);
  // Refused because Email is not one of the five fields. The next one is refused because it names
  // no column.
  EXPECT_FALSE(parse_column_choice("Email=Mail"));
  EXPECT_FALSE(parse_column_choice("Name="));

  CsvImportOptions o;
  // A choice wins over a header that matches by itself: Company is read from "Firm" although the
  // file has a "Company" column too.
  o.choices = {choice("Company=Firm"), choice("Name=Contact")};
  Imported got = import_text("Company,Firm,Contact,Name\nNo,Yes,Ann,No\n", o);
  EXPECT_EQ(got.records, std::vector<std::string>{make_record("Yes", "Ann")});
  // The file has a "Street" column that would match, but a choice that cannot be met refuses the
  // file and does not fall back on it.
  o.choices = {choice("Street=Road")};
  got = import_text("Name,Street\nAnn,1 Elm\n", o);
  EXPECT_EQ(got.error.kind, InputError::Kind::bad_choice);
  EXPECT_EQ(got.error.message, "--map Street=Road: the file has no column \"Road\"; its headers are \"Name\", \"Street\"");

  CsvImportOptions bare;
  // Without a header the first line is data and the columns are taken in the order Company, Name,
  // Street, City State Zip, Phone.
  bare.header = false;
  got = import_text("Acme,Ann,1 Elm,\"Salem, OR 97301\",555\n", bare);
  EXPECT_EQ(got.records, std::vector<std::string>{make_record("Acme", "Ann", "1 Elm", "Salem, OR 97301", "555")});
  // Here the choices name columns by number, counted from 1, so "Ann,Acme" gives the Company Acme
  // and the Name Ann.
  bare.choices = {choice("Name=1"), choice("Company=2")};
  got = import_text("Ann,Acme\n", bare);
  EXPECT_EQ(got.records, std::vector<std::string>{make_record("Acme", "Ann")});
}

// Exporting records that hold every byte but NUL and importing the CSV
// gives the same bytes back.
TEST(ImportRows, ExportedCsvComesBackByteForByte) {
  // A fixed seed makes the same records on each run, so a failure can be repeated.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33);
  };
  std::string file;
  for (int k = 0; k < 2000; ++k) {
    std::string rec(kRecordSize, ' ');
    for (const Field& f : kFields) {
      // Lengths run from 0 to the field's limit, both included, and the rest of the field keeps
      // the blanks set above. The bytes are 1 to 255, so quotes, delimiters, CR and LF turn up
      // inside fields.
      int len = static_cast<int>(next() % (f.limit + 1));
      for (int i = 0; i < len; ++i) rec[f.offset + i] = static_cast<char>(1 + next() % 255);
    }
    file += rec;
  }
  for (ExportFormat format : {ExportFormat::csv, ExportFormat::tsv}) {
    Exporter e({format, true, false, true});
    // begin gives the text that goes before the records, so it has to come before the first add.
    std::string csv = e.begin();
    for (std::size_t i = 0; i < file.size(); i += kRecordSize)
      csv += e.add(reinterpret_cast<const std::uint8_t*>(file.data() + i));
    Imported got = import_text(csv);
    ASSERT_FALSE(got.error) << got.error.message;
    EXPECT_TRUE(got.rejected.empty());
    std::string back;
    for (const auto& r : got.records) back += r;
    EXPECT_EQ(back.size(), file.size());
    // Holds just when no record was dropped, taken for a duplicate, moved or changed. Sizes are
    // compared first because this line does not show how the two differ.
    EXPECT_TRUE(back == file);
  }
}

}  // namespace
}  // namespace maillist
