// The built program's export, import and duplicates: the round trip of
// every byte but NUL, the exports read back by independent readers
// (Python's csv module, python3-vobject, python3-ldap's ldif module), and
// imports killed while they
// write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <set>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/interchange/name_uuid.h"
#include "core/record/record.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

extern char** environ;

namespace maillist {
namespace {

using test::kBinary;
using test::make_record;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kPython = "/usr/bin/python3";

// Records as the entry form writes them, each field within its limit and
// blank padded, holding any byte but NUL.
std::string random_records(int count, std::uint64_t seed) {
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(seed >> 33);
  };
  std::string file;
  for (int k = 0; k < count; ++k) {
    std::string rec(kRecordSize, ' ');
    for (const Field& f : kFields) {
      const int len = static_cast<int>(next() % (f.limit + 1));
      for (int i = 0; i < len; ++i) {
        // Mostly the bytes a list does not usually hold: 0x01-0x1F and 0x80-0xFF.
        unsigned r = next() % 4;
        unsigned byte = r == 0 ? 1 + next() % 31 : r == 1 ? 0x80 + next() % 128 : 1 + next() % 255;
        rec[static_cast<std::size_t>(f.offset + i)] = static_cast<char>(byte);
      }
    }
    file += rec;
  }
  return file;
}

TEST(InterchangeEndToEnd, ExportThenImportGivesTheSameBytes) {
  const std::string records = random_records(3000, 7);
  for (const char* format : {"csv", "tsv"}) {
    TempDir from, to;
    write_file(from.file("MAILDAT"), records);
    auto exported = test::run({kBinary, "export", "--format", format, "-o", "list.txt"}, "", from.path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    auto imported = test::run({kBinary, "import", from.file("list.txt")}, "", to.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "maillist import: 3000 records imported, 0 skipped as duplicates, 0 rejected\n");
    EXPECT_TRUE(read_file(to.file("MAILDAT")) == records) << format;
  }
  // Through a pipe, the import reading standard input.
  TempDir from, to;
  write_file(from.file("MAILDAT"), records);
  auto exported = test::run({kBinary, "export"}, "", from.path());
  auto imported = test::run({kBinary, "import", "-"}, exported.out, to.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(read_file(to.file("MAILDAT")) == records);
}

// Fields joined by 0x1F, rows by 0x1E, as Python's csv module reads them.
const char* kReadCsv =
    "import csv, sys\n"
    "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
    "    rows = list(csv.reader(f, delimiter=sys.argv[2]))\n"
    "sys.stdout.write('\\x1e'.join('\\x1f'.join(r) for r in rows))\n";

std::vector<std::vector<std::string>> split_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (char c : text) {
    if (c == '\x1e') rows.emplace_back(1);
    else if (c == '\x1f') rows.back().emplace_back();
    else rows.back().back() += c;
  }
  return rows;
}

const std::string kSample = make_record("Acme, Inc.", "Ann \"Annie\" Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100") +
                            make_record("", "Zo\x89 M\x81ller", "\x01\x0A\x0D\x7F", "Qu\x82" "bec, QC G1R 4P5", "") +
                            make_record("\xC4\xC4\xC4", "", "", "London SW1A 1AA", "555");

TEST(InterchangeEndToEnd, PythonsCsvModuleReadsTheExports) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), kSample);
  write_file(dir.file("read_csv.py"), kReadCsv);
  ASSERT_EQ(test::run({kBinary, "export", "--bom", "-o", "out.csv"}, "", dir.path()).status, 0);
  auto csv = test::run({kPython, "read_csv.py", "out.csv", ","}, "", dir.path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(split_rows(csv.out), (std::vector<std::vector<std::string>>{
                                     {"Company", "Name", "Street", "City State Zip", "Phone"},
                                     {"Acme, Inc.", "Ann \"Annie\" Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100"},
                                     {"", "Zo\u00EB M\u00FCller", "\u263A\u25D9\u266A\u2302", "Qu\u00E9bec, QC G1R 4P5", ""},
                                     {"\u2500\u2500\u2500", "", "", "London SW1A 1AA", "555"}}));

  ASSERT_EQ(test::run({kBinary, "export", "--format", "tsv", "--split-csz", "-o", "out.tsv"}, "", dir.path()).status, 0);
  auto tsv = test::run({kPython, "read_csv.py", "out.tsv", "\t"}, "", dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  auto rows = split_rows(tsv.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"Company", "Name", "Street", "City", "State", "Zip", "Country", "Phone"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"", "Zo\u00EB M\u00FCller", "\u263A\u25D9\u266A\u2302", "Qu\u00E9bec",
                                               "QC", "G1R 4P5", "", ""}));
  EXPECT_EQ(rows[3][3], "London SW1A 1AA");

  // The duplicates report in CSV, too.
  write_file(dir.file("MAILDAT"), kSample + kSample.substr(0, kRecordSize));
  auto dup = test::run({kBinary, "duplicates", "--format", "csv"}, "", dir.path());
  write_file(dir.file("dup.csv"), dup.out);
  auto dup_rows = test::run({kPython, "read_csv.py", "dup.csv", ","}, "", dir.path());
  EXPECT_EQ(split_rows(dup_rows.out)[2],
            (std::vector<std::string>{"1", "4", "Acme, Inc.", "Ann \"Annie\" Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100"}));
}

TEST(InterchangeEndToEnd, CellsASpreadsheetWouldRunAreGuardedAndComeBack) {
  // Each record's Company, Name, Street and Phone as written (cp437), and
  // as Python's csv module reads them from the guarded export.
  struct Case {
    std::string company, name, street, phone;
    std::vector<std::string> read;
  };
  const std::vector<Case> cases = {
      {"=HYPERLINK(\"http://x\")", "@SUM(A1)", "-2+3 Main St", "+1 5550100",
       {"'=HYPERLINK(\"http://x\")", "'@SUM(A1)", "'-2+3 Main St", "+1 5550100"}},
      {"'=already", "''+twice", "'plain", "(555) 0100", {"''=already", "'''+twice", "'plain", "(555) 0100"}},
      {"+", "-", "=", "-1.5", {"'+", "'-", "'=", "-1.5"}},
  };
  TempDir dir;
  std::string records;
  for (const Case& c : cases) records += make_record(c.company, c.name, c.street, "Salem, OR 97301", c.phone);
  // Bytes that are a tab and a CR only when the code page 437 bytes leave as they are.
  records += make_record("\tTab", "\rCR", "", "", "");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_csv.py"), kReadCsv);
  auto read_back = [&](const std::string& file, const char* delimiter) {
    auto r = test::run({kPython, "read_csv.py", file, delimiter}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return split_rows(r.out);
  };
  auto four_cells = [](const std::vector<std::string>& row) {
    return row.size() < 5 ? row : std::vector<std::string>{row[0], row[1], row[2], row[4]};
  };

  ASSERT_EQ(test::run({kBinary, "export", "-o", "out.csv"}, "", dir.path()).status, 0);
  auto rows = read_back("out.csv", ",");
  ASSERT_EQ(rows.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(four_cells(rows[i + 1]), cases[i].read) << "row " << i + 1;
  // In UTF-8 a tab and a CR leave as the screen's glyphs, which run nothing.
  EXPECT_EQ(rows.back()[0], "\u25CBTab");

  ASSERT_EQ(
      test::run({kBinary, "export", "--format", "tsv", "--encoding", "cp437", "-o", "out.tsv"}, "", dir.path()).status,
      0);
  rows = read_back("out.tsv", "\t");
  ASSERT_EQ(rows.size(), cases.size() + 2);
  EXPECT_EQ(rows.back()[0], "'\tTab");
  EXPECT_EQ(rows.back()[1], "'\rCR");

  // Unguarded, every cell as it stands.
  ASSERT_EQ(test::run({kBinary, "export", "--no-formula-guard", "-o", "raw.csv"}, "", dir.path()).status, 0);
  rows = read_back("raw.csv", ",");
  ASSERT_EQ(rows.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(four_cells(rows[i + 1]), (std::vector<std::string>{c.company, c.name, c.street, c.phone}))
        << "row " << i + 1;
  }

  // The guarded exports import as the very bytes they came from.
  for (const std::string file : {"out.csv", "out.tsv"}) {
    TempDir to;
    auto imported = test::run(
        {kBinary, "import", "--encoding", file == "out.tsv" ? "cp437" : "utf-8", dir.file(file)}, "", to.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(read_file(to.file("MAILDAT")) == records) << file;
  }
  EXPECT_TRUE(read_file(dir.file("MAILDAT")) == records);
}

// Each card's properties, one a line, as python3-vobject parses them.
const char* kReadVcards =
    "import sys, vobject\n"
    "out = []\n"
    "for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
    "    n = card.n.value\n"
    "    line = ['FN=' + card.fn.value, 'N=' + n.family + '|' + n.given]\n"
    "    if hasattr(card, 'org'): line.append('ORG=' + '|'.join(card.org.value))\n"
    "    if hasattr(card, 'adr'):\n"
    "        a = card.adr.value\n"
    "        line.append('ADR=' + '|'.join([a.street, a.city, a.region, a.code]) + ';' + ','.join(card.adr.params['TYPE']))\n"
    "    if hasattr(card, 'label'): line.append('LABEL=' + card.label.value.replace('\\n', '|'))\n"
    "    if hasattr(card, 'tel'): line.append('TEL=' + card.tel.value)\n"
    "    out.append(' / '.join(line))\n"
    "sys.stdout.write('\\n'.join(out) + '\\n')\n";

TEST(InterchangeEndToEnd, Python3VobjectReadsTheCardsFoldedLinesAndAll) {
  TempDir dir;
  // A company and a street of three-byte characters: their lines pass 75 octets.
  const std::string folded = make_record(std::string(24, '\xC4'), "Mary Ann O'Neil", std::string(34, '\xB0'),
                                         "Boston, MA 02108-1234", "617 555");
  write_file(dir.file("MAILDAT"), kSample + folded);
  write_file(dir.file("read_vcards.py"), kReadVcards);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path()).status, 0);
  const std::string vcf = read_file(dir.file("out.vcf"));
  EXPECT_NE(vcf.find("\r\n "), std::string::npos) << "some line is folded";
  for (std::size_t at = 0, end; (end = vcf.find("\r\n", at)) != std::string::npos; at = end + 2)
    EXPECT_LE(end - at, 75u) << vcf.substr(at, end - at);
  auto cards = test::run({kPython, "read_vcards.py", "out.vcf"}, "", dir.path());
  ASSERT_EQ(cards.status, 0) << cards.err;
  const std::string box24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "\u2500";
    return s;
  }();
  const std::string shade34 = [] {
    std::string s;
    for (int i = 0; i < 34; ++i) s += "\u2591";
    return s;
  }();
  EXPECT_EQ(cards.out,
            "FN=Ann \"Annie\" Lee / N=Lee|Ann \"Annie\" / ORG=Acme, Inc. / ADR= 1 Elm Rd|Salem|OR|97301;WORK / "
            "TEL=5550100\n"
            "FN=Zo\u00EB M\u00FCller / N=M\u00FCller|Zo\u00EB / ADR=\u263A\u25D9\u266A\u2302|Qu\u00E9bec|QC|G1R 4P5;WORK\n"
            "FN=\u2500\u2500\u2500 / N=| / ORG=\u2500\u2500\u2500 / LABEL=London SW1A 1AA / TEL=555\n"
            "FN=Mary Ann O'Neil / N=O'Neil|Mary Ann / ORG=" + box24 + " / ADR=" + shade34 +
                "|Boston|MA|02108-1234;WORK / TEL=617 555\n");
  // And the cards come back in.
  TempDir to;
  auto imported = test::run({kBinary, "import", dir.file("out.vcf")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")).substr(3 * kRecordSize), folded);
}

// The City-State-Zip line after an export and an import: through vCards
// exactly as it was, through --split-csz as a line that fits (the 32
// characters of "City ST 12345" would be 33 with the comma).
TEST(InterchangeEndToEnd, TheCityStateZipLineComesBackAfterAnExport) {
  struct Case {
    std::string line;   // code page 437
    std::string split;  // as the import of --split-csz gives it back
    std::string label;  // the LABEL python3-vobject reads, UTF-8; empty: none
  };
  const Case cases[] = {
      {"Winston Salem Heightsxy ST 12345", "Winston Salem Heightsxy ST 12345", ""},
      {"Qu\x82" "bec Heights Villagex QC 12345", "Qu\x82" "bec Heights Villagex QC 12345", ""},
      {"Winston Salem Heightsx, ST 12345", "Winston Salem Heightsx, ST 12345", ""},
      {"Dover  DE   19901", "Dover, DE 19901", "1 Elm Rd|Dover  DE   19901"},
      {"Boston MA 02108-1234", "Boston, MA 02108-1234", "1 Elm Rd|Boston MA 02108-1234"},
      {"Salem, OR 97301", "Salem, OR 97301", ""},
  };
  std::string records, split;
  for (const Case& c : cases) {
    records += make_record("Acme", "Ann Lee", "1 Elm Rd", c.line, "555");
    split += make_record("Acme", "Ann Lee", "1 Elm Rd", c.split, "555");
  }
  TempDir dir;
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_vcards.py"), kReadVcards);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path()).status, 0);
  ASSERT_EQ(test::run({kBinary, "export", "--split-csz", "-o", "out.csv"}, "", dir.path()).status, 0);

  // Other readers see the address taken apart, and the line as it was in LABEL where the parts would not give it.
  auto cards = test::run({kPython, "read_vcards.py", "out.vcf"}, "", dir.path());
  ASSERT_EQ(cards.status, 0) << cards.err;
  std::istringstream lines(cards.out);
  for (const Case& c : cases) {
    std::string card;
    std::getline(lines, card);
    const std::size_t at = card.find(" / LABEL=");
    EXPECT_EQ(at == std::string::npos ? "" : card.substr(at + 9, card.find(" / TEL=") - at - 9), c.label) << card;
  }

  for (const char* file : {"out.vcf", "out.csv"}) {
    TempDir to;
    auto imported = test::run({kBinary, "import", dir.file(file)}, "", to.path());
    EXPECT_EQ(imported.status, 0) << file << ": " << imported.err;
    EXPECT_EQ(read_file(to.file("MAILDAT")), std::string(file) == "out.vcf" ? records : split) << file;
  }
}

// NUL padding is left out of every export: no field ends in blanks, not
// even the City of --split-csz when NULs stand before the state.
TEST(InterchangeEndToEnd, TrailingNulsAreLeftOutOfTheExport) {
  std::string rec = make_record("Acme", "Ann Lee", "1 Elm Rd", "", "555");
  auto put = [&rec](FieldId id, std::string_view bytes) {
    rec.replace(static_cast<std::size_t>(field(id).offset), bytes.size(), bytes);
  };
  put(FieldId::company, std::string("Acme") + std::string(21, '\0'));
  put(FieldId::name, std::string("Ann Lee\0\0 \0", 11));
  put(FieldId::city_state_zip, std::string("Salem\0\0 OR 97301\0\0", 18) + std::string(15, '\0'));
  put(FieldId::phone, std::string("555\0\0\0\0\0\0\0", 10));
  TempDir dir;
  write_file(dir.file("MAILDAT"), rec);
  write_file(dir.file("read_csv.py"), kReadCsv);
  write_file(dir.file("read_vcards.py"), kReadVcards);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {{}, {"Acme", "Ann Lee", "1 Elm Rd", "Salem   OR 97301", "555"}},
      {{"--split-csz"}, {"Acme", "Ann Lee", "1 Elm Rd", "Salem", "OR", "97301", "", "555"}},
      {{"--split-csz", "--encoding", "cp437"}, {"Acme", "Ann Lee", "1 Elm Rd", "Salem", "OR", "97301", "", "555"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kBinary, "export", "-o", "out.csv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(test::run(argv, "", dir.path()).status, 0);
    auto csv = test::run({kPython, "read_csv.py", "out.csv", ","}, "", dir.path());
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = split_rows(csv.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], c.row) << c.args.size();
  }
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path()).status, 0);
  auto cards = test::run({kPython, "read_vcards.py", "out.vcf"}, "", dir.path());
  EXPECT_EQ(cards.out, "FN=Ann Lee / N=Lee|Ann / ORG=Acme / ADR=1 Elm Rd|Salem|OR|97301;WORK / LABEL=1 Elm Rd|Salem   OR 97301 / "
                       "TEL=555\n");
}

// UTF-16 input, with its byte order mark in either order: a CSV file is
// read as UTF-16 (iconv makes the test's UTF-16 bytes), and where UTF-16
// is not read (--encoding utf-8) the refusal says what the file is.
TEST(InterchangeEndToEnd, Utf16InEitherByteOrder) {
  const std::string csv =
      "Company,Name,Street,City State Zip,Phone\r\n"
      "Caf\u00E9 \u2500,Zo\u00EB,1 Elm Rd,\"Qu\u00E9bec, QC G1R 4P5\",555\r\n";
  const std::string vcf = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zo\u00EB\r\nEND:VCARD\r\n";
  const std::string ldif = "version: 1\r\n\r\ndn: cn=Zo\u00EB\r\ncn: Zo\u00EB\r\nl: Qu\u00E9bec\r\n\r\n";
  const std::string expected = make_record("Caf\x82 \xC4", "Zo\x89", "1 Elm Rd", "Qu\x82" "bec, QC G1R 4P5", "555");
  struct Order {
    const char* iconv;
    const char* mark;
    const char* name;
  };
  for (const Order& o : {Order{"UTF-16BE", "\xFE\xFF", "big-endian"}, Order{"UTF-16LE", "\xFF\xFE", "little-endian"}}) {
    SCOPED_TRACE(o.iconv);
    TempDir dir;
    write_file(dir.file("in.csv"), csv);
    write_file(dir.file("in.vcf"), vcf);
    write_file(dir.file("in.ldif"), ldif);
    for (const char* name : {"in.csv", "in.vcf", "in.ldif"}) {
      auto converted = test::run({"iconv", "-f", "UTF-8", "-t", o.iconv, name}, "", dir.path());
      ASSERT_EQ(converted.status, 0) << converted.err;
      write_file(dir.file(std::string("16-") + name), o.mark + converted.out);
    }
    auto imported = test::run({kBinary, "import", "16-in.csv"}, "", dir.path());
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(read_file(dir.file("MAILDAT")), expected);

    const std::string utf16 = std::string("the file is UTF-16 (it begins with a ") + o.name + " byte order mark)";
    auto as_utf8 = test::run({kBinary, "import", "--encoding", "utf-8", "16-in.csv"}, "", dir.path());
    EXPECT_EQ(as_utf8.status, 65);
    EXPECT_EQ(as_utf8.err, "maillist import: 16-in.csv: " + utf16 +
                               ", not UTF-8; leave out --encoding to read it\n"
                               "maillist import: nothing was imported; MAILDAT is as it was\n");
    // vCards and LDIF in UTF-16 are told by --format auto, and read.
    auto card = test::run({kBinary, "import", "--data", "CARDS", "16-in.vcf"}, "", dir.path());
    EXPECT_EQ(card.status, 0) << card.err;
    auto entry = test::run({kBinary, "import", "--data", "CARDS", "16-in.ldif"}, "", dir.path());
    EXPECT_EQ(entry.status, 0) << entry.err;
    EXPECT_EQ(read_file(dir.file("CARDS")),
              make_record("", "Zo\x89", "", "", "") + make_record("", "Zo\x89", "", "Qu\x82" "bec", ""));
    auto card_as_utf8 = test::run({kBinary, "import", "--encoding", "utf-8", "16-in.vcf"}, "", dir.path());
    EXPECT_EQ(card_as_utf8.status, 65);
    EXPECT_EQ(card_as_utf8.err, "maillist import: 16-in.vcf: " + utf16 +
                                    ", not the encoding given; leave out --encoding to read it\n"
                                    "maillist import: nothing was imported; MAILDAT is as it was\n");
    EXPECT_EQ(read_file(dir.file("MAILDAT")), expected);
  }
}

// The whole upper half of code page 437, 0x80-0xFF, against glibc's
// IBM437 table through the iconv program: the export's UTF-8 is iconv's,
// byte for byte, and iconv's UTF-8 imports as the bytes it came from.
TEST(InterchangeEndToEnd, TheUpperHalfOfCodePage437IsIconvs) {
  std::string records, cp437_csv = "Company,Name,Street,City State Zip,Phone\r\n";
  int next = 0x80;
  while (next <= 0xFF) {
    std::string texts[5];
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      for (int n = 0; n < kFields[i].limit && next <= 0xFF; ++n) texts[i] += static_cast<char>(next++);
      cp437_csv += texts[i] + (i + 1 < kFields.size() ? "," : "\r\n");
    }
    records += make_record(texts[0], texts[1], texts[2], texts[3], texts[4]);
  }
  // 0xFF (a no-break space) ends a field: a character, not padding to drop.
  ASSERT_NE(cp437_csv.find("\xFF,"), std::string::npos);

  TempDir dir;
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("cp437.csv"), cp437_csv);
  auto oracle = test::run({"iconv", "-f", "IBM437", "-t", "UTF-8", "cp437.csv"}, "", dir.path());
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  write_file(dir.file("utf8.csv"), oracle.out);

  auto utf8 = test::run({kBinary, "export"}, "", dir.path());
  ASSERT_EQ(utf8.status, 0) << utf8.err;
  EXPECT_EQ(utf8.out, oracle.out);
  auto raw = test::run({kBinary, "export", "--encoding", "cp437"}, "", dir.path());
  EXPECT_EQ(raw.out, cp437_csv);

  TempDir to;
  auto imported = test::run({kBinary, "import", dir.file("utf8.csv")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")), records);
}

// The exports people bring, byte for byte as their programs write them
// (headers, quoting, BOM, line ends): each imports whole, exit 0, into the
// records a person would expect, read back from the dry run by Python's
// csv module, and the report names the columns it did not use.
TEST(InterchangeEndToEnd, TheExportsPeopleBringImportWhole) {
  struct Sample {
    const char* what;
    std::string bytes;
    std::vector<std::vector<std::string>> rows;  // Company, Name, Street, City State Zip, Phone
    std::string not_used;                        // the report's line, or empty
  };
  const Sample samples[] = {
      {"Thunderbird",
       "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Screen Name,Work Phone,Home Phone,"
       "Fax Number,Pager Number,Mobile Number,Home Address,Home Address 2,Home City,Home State,Home ZipCode,"
       "Home Country,Work Address,Work Address 2,Work City,Work State,Work ZipCode,Work Country,Job Title,"
       "Department,Organization,Web Page 1,Web Page 2,Birth Year,Birth Month,Birth Day,Custom 1,Custom 2,"
       "Custom 3,Custom 4,Notes,\r\n"
       "Ann,Lee,Ann Lee,,ann@example.com,,,555-0101,,,,,,,,,,,9 Work St,Suite 4,Reno,NV,89501,,CEO,,Acme,,,,,"
       ",,,,,,\r\n"
       "Bo,Ng,,,,,,,+1 416-555-0102,,,,1 Bay St,,Toronto,ON,M5V 2T6,Canada,,,,,,,,,,,,,,,,,,,,\r\n",
       {{"Acme", "Ann Lee", "9 Work St Suite 4", "Reno, NV 89501", "555-0101"},
        {"", "Bo Ng", "1 Bay St", "Toronto, ON M5V 2T6 CANADA", "4165550102"}},
       "not used: Primary Email (1 row), Job Title (1 row)"},
      {"Yahoo, every field quoted",
       "\"First\",\"Middle\",\"Last\",\"Nickname\",\"Email\",\"Category\",\"Distribution Lists\",\"Messenger ID\","
       "\"Home\",\"Work\",\"Pager\",\"Fax\",\"Mobile\",\"Other\",\"Yahoo! Phone\",\"Primary\",\"Alternate Email 1\","
       "\"Alternate Email 2\",\"Personal Website\",\"Business Website\",\"Title\",\"Company\",\"Work Address\","
       "\"Work City\",\"Work State\",\"Work ZIP\",\"Work Country\",\"Home Address\",\"Home City\",\"Home State\","
       "\"Home ZIP\",\"Home Country\",\"Birthday\",\"Anniversary\",\"Custom 1\",\"Custom 2\",\"Custom 3\","
       "\"Custom 4\",\"Comments\"\r\n"
       "\"Cy\",\"\",\"Park\",\"\",\"cy@example.com\",\"\",\"\",\"\",\"555-0201\",\"555-0202\",\"\",\"\",\"\",\"\","
       "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"Park Co\",\"5 Main St\",\"Salem\",\"OR\",\"97301\",\"US\",\"\",\"\","
       "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n",
       {{"Park Co", "Cy Park", "5 Main St", "Salem, OR 97301", "555-0202"}},
       "not used: Email (1 row)"},
      {"Outlook, the Other address when the rest are empty",
       "\"First Name\",\"Middle Name\",\"Last Name\",\"Company\",\"Job Title\",\"Business Street\","
       "\"Business Street 2\",\"Business City\",\"Business State\",\"Business Postal Code\","
       "\"Business Country/Region\",\"Home Street\",\"Home City\",\"Other Street\",\"Other City\",\"Other State\","
       "\"Other Postal Code\",\"Other Country/Region\",\"Business Phone\",\"Home Phone\",\"Mobile Phone\","
       "\"E-mail Address\"\r\n"
       "\"Di\",\"\",\"Roe\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"1 Far Rd\",\"Elko\",\"NV\","
       "\"89801\",\"United States\",\"\",\"\",\"(775) 555-0301\",\"di@example.com\"\r\n",
       {{"", "Di Roe", "1 Far Rd", "Elko, NV 89801", "7755550301"}},
       "not used: E-mail Address (1 row)"},
      {"Google Contacts, several numbers in one cell",
       "Name,Given Name,Family Name,Organization 1 - Name,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value,"
       "Address 1 - Street,Address 1 - Extended Address,Address 1 - City,Address 1 - Region,"
       "Address 1 - Postal Code,Address 1 - Country\n"
       "Ed Brown,Ed,Brown,,ed@example.com,Mobile,+1 212-555-0101 ::: +1 212-555-0199,4 Bay St,Apt 2,New York,"
       "NY,10001,United States\n",
       {{"", "Ed Brown", "4 Bay St Apt 2", "New York, NY 10001", "2125550101"}},
       "not used: E-mail 1 - Value (1 row), Phone 1 - Type (1 row)"},
      {"LinkedIn, notes before the header",
       "Notes:\n"
       "\"When exporting your connection data, you may notice that some of the email addresses are missing. "
       "You will only see email addresses for connections who have allowed their connections to see or "
       "download their email address.\"\n"
       "\n"
       "First Name,Last Name,URL,Email Address,Company,Position,Connected On\n"
       "Fay,Wu,https://www.linkedin.com/in/faywu,,Wu Design,Owner,01 Mar 2024\n",
       {{"Wu Design", "Fay Wu", "", "", ""}},
       "not used: URL (1 row), Position (1 row), Connected On (1 row)"},
      {"a spreadsheet saved as CSV UTF-8",
       "\xEF\xBB\xBF" "Business Name,Contact Name,Address Line 1,Address Line 2,Town,County,State/Province,"
       "ZIP/Postal Code,Phone Number\r\n"
       "Gus's Caf\xC3\xA9,Gus Hale,12 Elm St,Unit 3,Salem,Marion,OR,97301,503-555-0401\r\n",
       {{"Gus's Caf\xC3\xA9", "Gus Hale", "12 Elm St Unit 3", "Salem, OR 97301", "5035550401"}},
       "not used: County (1 row)"},
  };
  for (const Sample& s : samples) {
    TempDir dir;
    write_file(dir.file("in.csv"), s.bytes);
    write_file(dir.file("read_csv.py"), kReadCsv);
    auto dry = test::run({kBinary, "import", "--dry-run", "in.csv"}, "", dir.path());
    EXPECT_EQ(dry.status, 0) << s.what << ": " << dry.err;
    write_file(dir.file("would.csv"), dry.out);
    auto read = test::run({kPython, "read_csv.py", "would.csv", ","}, "", dir.path());
    ASSERT_EQ(read.status, 0) << read.err;
    auto rows = split_rows(read.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (std::vector<std::string>{"Company", "Name", "Street", "City State Zip", "Phone"}));
    EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin() + 1, rows.end()), s.rows) << s.what;
    if (s.not_used.empty())
      EXPECT_EQ(dry.err.find("not used"), std::string::npos) << s.what << ": " << dry.err;
    else
      EXPECT_NE(dry.err.find("maillist import: in.csv: " + s.not_used + "\n"), std::string::npos)
          << s.what << ": " << dry.err;
    EXPECT_FALSE(test::file_exists(dir.file("MAILDAT"))) << s.what;
    // And for real: the records are stored.
    auto real = test::run({kBinary, "import", "in.csv"}, "", dir.path());
    EXPECT_EQ(real.status, 0) << s.what << ": " << real.err;
    EXPECT_EQ(read_file(dir.file("MAILDAT")).size(), s.rows.size() * kRecordSize) << s.what;
  }
}

// A foreign address goes out and comes back: through --split-csz its
// country has a column of its own, through vCard ADR's country, and each
// comes back in as the line it was; --home-country makes another country
// the list's own.
TEST(InterchangeEndToEnd, ForeignAddressesKeepTheirCountry) {
  TempDir dir;
  const std::string records = make_record("", "Bo Ng", "1 Bay St", "Toronto, ON M5V 2T6 CANADA", "4165550102") +
                              make_record("", "Ann Lee", "9 Elm St", "Salem, OR 97301", "5550101");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_csv.py"), kReadCsv);
  ASSERT_EQ(test::run({kBinary, "export", "--split-csz", "-o", "out.csv"}, "", dir.path()).status, 0);
  auto read = test::run({kPython, "read_csv.py", "out.csv", ","}, "", dir.path());
  auto rows = split_rows(read.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"", "Bo Ng", "1 Bay St", "Toronto", "ON", "M5V 2T6", "CANADA",
                                               "4165550102"}));
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path()).status, 0);
  const std::string vcf = read_file(dir.file("out.vcf"));
  EXPECT_NE(vcf.find("ADR;TYPE=WORK:;;1 Bay St;Toronto;ON;M5V 2T6;CANADA\r\n"), std::string::npos) << vcf;
  for (const char* file : {"out.csv", "out.vcf"}) {
    TempDir to;
    auto imported = test::run({kBinary, "import", dir.file(file)}, "", to.path());
    EXPECT_EQ(imported.status, 0) << file << ": " << imported.err;
    EXPECT_EQ(read_file(to.file("MAILDAT")), records) << file;
  }

  // Kept in Canada, the Canadian line has no country and the American one has.
  write_file(dir.file("people.csv"), "Name,City,State,Zip,Country\nBo,Toronto,ON,M5V 2T6,CA\nAnn,Salem,OR,97301,USA\n");
  auto canada = test::run({kBinary, "import", "--dry-run", "--home-country", "Canada", "people.csv"}, "", dir.path());
  EXPECT_EQ(canada.status, 0) << canada.err;
  EXPECT_NE(canada.out.find(",Bo,,\"Toronto, ON M5V 2T6\",\r\n"), std::string::npos) << canada.out;
  EXPECT_NE(canada.out.find(",Ann,,\"Salem, OR 97301 UNITED STATES\",\r\n"), std::string::npos) << canada.out;
  auto nowhere = test::run({kBinary, "import", "--home-country", "Atlantis", "people.csv"}, "", dir.path());
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_NE(nowhere.err.find("--home-country Atlantis: no such country"), std::string::npos) << nowhere.err;
  auto labels = test::run({kBinary, "labels", "--from", "people.csv", "--home-country", "Atlantis", "-o", "x.pdf"}, "",
                          dir.path());
  EXPECT_EQ(labels.status, 2) << labels.err;
  EXPECT_FALSE(test::file_exists(dir.file("x.pdf")));
  // A line that the country makes too long is an error for its row.
  write_file(dir.file("long.csv"), "Name,City State Zip,Country\nCy,\"Saint-Jean-sur-Richelieu, QC J3B\",Canada\n");
  auto too_long = test::run({kBinary, "import", "--dry-run", "long.csv"}, "", dir.path());
  EXPECT_EQ(too_long.status, 65);
  EXPECT_NE(too_long.err.find("long.csv, line 2: City State Zip is"), std::string::npos) << too_long.err;
}

// Each card's UID, N and ORG as python3-vobject parses them.
const char* kReadUids =
    "import sys, vobject\n"
    "for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
    "    n = card.n.value\n"
    "    org = '|'.join(card.org.value) if hasattr(card, 'org') else ''\n"
    "    print(card.uid.value, n.family, n.given, n.suffix, org, sep='/')\n";

TEST(InterchangeEndToEnd, CardsHaveStableUidsAndNamesAsAddressBooksSplitThem) {
  TempDir dir;
  const std::string records = make_record("", "ROBERT KING JR.", "1 Elm St", "Salem, OR 97301") +
                              make_record("", "Lee, Ann", "", "", "555") +
                              make_record("Acme Corp", "", "2 Oak Ave", "") +
                              make_record("", "ROBERT KING JR.", "1 Elm St", "Salem, OR 97301");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_uids.py"), kReadUids);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "a.vcf"}, "", dir.path()).status, 0);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "b.vcf"}, "", dir.path()).status, 0);
  EXPECT_EQ(read_file(dir.file("a.vcf")), read_file(dir.file("b.vcf")));
  auto cards = test::run({kPython, "read_uids.py", "a.vcf"}, "", dir.path());
  ASSERT_EQ(cards.status, 0) << cards.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = cards.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(cards.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << cards.out;
  std::vector<std::string> uids;
  for (auto& l : lines) {
    const std::size_t slash = l.find('/');
    uids.push_back(l.substr(0, slash));
    EXPECT_EQ(uids.back().size(), 45u) << l;  // urn:uuid: and 36
    EXPECT_EQ(uids.back()[23], '5') << l;     // a name-based UUID
    l.erase(0, slash);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"/KING/ROBERT/JR./", "/Lee/Ann//", "////Acme Corp", "/KING/ROBERT/JR./"}));
  for (std::size_t i = 0; i < uids.size(); ++i)
    for (std::size_t j = i + 1; j < uids.size(); ++j) EXPECT_NE(uids[i], uids[j]);
  // The company alone comes back without a name.
  TempDir to;
  auto imported = test::run({kBinary, "import", dir.file("a.vcf")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")), records.substr(0, 3 * kRecordSize));
}

// Each entry's DN and attributes, as python3-ldap's ldif module parses them.
const char* kReadLdif =
    "import sys, ldif\n"
    "p = ldif.LDIFRecordList(open(sys.argv[1], 'rb'))\n"
    "p.parse()\n"
    "for dn, attrs in p.all_records:\n"
    "    print(dn)\n"
    "    for k in sorted(attrs):\n"
    "        print(' ', k, '|'.join(v.decode('utf-8') for v in attrs[k]))\n";

TEST(InterchangeEndToEnd, PythonsLdifModuleReadsTheEntries) {
  TempDir dir;
  const std::string records = kSample + make_record("", "Lee, Ann", "", "", "") + make_record("", "LEE, ANN", "", "", "") +
                              make_record("", "", "9 Elm", "", "");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_ldif.py"), kReadLdif);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "ldif", "-o", "out.ldif"}, "", dir.path()).status, 0);
  auto entries = test::run({kPython, "read_ldif.py", "out.ldif"}, "", dir.path());
  ASSERT_EQ(entries.status, 0) << entries.err;
  const std::string classes = "  objectClass top|person|organizationalPerson|inetOrgPerson\n";
  EXPECT_EQ(entries.out,
            "cn=Ann \\\"Annie\\\" Lee\n"
            "  cn Ann \"Annie\" Lee\n  givenName Ann \"Annie\"\n  l Salem\n  o Acme, Inc.\n" + classes +
                "  postalCode 97301\n  sn Lee\n  st OR\n  street  1 Elm Rd\n  telephoneNumber 5550100\n"
                "cn=Zo\u00EB M\u00FCller\n"
                "  cn Zo\u00EB M\u00FCller\n  givenName Zo\u00EB\n  l Qu\u00E9bec\n" + classes +
                "  postalCode G1R 4P5\n  sn M\u00FCller\n  st QC\n  street \u263A\u25D9\u266A\u2302\n"
                "cn=\u2500\u2500\u2500\n"
                "  cn \u2500\u2500\u2500\n  o \u2500\u2500\u2500\n" + classes +
                "  postalAddress $London SW1A 1AA\n  sn \u2500\u2500\u2500\n  telephoneNumber 555\n"
                "cn=Lee\\, Ann\n"
                "  cn Lee, Ann\n  givenName Ann\n" + classes + "  sn Lee\n"
                "cn=LEE\\, ANN+uid=5\n"
                "  cn LEE, ANN\n  givenName ANN\n" + classes + "  sn LEE\n  uid 5\n"
                "uid=6\n  cn 9 Elm\n" + classes + "  sn 9 Elm\n  street 9 Elm\n  uid 6\n");
  // And the entries come back in.
  TempDir to;
  auto imported = test::run({kBinary, "import", "--allow-duplicates", dir.file("out.ldif")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")), records);
}

// Blank records (blanks, NULs, 0xFF bytes) are no cards and no entries,
// and the report counts them; CSV keeps them.  The LDIF that is left is
// what a directory takes: every entry cn and sn, no two DNs that a
// directory compares as one, values that RFC 2849 wants in base64 so.
TEST(InterchangeEndToEnd, BlankRecordsLeftOutAndEveryEntryADirectoryTakes) {
  TempDir dir;
  const std::string blanks = std::string(kRecordSize, ' ');
  const std::string nuls = std::string(kRecordSize, '\0');
  const std::string ffs = std::string(kRecordSize, '\xFF');
  const std::string mixed = std::string(60, ' ') + std::string(30, '\0') + std::string(38, '\xFF');
  const std::string records = make_record("", "Hans M\x81ller", "1 Elm", "", "") + blanks +
                              make_record("", "HANS M\x9ALLER", "2 Elm", "", "") + nuls +
                              make_record(":Colon", "", "<Angle", "Flat $3 \\ B", "") + ffs + mixed +
                              make_record("Acme", "", "", "", "");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_ldif.py"), kReadLdif);
  write_file(dir.file("read_vcards.py"), kReadVcards);
  auto ldif = test::run({kBinary, "export", "--format", "ldif", "-o", "out.ldif"}, "", dir.path());
  ASSERT_EQ(ldif.status, 0) << ldif.err;
  EXPECT_NE(ldif.err.find("4 blank records left out"), std::string::npos) << ldif.err;
  auto entries = test::run({kPython, "read_ldif.py", "out.ldif"}, "", dir.path());
  ASSERT_EQ(entries.status, 0) << entries.err;
  const std::string classes = "  objectClass top|person|organizationalPerson|inetOrgPerson\n";
  EXPECT_EQ(entries.out,
            "cn=Hans M\u00FCller\n  cn Hans M\u00FCller\n  givenName Hans\n" + classes +
                "  sn M\u00FCller\n  street 1 Elm\n"
                "cn=HANS M\u00DCLLER+uid=3\n  cn HANS M\u00DCLLER\n  givenName HANS\n" + classes +
                "  sn M\u00DCLLER\n  street 2 Elm\n  uid 3\n"
                "cn=:Colon\n  cn :Colon\n  o :Colon\n" + classes +
                "  postalAddress <Angle$Flat \\243 \\5C B\n  sn :Colon\n  street <Angle\n"
                "cn=Acme\n  cn Acme\n  o Acme\n" + classes + "  sn Acme\n");
  const std::string text = read_file(dir.file("out.ldif"));
  EXPECT_NE(text.find("o:: OkNvbG9u\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("street:: PEFuZ2xl\r\n"), std::string::npos) << text;

  auto vcard = test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path());
  ASSERT_EQ(vcard.status, 0) << vcard.err;
  EXPECT_NE(vcard.err.find("4 blank records left out"), std::string::npos) << vcard.err;
  auto cards = test::run({kPython, "read_vcards.py", "out.vcf"}, "", dir.path());
  ASSERT_EQ(cards.status, 0) << cards.err;
  EXPECT_EQ(std::count(cards.out.begin(), cards.out.end(), '\n'), 4) << cards.out;

  // CSV keeps every record, so that the list comes back as it was.
  ASSERT_EQ(test::run({kBinary, "export", "-o", "out.csv"}, "", dir.path()).status, 0);
  const std::string csv = read_file(dir.file("out.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9) << csv;

  // A list of blank records alone gives no cards and no entries, and says so.
  write_file(dir.file("MAILDAT"), blanks + nuls + ffs);
  for (const char* format : {"vcard", "ldif"}) {
    auto none = test::run({kBinary, "export", "--format", format}, "", dir.path());
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, std::string(format) == "ldif" ? "version: 1\r\n\r\n" : "") << format;
    EXPECT_NE(none.err.find(std::string("no ") + (std::string(format) == "ldif" ? "entries" : "cards") +
                            " written: every record is blank (3 records)"),
              std::string::npos)
        << none.err;
  }
}

// A list longer than the blocks the export streams is one whole: the
// records are numbered through, names repeat across blocks, and equal
// records count on in their UIDs.
TEST(InterchangeEndToEnd, AListLongerThanABlockIsExportedWhole) {
  TempDir dir;
  constexpr int kCount = 40000;
  std::string records;
  for (int k = 1; k <= kCount; ++k) {
    if (k == 20001) records += make_record("", "ANN LEE", "", "", "");  // repeats record 1's name
    else if (k == 30001) records += make_record("", "Ann Lee", "1 Elm St", "", "");  // record 1 again
    else records += make_record("", k == 1 ? "Ann Lee" : "Person " + std::to_string(k), k == 1 ? "1 Elm St" : "", "", "");
  }
  write_file(dir.file("MAILDAT"), records);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "ldif", "-o", "out.ldif"}, "", dir.path()).status, 0);
  const std::string ldif = read_file(dir.file("out.ldif"));
  EXPECT_NE(ldif.find("dn: cn=ANN LEE+uid=20001\r\n"), std::string::npos);
  EXPECT_NE(ldif.find("dn: cn=Ann Lee+uid=30001\r\n"), std::string::npos);
  EXPECT_NE(ldif.find("dn: cn=Person 40000\r\n"), std::string::npos);

  auto vcard = test::run({kBinary, "export", "--format", "vcard"}, "", dir.path());
  ASSERT_EQ(vcard.status, 0) << vcard.err;
  std::vector<std::string> uids;
  for (std::size_t at = 0; (at = vcard.out.find("UID:urn:uuid:", at)) != std::string::npos; at += 13)
    uids.push_back(vcard.out.substr(at + 13, 36));
  ASSERT_EQ(uids.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(uids[0], record_uuid(records.substr(0, kRecordSize) + "0"));
  EXPECT_EQ(uids[30000], record_uuid(records.substr(0, kRecordSize) + "1"));
  EXPECT_EQ(uids[kCount - 1], record_uuid(records.substr((kCount - 1) * kRecordSize, kRecordSize) + "0"));
  // In another order (here by name) the records are read whole first: the same cards.
  auto sorted = test::run({kBinary, "export", "--format", "vcard", "--sort", "name"}, "", dir.path());
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  EXPECT_EQ(sorted.out.size(), vcard.out.size());
}

// Polls until `ready` holds or the process has ended; true when it holds.
template <typename Ready>
bool wait_until(pid_t pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::yield();
  }
  return false;
}

// `maillist import CSV` started in `dir`, its report thrown away; -1 when
// it cannot be started.
pid_t start_import(const std::string& dir, const std::string& csv) {
  std::vector<std::string> argv = {kBinary, "import", csv};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const bool started = posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// Imports killed with SIGKILL as the copy appears, half-way through it,
// and just after the rename: MAILDAT is always the old file or the new.
TEST(InterchangeEndToEnd, AnImportKilledLeavesTheOldFileOrTheNew) {
  TempDir work;
  const std::string tools = MAILLIST_TOOLS_DIR;
  ASSERT_EQ(test::run({tools + "/make_maildat", "--seed", "3", "200000", "big"}, "", work.path()).status, 0);
  ASSERT_EQ(test::run({kBinary, "export", "--data", "big", "-o", "big.csv"}, "", work.path()).status, 0);
  ASSERT_EQ(test::run({tools + "/make_maildat", "--seed", "4", "500", "old"}, "", work.path()).status, 0);
  const std::string old = read_file(work.file("old"));
  const std::string csv = work.file("big.csv");
  std::string fresh;
  {
    TempDir clean;
    write_file(clean.file("MAILDAT"), old);
    ASSERT_EQ(test::run({kBinary, "import", csv}, "", clean.path()).status, 0);
    fresh = read_file(clean.file("MAILDAT"));
  }
  ASSERT_GT(fresh.size(), old.size());

  auto size_of = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL;
  };
  struct Moment {
    const char* name;
    long long temp_size;  // kill once "temp" holds this many bytes; -1: once MAILDAT is the new file
  };
  const Moment moments[] = {{"the copy created", 0}, {"half the copy written", static_cast<long long>(fresh.size() / 2)},
                            {"the rename done", -1}};
  int killed_in_flight = 0;
  for (const Moment& m : moments) {
    for (int round = 0; round < 3; ++round) {
      TempDir dir;
      write_file(dir.file("MAILDAT"), old);
      const pid_t pid = start_import(dir.path(), csv);
      ASSERT_GT(pid, 0);
      const std::string temp = dir.file("temp"), data = dir.file("MAILDAT");
      bool hit = wait_until(pid, [&] {
        return m.temp_size >= 0 ? size_of(temp) >= m.temp_size
                                : size_of(data) == static_cast<long long>(fresh.size());
      });
      kill(pid, SIGKILL);
      int status = 0;
      (void)test::reap_by(pid, status, std::chrono::seconds(30));
      if (hit && WIFSIGNALED(status)) ++killed_in_flight;
      const std::string now = read_file(data);
      EXPECT_TRUE(now == old || now == fresh) << m.name << ": MAILDAT is " << now.size() << " bytes";
    }
  }
  EXPECT_GT(killed_in_flight, 0) << "no import was killed while it ran";

  // The signals that end a program are held while the copy is written: the
  // import undoes its copy, then ends with 128 + the signal's number.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    TempDir dir;
    write_file(dir.file("MAILDAT"), old);
    const pid_t pid = start_import(dir.path(), csv);
    ASSERT_GT(pid, 0);
    const std::string temp = dir.file("temp");
    const bool in_flight = wait_until(pid, [&] { return size_of(temp) > 0; });
    kill(pid, sig);
    // One that holds the signal and never acts on it is killed here.
    int status = 0;
    (void)test::reap_by(pid, status, std::chrono::seconds(30));
    const std::string now = read_file(dir.file("MAILDAT"));
    if (in_flight) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << sig << ": " << status;
    }
    EXPECT_TRUE(now == old || now == fresh) << sig;
    EXPECT_FALSE(test::file_exists(temp)) << sig;
  }
}

// What the program has read so far, as /proc counts it (0 when it cannot tell).
long long bytes_read_by(pid_t pid) {
  const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
  const auto at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::atoll(io.c_str() + at + 7);
}

// Hostile CSV through the built program: each ends in a clear result or a
// clear refusal within seconds and within a few times its size of memory
// (under the sanitizers, whose own bookkeeping is large, the time alone).
TEST(InterchangeEndToEnd, HostileCsvEndsInTimeAndInBoundedMemory) {
  const std::size_t big = std::size_t{64} << 20;
  std::string many_columns;
  for (int k = 1; k <= 1000000; ++k) many_columns += "c" + std::to_string(k) + ",";
  many_columns += "\n1\n";
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string err_starts;
    std::size_t memory;  // times the input, besides 16 MiB
  };
  const Case cases[] = {
      {"a quoted field of line ends", "Name,Note\nAnn,\"" + std::string(big, '\n') + "\"\nBo,x\n", 0,
       "maillist import: standard input: not used: Note (2 rows)\nmaillist import: 2 records imported", 2},
      {"a quote never closed", "Name,Note\nAnn,\"" + std::string(big, 'x'), 65,
       "maillist import: standard input: line 2: a quoted field that begins here is never closed\n", 2},
      {"blank lines alone", std::string(big, '\n'), 65, "maillist import: standard input: the file is empty\n", 2},
      // A field of doubled quotes is built beside the text.
      {"quotes alone", std::string(big, '"'), 65,
       "maillist import: standard input: no column is one of the names accepted.\nHeaders found: \"\"\"\"", 3},
      // Each header is looked at as a view and a name in small letters.
      {"a million columns", many_columns, 65,
       "maillist import: standard input: no column is one of the names accepted.\nHeaders found: \"c1\"", 8},
      {"one header of 64 MiB", std::string(big, 'N') + "\nAnn\n", 65,
       "maillist import: standard input: no column is one of the names accepted.\nHeaders found: \"NNN", 2},
  };
  // The import runs under Python, which tells its largest child's peak
  // memory: the import's own, not this test's (whose memory a child
  // started from it counts until it runs the program).
  const std::string measure =
      "import resource, subprocess, sys\n"
      "status = subprocess.run(sys.argv[2:]).returncode\n"
      "open(sys.argv[1], 'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
      "sys.exit(status)\n";
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("measure.py"), measure);
    const auto start = std::chrono::steady_clock::now();
    auto r = test::run({kPython, "measure.py", "rss", kBinary, "import", "-"}, c.text, dir.path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err.substr(0, 300);
    EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts) << c.what;
    EXPECT_LT(r.err.size(), 4096u) << c.what;
    EXPECT_LT(seconds, 30) << c.what;
#if !defined(__SANITIZE_ADDRESS__)
    const long peak_kib = std::atol(read_file(dir.file("rss")).c_str());
    EXPECT_GT(peak_kib, 0) << c.what;
    EXPECT_LT(peak_kib, static_cast<long>(c.memory * c.text.size() / 1024 + 16 * 1024)) << c.what;
#endif
  }
}

// An ending signal stops an import that is reading a long row: from a pipe
// that keeps coming, and from a file, however far the reading has got; the
// import ends with 128 + the signal within moments, MAILDAT as it was.
TEST(InterchangeEndToEnd, CtrlCEndsAnImportWhileItParses) {
  TempDir dir;
  const std::string old = make_record("Acme", "Ann Lee");
  const std::string long_row = "Name,Note\nAnn,\"" + std::string(std::size_t{200} << 20, '\n');
  write_file(dir.file("long.csv"), long_row + "\"\n");
  for (bool from_pipe : {true, false}) {
    write_file(dir.file("MAILDAT"), old);
    int in[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    std::vector<std::string> argv = {kBinary, "import", from_pipe ? "-" : "long.csv"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(err[1]);
    // The long row goes in until the import has read 64 MiB of it; the
    // pipe then stays open, as a terminal's would.
    const long long enough = 64ll << 20;
    if (from_pipe) {
      const std::string piece(1 << 20, '\n');
      ASSERT_EQ(write(in[1], long_row.data(), 15), 15);
      // Written without blocking, so that an import that stops reading
      // fails at a deadline of its own, not at the runner's timeout.
      ASSERT_EQ(fcntl(in[1], F_SETFL, O_NONBLOCK), 0);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (long long put = 0; put < enough + (8ll << 20);) {
        const ssize_t n = write(in[1], piece.data(), piece.size());
        if (n > 0) {
          put += n;
          continue;
        }
        ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
        if (std::chrono::steady_clock::now() >= give_up) {
          kill(pid, SIGKILL);
          ADD_FAILURE() << "the import stopped reading its standard input";
          break;
        }
        pollfd p{in[1], POLLOUT, 0};
        (void)poll(&p, 1, 100);
      }
    }
    EXPECT_TRUE(wait_until(pid, [&] { return bytes_read_by(pid) >= enough; })) << from_pipe;
    kill(pid, SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    int status = 0;
    // One that holds the signal and never acts on it is killed here.
    EXPECT_TRUE(test::reap_by(pid, status, std::chrono::seconds(30))) << from_pipe;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(in[1]);
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << from_pipe << ": " << status;
    EXPECT_EQ(report, "maillist import: interrupted; nothing was imported\n") << from_pipe;
    EXPECT_LT(seconds, 5) << from_pipe;
    EXPECT_TRUE(read_file(dir.file("MAILDAT")) == old) << from_pipe;
  }
}

// A large import into a full file system says why it failed: the error of
// the write that failed, not of some later call.  The list lives on a tmpfs
// of 4 MiB, the CSV (over 8 MiB) beside it; the data file stays as it was
// and no copy is left.
TEST(InterchangeEndToEnd, AFullDiskIsToldAsAFullDisk) {
  TempDir dir;
  const std::string mount_point = dir.file("small");
  ASSERT_EQ(mkdir(mount_point.c_str(), 0700), 0);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): the test needs root";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  std::string csv = "Company,Name,Street,City State Zip,Phone\n";
  for (int k = 0; csv.size() <= std::size_t{9} << 20; ++k)
    csv += "Firm " + std::to_string(k % 97) + ",Row " + std::to_string(k) + "," + std::to_string(k) +
           " Main St,\"Town " + std::to_string(k % 13) + ", ST 12345\"," + std::to_string(k % 10007) + "\n";
  write_file(dir.file("big.csv"), csv);
  const std::string old = make_record("Acme", "Ann Lee", "1 Elm Rd");
  write_file(mount_point + "/MAILDAT", old);
  auto r = test::run({kBinary, "import", dir.file("big.csv")}, "", mount_point);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "maillist import: cannot write the new MAILDAT: No space left on device\n"
            "maillist import: nothing was imported\n");
  EXPECT_TRUE(read_file(mount_point + "/MAILDAT") == old);
  EXPECT_EQ(test::names_in(mount_point), std::set<std::string>{"MAILDAT"});
}

}  // namespace
}  // namespace maillist

namespace maillist {
namespace {

// Real files that lost a contact with exit 0: a card left open rejects
// itself (and --skip-bad keeps the others), a group is counted, not made
// a record, and an international phone rejects its row unless
// --drop-long-phones imports the row without it; in import and in
// labels --from alike.
TEST(InterchangeEndToEnd, NoContactIsLostWhileTheStatusSaysAllWentWell) {
  TempDir dir;
  write_file(dir.file("open.vcf"),
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Ng\r\nADR:;;1 Elm St;Salem;OR;97301;\r\nEND:VCARD\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nEND:VCARD\r\n");
  const std::string open_card = "open.vcf, line 1: a BEGIN:VCARD without its END:VCARD (another BEGIN:VCARD on line 4)\n";
  auto refused = test::run({kBinary, "import", "open.vcf"}, "", dir.path());
  EXPECT_EQ(refused.status, 65);
  EXPECT_EQ(refused.err, "maillist import: " + open_card +
                             "maillist import: 0 records imported (1 accepted), 0 skipped as duplicates, 1 rejected, "
                             "1 contact group skipped\n"
                             "maillist import: nothing was written: a row was rejected (--skip-bad imports the good rows)\n");
  EXPECT_FALSE(test::file_exists(dir.file("MAILDAT")));
  auto skipped = test::run({kBinary, "import", "--skip-bad", "--data", "LIST", "open.vcf"}, "", dir.path());
  EXPECT_EQ(skipped.status, 65) << skipped.err;
  EXPECT_EQ(read_file(dir.file("LIST")), make_record("", "Bo Ng", "1 Elm St", "Salem, OR 97301"));
  EXPECT_FALSE(test::file_exists(dir.file("MAILDAT")));

  auto labels = test::run({kBinary, "labels", "--from", "open.vcf", "-o", "open.pdf"}, "", dir.path());
  EXPECT_EQ(labels.status, 65);
  EXPECT_NE(labels.err.find("maillist labels: " + open_card), std::string::npos) << labels.err;
  EXPECT_NE(labels.err.find("maillist labels: open.vcf: 1 contact group skipped\n"), std::string::npos) << labels.err;
  EXPECT_FALSE(test::file_exists(dir.file("open.pdf")));
  auto good = test::run({kBinary, "labels", "--from", "open.vcf", "--skip-bad", "-o", "good.pdf"}, "", dir.path());
  EXPECT_TRUE(test::file_exists(dir.file("good.pdf"))) << good.err;

  write_file(dir.file("phones.csv"), "Name,Phone\r\nAnn Lee,+44 20 7946 0958\r\nBo Ng,555-0100\r\n");
  auto long_phone = test::run({kBinary, "import", "--data", "PHONES", "phones.csv"}, "", dir.path());
  EXPECT_EQ(long_phone.status, 65);
  EXPECT_NE(long_phone.err.find("phones.csv, line 2: Phone \"+44 20 7946 0958\" has 12 digits, more than the "
                                "field's 10 (--drop-long-phones imports the row without its phone)\n"),
            std::string::npos)
      << long_phone.err;
  EXPECT_FALSE(test::file_exists(dir.file("PHONES")));
  auto dropped = test::run({kBinary, "import", "--drop-long-phones", "--data", "PHONES", "phones.csv"}, "", dir.path());
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(dropped.err,
            "maillist import: phones.csv, line 2: Phone \"+44 20 7946 0958\" has 12 digits, more than the field's 10; "
            "the row was imported without it\n"
            "maillist import: 2 records imported, 0 skipped as duplicates, 0 rejected\n");
  EXPECT_EQ(read_file(dir.file("PHONES")), make_record("", "Ann Lee") + make_record("", "Bo Ng", "", "", "555-0100"));
  EXPECT_FALSE(test::file_exists(dir.file("MAILDAT")));
}

}  // namespace
}  // namespace maillist

namespace maillist {
namespace {

// The parts of each card's ADR as python3-vobject reads them.
const char* kReadAdr =
    "import sys, vobject\n"
    "for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
    "    a = card.adr.value\n"
    "    print(a.city, a.region, a.code, a.country, sep='|')\n";

// The lines the import writes for foreign addresses come apart again in
// --split-csz and in the vCard's ADR, as Python's csv module, vobject and
// khard read them.
TEST(InterchangeEndToEnd, ForeignLinesComeApartIntoCityStateZipAndCountry) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), make_record("", "Ann Lee", "10 Downing St", "London, SW1A 2AA UNITED KINGDOM") +
                                      make_record("", "Bo Ng", "1 Rue Cler", "Paris, 75007 FRANCE") +
                                      make_record("", "Cy Ruiz", "Av 1", "Mexico City, CDMX 03940 MEXICO"));
  write_file(dir.file("read_csv.py"), kReadCsv);
  write_file(dir.file("read_adr.py"), kReadAdr);
  ASSERT_EQ(test::run({kBinary, "export", "--split-csz", "-o", "out.csv"}, "", dir.path()).status, 0);
  auto rows = split_rows(test::run({kPython, "read_csv.py", "out.csv", ","}, "", dir.path()).out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"", "Ann Lee", "10 Downing St", "London", "", "SW1A 2AA",
                                               "UNITED KINGDOM", ""}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"", "Bo Ng", "1 Rue Cler", "Paris", "", "75007", "FRANCE", ""}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"", "Cy Ruiz", "Av 1", "Mexico City", "CDMX", "03940", "MEXICO", ""}));
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path()).status, 0);
  auto adr = test::run({kPython, "read_adr.py", "out.vcf"}, "", dir.path());
  EXPECT_EQ(adr.out, "London||SW1A 2AA|UNITED KINGDOM\nParis||75007|FRANCE\nMexico City|CDMX|03940|MEXICO\n")
      << adr.err;
  // Each file comes back as the records it was made from.
  for (const char* file : {"out.csv", "out.vcf"}) {
    TempDir to;
    auto back = test::run({kBinary, "import", dir.file(file)}, "", to.path());
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(to.file("MAILDAT")), read_file(dir.file("MAILDAT"))) << file;
  }

  if (!test::file_exists("/usr/bin/khard")) GTEST_SKIP() << "khard is not installed";
  // khard reads a folder of cards, one a file.
  const std::string cards = read_file(dir.file("out.vcf"));
  ASSERT_EQ(::mkdir(dir.file("book").c_str(), 0700), 0);
  std::size_t at = 0;
  for (int n = 0; at < cards.size(); ++n) {
    const std::size_t end = cards.find("END:VCARD\r\n", at) + 11;
    write_file(dir.file("book/" + std::to_string(n) + ".vcf"), cards.substr(at, end - at));
    at = end;
  }
  write_file(dir.file("khard.conf"), "[addressbooks]\n[[book]]\npath = " + dir.file("book") +
                                         "\n[general]\neditor = true\nmerge_editor = true\n");
  struct Shown {
    const char* name;
    const char* lines;
  };
  for (const Shown& s : {Shown{"Ann Lee", "        SW1A 2AA London\n        UNITED KINGDOM\n"},
                         Shown{"Bo Ng", "        75007 Paris\n        FRANCE\n"},
                         Shown{"Cy Ruiz", "        03940 Mexico City\n        CDMX, MEXICO\n"}}) {
    auto shown = test::run({"/usr/bin/khard", "-c", dir.file("khard.conf"), "show", s.name}, "", dir.path());
    EXPECT_NE(shown.out.find(s.lines), std::string::npos) << shown.out << shown.err;
  }
}

}  // namespace
}  // namespace maillist

namespace maillist {
namespace {

// --map City, Zip ... build the line from columns of any name; a field
// mapped twice is a usage error naming it, in import and labels --from.
TEST(InterchangeEndToEnd, TheLineMappedByPartsAndAFieldMappedTwice) {
  TempDir dir;
  write_file(dir.file("people.csv"), "Name,Ort,PLZ,Land\r\nAnn,Bonn,53111,Deutschland\r\n");
  auto parts = test::run({kBinary, "import", "--map", "City=Ort", "--map", "Zip=PLZ", "--data", "LIST", "people.csv"},
                         "", dir.path());
  EXPECT_EQ(parts.status, 0) << parts.err;
  EXPECT_EQ(read_file(dir.file("LIST")), make_record("", "Ann", "", "Bonn, 53111"));
  EXPECT_FALSE(test::file_exists(dir.file("MAILDAT")));
  auto twice = test::run({kBinary, "import", "--map", "City=Ort", "--map", "city=PLZ", "--data", "LIST", "people.csv"},
                         "", dir.path());
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "maillist import: --map City: mapped twice; give each field one column\n");
  EXPECT_EQ(read_file(dir.file("LIST")), make_record("", "Ann", "", "Bonn, 53111"));
  // The country by its name in German: the home country under it gets no
  // country word, another home gives the English name.
  for (const char* home : {"DE", "Deutschland", "US"}) {
    auto german = test::run({kBinary, "import", "--dry-run", "--map", "City=Ort", "--map", "Zip=PLZ", "--map",
                             "Country=Land", "--home-country", home, "people.csv"},
                            "", dir.path());
    EXPECT_EQ(german.status, 0) << german.err;
    EXPECT_NE(german.out.find(std::string(",Ann,,\"Bonn, 53111") + (home == std::string("US") ? " GERMANY" : "") +
                              "\",\r\n"),
              std::string::npos)
        << home << ": " << german.out;
  }
  auto labels = test::run({kBinary, "labels", "--from", "people.csv", "--map", "City State Zip=Ort", "--map", "Zip=PLZ",
                           "-o", "x.pdf"},
                          "", dir.path());
  EXPECT_EQ(labels.status, 2);
  EXPECT_EQ(labels.err, "maillist labels: --map Zip: mapped twice; give each field one column\n");
  EXPECT_FALSE(test::file_exists(dir.file("x.pdf")));
}

}  // namespace
}  // namespace maillist
