// The habits of real exporters, byte for byte, read into records: line
// ends inside a field, a card left open, groups, a DOS end-of-file byte,
// ORG units and ranked phones, UTF-16 address books, long international
// phones and decomposed accents.  Each case says what each row became:
// a record, a rejection or a note by its line, or a group skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interchange/import_rows.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;

struct Read {
  std::vector<std::string> records;
  std::vector<std::string> rejected;  // "line: reason"
  std::vector<std::string> notes;     // "line: text"
  std::size_t groups = 0;
  InputError error;
};

std::vector<std::string> said(const std::vector<RejectedRow>& rows) {
  std::vector<std::string> out;
  for (const RejectedRow& r : rows) out.push_back(std::to_string(r.line) + ": " + r.reason);
  return out;
}

Read read_text(const std::string& text, bool drop_long_phones = false, std::size_t piece = 4096) {
  ImportBatch batch(drop_long_phones);
  Read out;
  if (auto format = sniff_text_format(text)) {
    TextRecordImport cards(*format, InputEncoding::automatic, batch);
    bool fed = true;
    for (std::size_t i = 0; i < text.size() && fed; i += piece) fed = cards.feed(std::string_view(text).substr(i, piece));
    out.error = cards.finish();
  } else {
    CsvImport csv({}, batch);
    bool fed = true;
    for (std::size_t i = 0; i < text.size() && fed; i += piece) fed = csv.feed(std::string_view(text).substr(i, piece));
    out.error = csv.finish();
  }
  for (std::size_t i = 0; i < batch.records().size(); ++i) {
    RecordBytes r = batch.records().at(i);
    out.records.emplace_back(reinterpret_cast<const char*>(r.data()), kRecordSize);
  }
  out.rejected = said(batch.rejected());
  out.notes = said(batch.notes());
  out.groups = batch.groups();
  return out;
}

// UTF-8 text as UTF-16LE with its byte order mark (the text is ASCII but
// for the two-byte characters it holds).
std::string utf16le(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    if (c >= 0xC0) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

struct Habit {
  const char* what;
  std::string text;
  std::vector<std::string> records;
  std::vector<std::string> rejected = {};
  std::vector<std::string> notes = {};
  std::size_t groups = 0;
};

TEST(ExporterHabits, EveryContactArrivesWholeAndEveryLabelHasItsLines) {
  const Habit habits[] = {
      {"Outlook.com: CR LF inside a quoted Home Street",
       "First Name,Last Name,Home Street,Home City,Home State,Home Postal Code\r\n"
       "Ann,Lee,\"1 Elm Rd\r\nApt 4\",Salem,OR,97301\r\n",
       {make_record("", "Ann Lee", "1 Elm Rd, Apt 4", "Salem, OR 97301")}},
      {"Excel's Alt+Enter (LF) and LibreOffice's: a Street whose second line does not fit",
       "Name,Street,Company\r\n"
       "Bo,\"1234 Long Boulevard Name Rd\nBuilding 7, Suite 200\",\"Acme\n\nWest \"\r\n",
       {make_record("Acme, West", "Bo", "1234 Long Boulevard Name Rd")},
       {},
       {"2: Street: \"Building 7, Suite 200\" does not fit beside \"1234 Long Boulevard Name Rd\" in 34 "
        "characters and was left out"}},
      {"Numbers: a lone CR inside a quoted field", "Name;City State Zip\n\"Cy\";\"Austin\rTX 73301\"\n",
       {make_record("", "Cy", "", "Austin, TX 73301")}},
      {"an LDIF base64 street that holds a line end",
       "dn: cn=Di\nobjectclass: inetOrgPerson\ncn: Di\nstreet:: MSBFbG0gUmQKQXB0IDQ=\n\n",
       {make_record("", "Di", "1 Elm Rd, Apt 4")}},
      {"a DOS end-of-file byte after a CSV", "Name\r\nAnn\r\n\x1A", {make_record("", "Ann")}},
      {"a DOS end-of-file byte ending the last row", "Name\r\nAnn\x1A", {make_record("", "Ann")}},
      {"a DOS end-of-file byte after a vCard", "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n\x1A",
       {make_record("", "Ann")}},
      {"a DOS end-of-file byte after an LDIF entry", "dn: cn=Ann\r\ncn: Ann\r\n\x1A", {make_record("", "Ann")}},
      {"a card left open before the next: rejected by its line, the next one stored",
       "BEGIN:VCARD\nFN:Ann\nTEL:555\nBEGIN:VCARD\nFN:Bo\nEND:VCARD\n",
       {make_record("", "Bo")},
       {"1: a BEGIN:VCARD without its END:VCARD (another BEGIN:VCARD on line 4)"}},
      {"a card ended by its calendar",
       "BEGIN:VCARD\r\nFN:Zed\r\nEND:VCARD\r\nBEGIN:VCALENDAR\r\nBEGIN:VCARD\r\nFN:Ann\r\nEND:VCALENDAR\r\n"
       "BEGIN:VCARD\r\nFN:Bo\r\nEND:VCARD\r\n",
       {make_record("", "Zed"), make_record("", "Bo")},
       {"5: a BEGIN:VCARD without its END:VCARD (END:VCALENDAR on line 7)"}},
      {"iCloud's group card and a vCard 4.0 group: skipped, counted",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Friends\r\nFN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
       "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:1\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:1\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nFN:Ann\r\nEND:VCARD\r\n",
       {make_record("", "Ann")},
       {},
       {},
       2},
      {"Thunderbird's mailing list and a directory's group: skipped, counted",
       "dn: cn=Club\nobjectclass: top\nobjectclass: groupOfNames\ncn: Club\nmember: cn=Ann\n\n"
       "dn: cn=Staff\nobjectClass: groupOfUniqueNames\ncn: Staff\n\n"
       "dn: cn=Ann\nobjectclass: inetOrgPerson\ncn: Ann\n\n",
       {make_record("", "Ann")},
       {},
       {},
       2},
      {"ORG's unit joins only when it fits",
       "BEGIN:VCARD\nFN:Ann\nORG:Northwind Traders;International Sales\nEND:VCARD\n"
       "BEGIN:VCARD\nFN:Bo\nORG:Ng Ltd;Sales\nEND:VCARD\n",
       {make_record("Northwind Traders", "Ann"), make_record("Ng Ltd, Sales", "Bo")},
       {},
       {"1: Company: the unit \"International Sales\" does not fit beside \"Northwind Traders\" and was left out"}},
      {"TEL: the preferred first (3.0 TYPE=pref, 4.0's lowest PREF), then work, home, mobile",
       "BEGIN:VCARD\nVERSION:3.0\nFN:A\nTEL;TYPE=HOME:1\nTEL;TYPE=CELL,pref:2\nEND:VCARD\n"
       "BEGIN:VCARD\nVERSION:4.0\nFN:B\nTEL;PREF=50:3\nTEL;TYPE=work;PREF=2:4\nTEL;PREF=100:5\nEND:VCARD\n"
       "BEGIN:VCARD\nVERSION:3.0\nFN:C\nTEL;TYPE=CELL:6\nTEL;TYPE=HOME:7\nTEL;TYPE=WORK,VOICE:8\nEND:VCARD\n"
       "BEGIN:VCARD\nVERSION:2.1\nFN:D\nTEL;CELL:9\nTEL;HOME;PREF:10\nEND:VCARD\n",
       {make_record("", "A", "", "", "2"), make_record("", "B", "", "", "4"), make_record("", "C", "", "", "8"),
        make_record("", "D", "", "", "10")}},
      {"a vCard in UTF-16, as Outlook saves one",
       utf16le("BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\u00FCller;J\u00F6rg\r\nEND:VCARD\r\n"),
       {make_record("", "J\x94rg M\x81ller")}},
      {"an LDIF file in UTF-16", utf16le("dn: cn=Zo\u00EB\r\ncn: Zo\u00EB\r\n\r\n"), {make_record("", "Zo\x89")}},
      {"an international phone rejects its row, and says how to keep it",
       "Name,Phone\nAnn,+44 20 7946 0958\nBo,020 7946 0958\n",
       {},
       {"2: Phone \"+44 20 7946 0958\" has 12 digits, more than the field's 10 (--drop-long-phones imports the "
        "row without its phone)",
        "3: Phone \"020 7946 0958\" has 11 digits, more than the field's 10 (--drop-long-phones imports the row "
        "without its phone)"}},
      {"decomposed accents, as macOS writes them, composed",
       "Name,Street,City\nZoe\u0308 Jose\u0301,1 Can\u0303on Rd,Montre\u0301al\n"
       "Ren\u0065\u0301e A\u030Angstr\u006F\u0308m,,\n",
       {make_record("", "Zo\x89 Jos\x82", "1 Ca\xA4on Rd", "Montr\x82" "al"),
        make_record("", "Ren\x82" "e \x8Fngstr\x94m")}},
  };
  for (const Habit& h : habits) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      Read got = read_text(h.text, false, piece);
      EXPECT_FALSE(got.error) << h.what << ": " << got.error.message;
      EXPECT_EQ(got.records, h.records) << h.what << ", pieces of " << piece;
      EXPECT_EQ(got.rejected, h.rejected) << h.what;
      EXPECT_EQ(got.notes, h.notes) << h.what;
      EXPECT_EQ(got.groups, h.groups) << h.what;
    }
  }
}

TEST(ExporterHabits, LongPhonesCanBeLeftOutOfTheirRows) {
  Read got = read_text("Name,Phone\nAnn,+44 20 7946 0958\nBo,555-0100\n", true);
  EXPECT_EQ(got.records, (std::vector<std::string>{make_record("", "Ann"), make_record("", "Bo", "", "", "555-0100")}));
  EXPECT_TRUE(got.rejected.empty());
  EXPECT_EQ(got.notes, std::vector<std::string>{"2: Phone \"+44 20 7946 0958\" has 12 digits, more than the field's "
                                                "10; the row was imported without it"});
}

}  // namespace
}  // namespace maillist
