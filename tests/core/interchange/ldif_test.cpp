// LDIF written (DNs escaped, base64 where a value needs it, repeated names
// told apart) and read (folds, base64, comments, the attributes taken).
#include "core/interchange/ldif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace maillist {
namespace {

// Reads a whole LDIF text in pieces. The default of 7 bytes cuts through names, folds and base64
// values, so the tests also check that the reader carries its state from one feed to the next.
// Unless the caller passes `problem`, a problem reported by finish fails the test.
std::vector<TextRecord> read_ldif(std::string_view text, std::size_t piece = 7, TextProblem* problem = nullptr) {
  std::vector<TextRecord> out;
  // The callback appends to `out` by reference, so `out` has to live until finish has returned.
  auto reader = make_ldif_reader("UTF-8", [&](const TextRecord& r) { out.push_back(r); });
  for (std::size_t i = 0; i < text.size(); i += piece) EXPECT_TRUE(reader->feed(text.substr(i, piece)));
  // Needed even when all the text is fed: the last entry may have no blank line after it, and its
  // end is then known only here.
  TextProblem p = reader->finish();
  if (problem) *problem = p;
  else EXPECT_FALSE(p) << p.message;
  return out;
}

TEST(LdifWrite, EntriesDnsAndBase64) {
  // One writer for the four entries, because it remembers the names already written: the second
  // entry gets its uid on account of the first.
  LdifWriter w;
  std::string out = LdifWriter::begin();
  EXPECT_TRUE(w.append(out, {"Acme, Inc.", "Ann Lee Jr.", "1 Elm St", "Salem, OR 97301", "555-0100"}, 1));
  EXPECT_TRUE(w.append(out, {"", "ann lee jr.", "", "", ""}, 7));
  // "London SW1A 1AA" is not split into city, state and zip, so the entry carries a postalAddress
  // in place of l, st and postalCode. The street needs base64 because it begins with a blank, the
  // company because of its letter beyond ASCII.
  EXPECT_FALSE(w.append(out, {"Z\u00FCrich AG", "", " 2 Oak", "London SW1A 1AA", ""}, 9));
  (void)w.append(out, {"", "", "3 Ash", "", ""}, 10);
  // The last argument of append becomes the uid, but just where the name is taken or there is
  // none: 7 and 10 appear here, 1 and 9 do not. "Jr." stays in cn and is left out of sn.
  EXPECT_EQ(out,
            "version: 1\r\n\r\n"
            "dn: cn=Ann Lee Jr.\r\n"
            "objectClass: top\r\nobjectClass: person\r\nobjectClass: organizationalPerson\r\n"
            "objectClass: inetOrgPerson\r\n"
            "cn: Ann Lee Jr.\r\nsn: Lee\r\ngivenName: Ann\r\no: Acme, Inc.\r\nstreet: 1 Elm St\r\n"
            "l: Salem\r\nst: OR\r\npostalCode: 97301\r\ntelephoneNumber: 555-0100\r\n\r\n"
            // A directory compares names without case: the second is told apart.
            "dn: cn=ann lee jr.+uid=7\r\n"
            "objectClass: top\r\nobjectClass: person\r\nobjectClass: organizationalPerson\r\n"
            "objectClass: inetOrgPerson\r\n"
            "cn: ann lee jr.\r\nsn: lee\r\ngivenName: ann\r\nuid: 7\r\n\r\n"
            "dn:: " "Y249WsO8cmljaCBBRw==\r\n"
            "objectClass: top\r\nobjectClass: person\r\nobjectClass: organizationalPerson\r\n"
            "objectClass: inetOrgPerson\r\n"
            "cn:: WsO8cmljaCBBRw==\r\nsn:: WsO8cmljaCBBRw==\r\no:: WsO8cmljaCBBRw==\r\nstreet:: IDIgT2Fr\r\n"
            "postalAddress:: IDIgT2FrJExvbmRvbiBTVzFBIDFBQQ==\r\n\r\n"
            // Without a Name or a Company, cn and sn are the first field there is.
            "dn: uid=10\r\n"
            "objectClass: top\r\nobjectClass: person\r\nobjectClass: organizationalPerson\r\n"
            "objectClass: inetOrgPerson\r\n"
            "cn: 3 Ash\r\nsn: 3 Ash\r\nuid: 10\r\nstreet: 3 Ash\r\n\r\n");
  // Five empty texts are no entry.
  std::string none;
  EXPECT_TRUE(w.append(none, {"", "", "", "", ""}, 11));
  EXPECT_EQ(none, "");
  // A number sign is escaped at the start of a value and a blank at its start or end; the blanks
  // inside stay as they are.
  EXPECT_EQ(escape_rdn_value("#1, \"A+B\" <x>; a\\b=c "), "\\#1\\, \\\"A\\+B\\\" \\<x\\>\\; a\\\\b\\=c\\ ");
  EXPECT_EQ(escape_rdn_value(" lead"), "\\ lead");
}

TEST(LdifWrite, NamesThatADirectoryTakesForOneAreToldApart) {
  // A directory compares cn ignoring case and extra blanks: the second name
  // of each pair must get a uid of its own exactly when it is the same.
  struct Case {
    const char* first;
    const char* second;
    // Whether the second name must be told apart from the first. Case, extra blanks and sharp s
    // against SS make no difference, but an accent does: "Müller" and "Muller" are two names.
    bool same;
  } cases[] = {
      {"Hans M\u00FCller", "HANS M\u00DCLLER", true},
      {"\u00C7a \u00C9t\u00C9 \u00C4\u00C5\u00C6\u00D6\u00D1", "\u00E7a \u00E9t\u00E9 \u00E4\u00E5\u00E6\u00F6\u00F1",
       true},
      {"\u03A3\u03A6 Club", "\u03C3\u03C6 club", true},
      {"Ann  Lee", "ann lee", true},
      {"Stra\u00DFe GmbH", "STRASSE GMBH", true},
      {"Hans M\u00FCller", "Hans Muller", false},
      {"Ann Lee", "Ann Leer", false},
  };
  for (const Case& c : cases) {
    // A new writer for each pair, so that names of earlier pairs cannot cause a uid.
    LdifWriter w;
    std::string out;
    (void)w.append(out, {"", c.first, "", "", ""}, 1);
    (void)w.append(out, {"", c.second, "", "", ""}, 2);
    // (The DN of a name beyond ASCII is base64: the uid attribute tells.)
    EXPECT_EQ(out.find("uid: 2\r\n") != std::string::npos, c.same) << c.first << " / " << c.second;
    // The first entry has nothing to clash with, so it keeps its plain DN in each case.
    EXPECT_EQ(out.find("uid: 1\r\n"), std::string::npos) << c.first;
  }
}

TEST(LdifWrite, ANamesBytesHashAsItsText) {
  // The export hashes a record's code page 437 bytes, the writer UTF-8 text.
  EXPECT_EQ(directory_name_hash_cp437("HANS M\x9ALLER"), directory_name_hash("hans m\u00FCller"));
  // The length is given because the text holds a NUL, which would otherwise end it; the hash takes
  // that NUL for a blank. The literal is split after \xE1 because the "e" would be read as another
  // hex digit.
  EXPECT_EQ(directory_name_hash_cp437(std::string_view("Stra\xE1" "e\0 \xE4\xE8", 10)), directory_name_hash("STRASSE \u03C3\u03C6"));
  // \xFF is the no-break space of code page 437. It counts as a blank: runs shrink to one, and
  // those at the ends are dropped.
  EXPECT_EQ(directory_name_hash_cp437("\xFF Ann\xFF\xFFLee "), directory_name_hash("ann lee"));
  EXPECT_NE(directory_name_hash_cp437("Ann Lee"), directory_name_hash("Ann Leer"));
}

TEST(LdifRead, FoldsBase64CommentsAndTheAttributesTaken) {
  const std::string file =
      "\xEF\xBB\xBFversion: 1\n"
      "# a comment\n"
      "dn: cn=Ann Lee,mail=ann@example.com\n"
      "objectclass: inetOrgPerson\n"
      "cn: Ann \n Lee\n"
      "O: Acme\n"
      "street:: MSBFbG0gU3Q=\n"
      "l: Salem\nst: OR\npostalCode: 97301\nc: US\n"
      "telephoneNumber: 555-0100\ntelephoneNumber: 555-0199\n"
      "\n"
      "dn: cn=Bo\r\n"
      "givenName: Bo\r\nsn;lang-en: Hart\r\n"
      "postalAddress: 2 Oak Ave $ Suite 5$Portland, OR 97201\r\n"
      "\r\n"
      "dn:: Y249WsO8cmljaA==\n"
      "cn:: WsO8cmljaA==\n"
      "street:: !!!\n";
  auto r = read_ldif(file);
  ASSERT_EQ(r.size(), 3u);
  // An entry is named by the line of its dn, here after the version line and the comment.
  EXPECT_EQ(r[0].line, 3);
  // A fold loses the line end and one blank, so "Ann " and "Lee" join with a single blank between
  // them. Of two telephoneNumber values the first is taken, and "O" is matched without regard to
  // case.
  EXPECT_EQ(r[0].fields, (FieldTexts{"Acme", "Ann Lee", "1 Elm St", "Salem, OR 97301", "555-0100"}));
  // Without a cn the Name is made from givenName and sn, whose ";lang-en" option is ignored. Of
  // the postalAddress the first line gives the Street and the last one City State Zip.
  EXPECT_EQ(r[1].fields, (FieldTexts{"", "Bo Hart", "2 Oak Ave", "Portland, OR 97201", ""}));
  EXPECT_EQ(r[2].fields[FieldId::name], "Z\u00FCrich");
  // A value that cannot be decoded marks its own entry: the Name is still read, and the file as a
  // whole has no problem.
  EXPECT_EQ(r[2].error, "street on line 23 is not base64");
  // Every piece size gives the same entries.
  for (std::size_t piece : {1u, 2u, 64u, 4096u}) {
    auto again = read_ldif(file, piece);
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].fields, r[i].fields) << piece;
  }
  EXPECT_TRUE(looks_like_ldif("# exported\n\ndn: cn=x\n"));
  EXPECT_TRUE(looks_like_ldif("version: 1\n"));
  // "dn:" has to begin a line; inside a CSV header it does not count.
  EXPECT_FALSE(looks_like_ldif("Name,dn:\n"));
}

// Thunderbird's address book as it writes LDIF.
TEST(LdifRead, ThunderbirdsWorkAndHomeAddresses) {
  const std::string file =
      "dn: cn=Ann Lee,mail=ann@example.com\r\n"
      "objectclass: top\r\nobjectclass: person\r\nobjectclass: organizationalPerson\r\n"
      "objectclass: inetOrgPerson\r\nobjectclass: mozillaAbPersonAlpha\r\n"
      "givenName: Ann\r\nsn: Lee\r\ncn: Ann Lee\r\nmail: ann@example.com\r\n"
      "modifytimestamp: 0\r\nmozillaHomeStreet: 9 Home Rd\r\nmozillaHomeLocalityName: Salem\r\n"
      "mozillaHomeState: OR\r\nmozillaHomePostalCode: 97301\r\nhomePhone: 555-0111\r\nmobile: 555-0122\r\n"
      "\r\n"
      "dn: cn=Bo Hart,mail=\r\n"
      "cn: Bo Hart\r\no: Acme\r\nstreet: 1 Work Way\r\nmozillaWorkStreet2: Suite 5\r\nl: Portland\r\n"
      "st: OR\r\npostalCode: 97201\r\nmozillaHomeStreet: 9 Home Rd\r\nmobile: 555-0133\r\n"
      "\r\n"
      "dn: cn=Cy\r\ncn: Cy\r\nstreet: 1234 Long Avenue North West Side\r\nmozillaWorkStreet2: Building 7\r\n\r\n";
  auto r = read_ldif(file);
  ASSERT_EQ(r.size(), 3u);
  // With no work address the home one is used, and homePhone is preferred to mobile.
  EXPECT_EQ(r[0].fields, (FieldTexts{"", "Ann Lee", "9 Home Rd", "Salem, OR 97301", "555-0111"}));
  // The work address wins when both are there, and its second line joins the Street because the
  // two fit together.
  EXPECT_EQ(r[1].fields, (FieldTexts{"Acme", "Bo Hart", "1 Work Way Suite 5", "Portland, OR 97201", "555-0133"}));
  EXPECT_EQ(r[2].fields[FieldId::street], "1234 Long Avenue North West Side");
  // The first line has 32 characters and " Building 7" would add 11, more than the 34 a Street
  // holds. The entry is kept and the loss goes into `note`, not `error`.
  EXPECT_EQ(r[2].note,
            "Street: \"Building 7\" (the second line) does not fit beside \"1234 Long Avenue North West Side\" and "
            "was left out");
}

TEST(LdifRead, OurOwnEntriesComeBack) {
  LdifWriter w;
  std::string out = LdifWriter::begin();
  // Each record tests something that is written in one form and read back in another: "$" and "\"
  // in a Street that shares its entry with other address parts, a company written as cn as well
  // that must not return as the Name, and a repeated name whose added uid must leave no trace.
  const std::vector<FieldTexts> records = {
      {"A, B; C", "Jean-Luc \u00C9mile Picard", "1 Rue $ Main \\", "Qu\u00E9bec, QC G1R 4P5", "418 555"},
      {"Firm", "", "", "London SW1A 1AA", ""},
      {"", "Jean-Luc \u00C9mile Picard", "", "", ""},
  };
  for (std::size_t i = 0; i < records.size(); ++i) (void)w.append(out, records[i], i + 1);
  auto r = read_ldif(out);
  ASSERT_EQ(r.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(r[i].fields, records[i]);
}

}  // namespace
}  // namespace maillist
