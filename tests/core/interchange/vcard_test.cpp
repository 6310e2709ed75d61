// vCards written (escapes, folding, the N and ADR of a record) and read
// (2.1, 3.0 and 4.0; folded lines, quoted-printable, charsets).
#include "core/interchange/vcard.h"

#include <gtest/gtest.h>

#include <string>

namespace maillist {
namespace {

// The arguments follow the order of the fields in a record: company, name, street, the city, state
// and ZIP line, phone. The braces fill FieldTexts by position, so its members must stay in that
// order.
FieldTexts texts(std::string company, std::string name, std::string street, std::string csz, std::string phone) {
  return {std::move(company), std::move(name), std::move(street), std::move(csz), std::move(phone)};
}

TEST(VcardWrite, OneCardPerRecord) {
  std::string out;
  EXPECT_TRUE(append_vcard(out, texts("Acme; Sons", "Mary Ann O'Neil", "12 Main St, Apt 4", "Boston, MA 02108",
                                      "5551234567")));
  // The whole card is compared, so the order of its lines and the CRLF ends are pinned too. The
  // last word of the name becomes the family name and the rest the given names. The semicolon in
  // ORG and the comma in the street are escaped because both characters also separate values in a
  // vCard.
  EXPECT_EQ(out,
            "BEGIN:VCARD\r\nVERSION:3.0\r\n"
            "FN:Mary Ann O'Neil\r\n"
            "N:O'Neil;Mary Ann;;;\r\n"
            "ORG:Acme\\; Sons\r\n"
            "ADR;TYPE=WORK:;;12 Main St\\, Apt 4;Boston;MA;02108;\r\n"
            "TEL;TYPE=WORK:5551234567\r\n"
            "END:VCARD\r\n");
}

TEST(VcardWrite, CompanyOnlyAndAnUnparsedLine) {
  std::string out;
  EXPECT_FALSE(append_vcard(out, texts("Back\\slash Ltd", "", "", "London SW1A 1AA", "")));
  // With no name, FN takes the company and N keeps only its four separators. The city line does
  // not split into city, state and ZIP, so it goes out whole as a LABEL. The empty street and
  // phone leave no line behind.
  EXPECT_EQ(out,
            "BEGIN:VCARD\r\nVERSION:3.0\r\n"
            "FN:Back\\\\slash Ltd\r\n"
            "N:;;;;\r\n"
            "ORG:Back\\\\slash Ltd\r\n"
            "LABEL;TYPE=WORK:London SW1A 1AA\r\n"
            "END:VCARD\r\n");
}

TEST(VcardWrite, FoldsAt75OctetsNeverInsideACharacter) {
  // 74 ASCII octets with "FN:", then two-byte characters across the fold.
  std::string name(71, 'a');
  // The value comes to 71 + 80 octets, 154 with "FN:". The first line holds 74 of them, the second
  // a blank and 37 characters (75 octets), the third a blank and the last 3 characters.
  for (int i = 0; i < 40; ++i) name += "\u00E9";
  std::string out;
  append_folded(out, "FN:" + name);
  std::size_t start = 0, lines = 0;
  std::string unfolded;
  while (start < out.size()) {
    std::size_t end = out.find("\r\n", start);
    // This must stop the test: npos + 2 wraps round to 1, and the loop would start over without
    // end. It also demands a CRLF after the last line.
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(start, end - start);
    EXPECT_LE(line.size(), 75u);
    // The blank that marks a fold counts towards the 75 octets but is no part of the value, so it
    // is removed only after the length check and before the text is joined again.
    if (lines) {
      ASSERT_EQ(line[0], ' ');
      line.erase(0, 1);
    }
    // No line begins with a continuation byte.
    EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80);
    unfolded += line;
    start = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(unfolded, "FN:" + name);
  // The first line stops at 74 octets rather than split the e acute at 74-75.
  EXPECT_EQ(out.find("\r\n"), 74u);
}

TEST(VcardRead, VersionsFoldingQuotedPrintableAndCharsets) {
  // The three cards mix CRLF and bare LF ends, and the second names its ORG with a group prefix.
  // In that ORG the fold takes one blank of the two, and the other stays as the space before "&
  // Co".
  const std::string file =
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
      "ADR;HOME:;;1 Home Rd;Homeville;CA;90001\r\n"
      "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;12 Long Street Name That Goes =\r\n"
      "On;Springfield;IL;62704\r\n"
      "TEL;CELL:555-0100\r\nTEL;WORK:555-0199\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\nVERSION:3.0\n"
      "item1.ORG:Smith\\, Jones\n  & Co\n"
      "FN:Ann Smith\nN:Smith;Ann;;;\n"
      "LABEL;TYPE=WORK:1 Way\\nLondon SW1A 1AA\n"
      "END:VCARD\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\n"
      "FN:Zo\u00EB\r\n"
      "ADR;TYPE=\"home,postal\";PREF=1:;;9 Rue;Paris;;75001;France\r\n"
      "TEL;VALUE=uri;TYPE=\"voice,work\":tel:+1-555-0123\r\n"
      "PHOTO;ENCODING=b:AAAA\r\n"
      "END:VCARD\r\n";
  VcardFile f = read_vcards(file, "UTF-8");
  ASSERT_FALSE(f.problem) << f.problem.message;
  // The checks below index the cards, so a wrong count has to end the test here.
  ASSERT_EQ(f.cards.size(), 3u);
  const auto& a = f.cards[0];
  EXPECT_EQ(a.line, 1);
  // This card has no FN, so the name is put together from N, given name first. The bytes FC and F6
  // are ISO-8859-1 and come back as UTF-8.
  EXPECT_EQ(a.fields[FieldId::name], "J\u00F6rg M\u00FCller");
  // The work address wins although the home address stands first. The "=" at the line's end is a
  // soft break, so "Goes " and "On" join with the one blank before it.
  EXPECT_EQ(a.fields[FieldId::street], "12 Long Street Name That Goes On");
  EXPECT_EQ(a.fields[FieldId::city_state_zip], "Springfield, IL 62704");
  EXPECT_EQ(a.fields[FieldId::phone], "555-0199");  // work before mobile
  const auto& b = f.cards[1];
  // Lines are counted as they stand in the file: the first card takes nine, its soft-broken ADR
  // counting as two.
  EXPECT_EQ(b.line, 10);
  EXPECT_EQ(b.fields[FieldId::company], "Smith, Jones & Co");
  EXPECT_EQ(b.fields[FieldId::name], "Ann Smith");
  // The card has no ADR; the city line comes from the second line of its LABEL.
  EXPECT_EQ(b.fields[FieldId::city_state_zip], "London SW1A 1AA");
  const auto& c = f.cards[2];
  EXPECT_EQ(c.fields[FieldId::name], "Zo\u00EB");
  EXPECT_EQ(c.fields[FieldId::street], "9 Rue");
  // The empty region leaves no gap, and the country is not carried over.
  EXPECT_EQ(c.fields[FieldId::city_state_zip], "Paris, 75001");
  EXPECT_EQ(c.fields[FieldId::phone], "+1-555-0123");
}

TEST(VcardRead, ACardThatNeverEnds) {
  VcardFile f = read_vcards("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\n", "UTF-8");
  EXPECT_TRUE(f.problem.unterminated);
  // The line named is that of the BEGIN left open, not the end of the file.
  EXPECT_EQ(f.problem.message, "line 4: a BEGIN:VCARD without its END:VCARD");
  // A byte order mark, a blank line and lower case may come before or in the BEGIN, but it must
  // start its line.
  EXPECT_TRUE(looks_like_vcard("\xEF\xBB\xBF\r\nbegin:vcard\r\n"));
  EXPECT_FALSE(looks_like_vcard("Name,BEGIN:VCARD\n"));
}

TEST(VcardRead, OurOwnCardsComeBack) {
  const FieldTexts records[] = {
      texts("A, B; C", "Jean-Luc \u00C9mile Picard", "1 Rue \\ Main", "Qu\u00E9bec, QC G1R 4P5", "418 555"),
      // 32 characters without the comma: ADR alone would give 33 back.
      texts("", "Ann", "1 Elm", "Twentynine Palms Height CA 92277", ""),
      texts("", "Ann", "", "Salem,  OR 97301", ""),
      texts("", "Ann", "1 Elm", "London SW1A 1AA", ""),
  };
  for (const FieldTexts& t : records) {
    std::string out;
    (void)append_vcard(out, t);
    VcardFile f = read_vcards(out, "UTF-8");
    ASSERT_EQ(f.cards.size(), 1u);
    // All five fields must match exactly, so the two blanks in "Salem,  OR 97301" and the missing
    // comma after "Height" have to survive the trip.
    EXPECT_EQ(f.cards[0].fields, t) << out;
  }
  // A label that says something else than ADR does not replace it.
  VcardFile f = read_vcards("BEGIN:VCARD\nFN:A\nADR:;;1 Elm;Salem;OR;97301;\nLABEL:1 Elm\\nPortland OR 97201\nEND:VCARD\n", "");
  EXPECT_EQ(f.cards.at(0).fields[FieldId::city_state_zip], "Salem, OR 97301");
}

}  // namespace
}  // namespace maillist

namespace maillist {
namespace {

TEST(VcardWrite, NamesSuffixesAndLastCommaFirst) {
  struct Case {
    const char* name;
    const char* family;
    const char* given;
    const char* suffix;
  };
  // The expected splits follow from taking the suffix off first. "Van Dyke, Dick Esq." loses
  // "Esq.", and the comma left then puts the family name first. In "Ray Doe, III" the comma goes
  // with the suffix, so the last word, "Doe", is the family name.
  const Case cases[] = {
      {"John Smith Jr.", "Smith", "John", "Jr."},
      {"MARY ANN LEE PH.D.", "LEE", "MARY ANN", "PH.D."},
      {"Ray Doe, III", "Doe", "Ray", "III"},
      {"Al Gore MD", "Gore", "Al", "MD"},
      {"Lee, Ann", "Lee", "Ann", ""},
      {"Van Dyke, Dick Esq.", "Van Dyke", "Dick", "Esq."},
      {"Jr.", "Jr.", "", ""},  // a suffix alone is the name
      {"Cher", "Cher", "", ""},
      {"Ivan IV", "Ivan", "", "IV"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    PersonName n = split_person_name(c.name);
    EXPECT_EQ(n.family, c.family) << c.name;
    EXPECT_EQ(n.given, c.given) << c.name;
    EXPECT_EQ(n.suffix, c.suffix) << c.name;
  }
  std::string out;
  (void)append_vcard(out, texts("", "Smith, John Jr.", "", "", ""), "urn:uuid:1");
  // The third argument becomes the UID line, right after VERSION. FN keeps the name as typed,
  // while N holds its parts.
  EXPECT_EQ(out, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:1\r\nFN:Smith\\, John Jr.\r\nN:Smith;John;;;Jr.\r\nEND:VCARD\r\n");
}

TEST(VcardRead, ACompanyAloneAndTheExtendedAddress) {
  const std::string file =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Acme Corp\r\nN:;;;;\r\nORG:Acme Corp\r\nEND:VCARD\r\n"
      // FN equal to ORG but a name in N: a person who works for a firm of his name.
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Joe Bloggs\r\nN:Bloggs;Joe;;;\r\nORG:Joe Bloggs\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nADR:;Suite 200;1 Elm St;Salem;OR;97301;\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo\r\nADR:;Building 7, Floor 3;1234 Long Avenue North;Salem;OR;97301;\r\n"
      "END:VCARD\r\n";
  VcardFile f = read_vcards(file, "UTF-8");
  ASSERT_EQ(f.cards.size(), 4u);
  // FN repeats ORG and N is empty, so the name stays blank rather than doubling the company.
  EXPECT_EQ(f.cards[0].fields, texts("Acme Corp", "", "", "", ""));
  EXPECT_EQ(f.cards[1].fields[FieldId::name], "Joe Bloggs");
  // The extended address goes after the street when both fit, here in 18 characters.
  EXPECT_EQ(f.cards[2].fields[FieldId::street], "1 Elm St Suite 200");
  EXPECT_EQ(f.cards[2].note, "");
  EXPECT_EQ(f.cards[3].fields[FieldId::street], "1234 Long Avenue North");
  // Joined, the two would take 22 + 1 + 19 = 42 characters. The extended address is dropped whole,
  // not cut short, and the note tells the user.
  EXPECT_EQ(f.cards[3].note,
            "Street: \"Building 7, Floor 3\" (the extended address) does not fit beside \"1234 Long Avenue North\" "
            "and was left out");
  // And a company alone comes back as it went out.
  std::string out;
  (void)append_vcard(out, texts("Acme Corp", "", "1 Elm St", "", ""));
  EXPECT_EQ(read_vcards(out, "UTF-8").cards.at(0).fields, texts("Acme Corp", "", "1 Elm St", "", ""));
}

// A line with no colon and 400,000 folds took a minute when each fold
// scanned the joined line again; a line that never ends is cut at 16 MiB.
TEST(VcardRead, HostileFoldsAndEndlessLinesEndSoon) {
  std::string folds = "BEGIN:VCARD\r\nX-NO-COLON";
  for (int i = 0; i < 400000; ++i) folds += "\r\n a";
  folds += "\r\nFN;ENCODING=QUOTED-PRINTABLE:A=";
  for (int i = 0; i < 100000; ++i) folds += "\r\nb=";
  // The last "b=" still asks for another line; the empty one satisfies it and ends the value
  // before END:VCARD.
  folds += "\r\n\r\nEND:VCARD\r\n";
  VcardFile f = read_vcards(folds, "UTF-8");
  ASSERT_FALSE(f.problem) << f.problem.message;
  ASSERT_EQ(f.cards.size(), 1u);
  EXPECT_EQ(f.cards[0].fields[FieldId::name], "A" + std::string(100000, 'b'));

  std::string endless = "BEGIN:VCARD\r\nFN:";
  endless.append(std::size_t{17} << 20, 'a');
  VcardFile g = read_vcards(endless, "UTF-8");
  EXPECT_EQ(g.problem.message, "line 2: a line longer than 16 MiB");
  // Fed in pieces, the line is cut as soon as it passes the limit.
  std::size_t cards = 0;
  auto reader = make_vcard_reader("UTF-8", [&](const TextRecord&) { ++cards; });
  bool fed = reader->feed("BEGIN:VCARD\nFN:");
  const std::string piece(1 << 20, 'a');
  // The bound of 64 pieces in the loop ends the test even if the reader never refuses.
  int pieces = 0;
  while (fed && pieces < 64) fed = reader->feed(piece), ++pieces;
  EXPECT_FALSE(fed);
  // After 15 pieces the line holds 15 MiB and 3 bytes; the 16th takes it 3 bytes past the limit.
  // The refused piece is counted as well.
  EXPECT_EQ(pieces, 16);  // "FN:" and 16 MiB
  EXPECT_EQ(reader->finish().message, "line 2: a line longer than 16 MiB");
}

}  // namespace
}  // namespace maillist
