// The column table against the headers exporters really write, the choice
// of address and phone, the phones and countries as they come, and the
// report of where each field came from and what was not used.
#include "core/interchange/column_mapping.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/interchange/csv.h"

namespace maillist {
namespace {

// Starts with one empty cell and opens another at each delimiter, so n delimiters give n + 1
// cells: "a,,b" gives "a", "" and "b", and an empty line gives one empty cell. Quotes have no
// meaning here, so a comma in a test row ends a cell; values that need a comma cannot be written
// in these tables.
std::vector<std::string> split(const std::string& line, char delimiter = ',') {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == delimiter) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// What map_rows hands back. rows and left_out grow together, one entry for each data row, while
// sources and unused describe the whole run once.
struct Mapped {
  // The five texts stand in the order Company, Name, Street, City State Zip, Phone; the expected
  // Texts below rely on that order.
  std::vector<std::array<std::string, 5>> rows;
  std::vector<std::string> sources;
  std::string unused;
  // The street line that did not fit in that row, or -1 when none was left out.
  std::vector<int> left_out;
};

// Runs the import's steps in order: map the header once, turn each row into its five texts while
// counting the cells that feed nothing, then describe the sources and the unused columns. The
// choices name columns that are set by hand and may be empty.
Mapped map_rows(const std::string& header, const std::vector<std::string>& rows, const Countries* countries = nullptr,
                const std::vector<ColumnChoice>& choices = {}) {
  const std::vector<std::string> names = split(header);
  // These views borrow their characters from names, which therefore has to stay alive and
  // unchanged as long as they are used.
  const std::vector<std::string_view> views(names.begin(), names.end());
  ColumnMapResult r = map_columns(views, choices);
  EXPECT_TRUE(r.map) << r.error;
  Mapped out;
  // EXPECT_TRUE records a failure but carries on, and ASSERT cannot be used in a function that
  // returns a value. Without this return the next line would dereference an empty result. The
  // caller then gets a Mapped with no rows.
  if (!r.map) return out;
  // The map keeps a pointer and not a list of its own, so the caller's countries must live through
  // this call. A null pointer means no country list: a foreign country then goes into the line in
  // capitals as it was spelled, so "Germany" gives GERMANY but "FR" stays FR.
  r.map->home.countries = countries;
  // Declared outside the loop because the counts add up over the rows; inside it, the report could
  // speak of the last row only.
  std::vector<std::uint32_t> counts;
  for (const std::string& row : rows) {
    std::vector<std::string> cells = split(row);
    // From here to the end of the loop this name hides the header's views and means the cells of
    // the current row.
    std::vector<std::string_view> views(cells.begin(), cells.end());
    FieldTexts joined;
    FieldViews texts;
    RowNotes notes;
    row_texts(*r.map, views, false, joined, texts, &notes);
    count_unused(*r.map, views, counts);
    std::array<std::string, 5> got;
    // The texts are copied into strings that own their characters, because cells, joined and texts
    // all end with this turn of the loop while out lives on.
    for (std::size_t i = 0; i < 5; ++i) got[i] = std::string(texts[i]);
    out.rows.push_back(got);
    out.left_out.push_back(notes.street_line_left_out);
  }
  out.sources = describe_sources(*r.map);
  out.unused = describe_unused(*r.map, counts);
  return out;
}

using Texts = std::array<std::string, 5>;

// Runs whole exports through map_rows and checks the texts, the sources and the unused columns
// together. In the Thunderbird row Display Name is empty, so the name is "Ann" + "Lee"; the Work
// address holds data and wins over Home; Work Phone is empty, so Home Phone gives 555-0102. The
// Home address is passed over but not reported, since its columns are mapped. A field fed by a
// column of its own name, such as Yahoo's Company, gets no line in sources.
TEST(ColumnMapping, ExportersHeaders) {
  struct Case {
    const char* what;
    std::string header;
    std::string row;
    Texts texts;
    std::vector<std::string> sources;
    std::string unused;
  } cases[] = {
      {"Thunderbird",
       "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Screen Name,Work Phone,Home Phone,"
       "Fax Number,Pager Number,Mobile Number,Home Address,Home Address 2,Home City,Home State,Home ZipCode,"
       "Home Country,Work Address,Work Address 2,Work City,Work State,Work ZipCode,Work Country,Job Title,"
       "Department,Organization,Web Page 1,Web Page 2,Birth Year,Birth Month,Birth Day,Custom 1,Custom 2,"
       "Custom 3,Custom 4,Notes",
       "Ann,Lee,,,ann@example.com,,,,555-0102,,,,1 Home Rd,Apt 2,Elko,NV,89801,,9 Work St,Suite 4,Reno,NV,89501,"
       ",CEO,,Acme,,,,,,,,,,",
       {"Acme", "Ann Lee", "9 Work St Suite 4", "Reno, NV 89501", "555-0102"},
       {"Company: Organization", "Name: Display Name, else First Name + Last Name",
        "Street: Work Address + Work Address 2, else Home Address + Home Address 2",
        "City State Zip: Work City + Work State + Work ZipCode + Work Country, else Home City + Home State + "
        "Home ZipCode + Home Country",
        "Phone: Work Phone, else Home Phone, else Mobile Number"},
       "not used: Primary Email (1 row), Job Title (1 row)"},
      {"Yahoo",
       "First,Middle,Last,Nickname,Email,Category,Distribution Lists,Messenger ID,Home,Work,Pager,Fax,Mobile,Other,"
       "Yahoo! Phone,Primary,Alternate Email 1,Alternate Email 2,Personal Website,Business Website,Title,Company,"
       "Work Address,Work City,Work State,Work ZIP,Work Country,Home Address,Home City,Home State,Home ZIP,"
       "Home Country,Birthday,Anniversary,Custom 1,Custom 2,Custom 3,Custom 4,Comments",
       "Bo,J,Ng,,,,,,555-0200,,,,555-0201,,,,,,,,,Ng Ltd,,,,,,7 Home Ln,Austin,TX,73301,,,,,,,,",
       {"Ng Ltd", "Bo J Ng", "7 Home Ln", "Austin, TX 73301", "555-0200"},
       {"Name: First + Middle + Last", "Street: Work Address, else Home Address",
        "City State Zip: Work City + Work State + Work ZIP + Work Country, else Home City + Home State + Home ZIP + "
        "Home Country",
        "Phone: Work, else Home, else Mobile, else Primary, else Other"},
       ""},
      {"a spreadsheet typed by hand",
       "Business Name,Contact Name,Address Line 1,Address Line 2,Town,County,State/Province,ZIP/Postal Code,"
       "Phone Number",
       "Cy's Cafe,Cy Park,5 Main St,,Salem,Marion,OR,97301,555-0300",
       {"Cy's Cafe", "Cy Park", "5 Main St", "Salem, OR 97301", "555-0300"},
       {"Company: Business Name", "Name: Contact Name", "Street: Address Line 1 + Address Line 2",
        "City State Zip: Town + State/Province + ZIP/Postal Code", "Phone: Phone Number"},
       "not used: County (1 row)"},
      {"Outlook's Other address when the others are empty",
       "First Name,Last Name,Company,Business Street,Business City,Home Street,Other Street,Other Street 2,"
       "Other City,Other State,Other Postal Code,Other Country/Region,Other Phone",
       "Di,Roe,,,,,1 Far Rd,Unit 9,Elko,NV,89801,United States,555-0400",
       {"", "Di Roe", "1 Far Rd Unit 9", "Elko, NV 89801", "555-0400"},
       {"Name: First Name + Last Name",
        "Street: Business Street, else Home Street, else Other Street + Other Street 2",
        "City State Zip: Business City, else Other City + Other State + Other Postal Code + Other Country/Region",
        "Phone: Other Phone"},
       ""},
      {"Google: Address 2 when Address 1 is empty",
       "Name,Organization 1 - Name,Address 1 - Street,Address 1 - City,Address 2 - Street,Address 2 - City,"
       "Address 2 - Postal Code,Phone 1 - Value",
       "Ed Brown,,,,4 Bay St,Boston,02110,+1 617-555-0101 ::: +1 617-555-0199",
       {"", "Ed Brown", "4 Bay St", "Boston, 02110", "617-555-0101"},
       {"Company: Organization 1 - Name", "Street: Address 1 - Street, else Address 2 - Street",
        "City State Zip: Address 1 - City, else Address 2 - City + Address 2 - Postal Code",
        "Phone: Phone 1 - Value"},
       ""},
  };
  const Countries countries = Countries::installed();
  // The list is read from the machine the test runs on. Without the package the test is skipped,
  // so that a missing package does not look like a broken mapping.
  if (countries.empty()) GTEST_SKIP() << "the iso-codes package is not installed";
  for (const Case& c : cases) {
    Mapped got = map_rows(c.header, {c.row}, &countries);
    // Stops the test before rows[0] is read, since map_rows returns no rows when the header could
    // not be mapped.
    ASSERT_EQ(got.rows.size(), 1u) << c.what;
    EXPECT_EQ(got.rows[0], c.texts) << c.what;
    EXPECT_EQ(got.sources, c.sources) << c.what;
    EXPECT_EQ(got.unused, c.unused) << c.what;
  }
}

// The Street holds 34 characters, and the blank between the lines counts: 20 + 1 + 13 = 34 is
// joined, 20 + 1 + 14 = 35 is not. The second line is then dropped whole, not cut to fit, and the
// row notes it.
TEST(ColumnMapping, SecondStreetLineOnlyWhenBothFit) {
  const std::string line1(20, 'a'), fits(13, 'b'), too_long(14, 'c');
  Mapped got = map_rows("Address Line 1,Address Line 2", {line1 + "," + fits, line1 + "," + too_long});
  EXPECT_EQ(got.rows[0][2], line1 + " " + fits);
  EXPECT_EQ(got.left_out[0], -1);
  EXPECT_EQ(got.rows[1][2], line1);
  EXPECT_EQ(got.left_out[1], 1);
}

// The Street's 34 characters are characters of UTF-8 text, and bytes of
// code page 437 text: the same line fits the one and not the other.
TEST(ColumnMapping, StreetLinesCountCharactersAsTheTextIsWritten) {
  // Thirteen times e acute, which takes two bytes in UTF-8: 13 characters but 26 bytes. After
  // line1 and a blank that makes 34 characters and fits, or 47 bytes and does not.
  std::string e_acute_13;
  for (int i = 0; i < 13; ++i) e_acute_13 += "\xC3\xA9";
  const std::string line1(20, 'a');
  // An empty joined means the line does not fit. With an empty street no blank is put in front, so
  // the line may use all 34 characters. The byte \x82 is e acute in code page 437, one byte for
  // one character, so 13 of them fit behind line1 and 14 do not.
  struct Case {
    std::string street, line;
    bool utf8;
    std::optional<std::string> joined;
  } cases[] = {
      {"", std::string(34, 'b'), true, std::string(34, 'b')},
      {"", std::string(35, 'b'), true, std::nullopt},
      {line1, e_acute_13, true, line1 + " " + e_acute_13},
      {line1, e_acute_13, false, std::nullopt},
      {line1, std::string(13, '\x82'), false, line1 + " " + std::string(13, '\x82')},
      {line1, std::string(14, '\x82'), false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(street_with_line(c.street, c.line, c.utf8), c.joined) << c.street << " + " << c.line << " utf8 " << c.utf8;
  // The cut is a byte position that never splits a character here. The text is one byte for n, two
  // for e acute and one for z: a limit of 2 falls inside the accented letter and goes back to 1, a
  // limit of 3 ends just behind it and stays. A first character that does not fit leaves 0.
  EXPECT_EQ(utf8_cut("n\xC3\xA9z", 2), 1u);
  EXPECT_EQ(utf8_cut("n\xC3\xA9z", 3), 3u);
  EXPECT_EQ(utf8_cut("\xC3\xA9", 1), 0u);
}

// A column chosen for one field is taken away from the field it would feed otherwise, so that one
// value does not appear twice on a label.
TEST(ColumnMapping, ChosenColumnsFeedOneFieldOnly) {
  // Choices count columns from 1 and the map counts them from 0, so "1" becomes index 0 below.
  // Company is then left with -1, no column, and the street stays at index 2.
  ColumnChoice name{FieldId::name, "1"};
  ColumnMapResult r = map_columns_by_number({name});
  ASSERT_TRUE(r.map);
  EXPECT_EQ(r.map->name, 0);
  EXPECT_EQ(r.map->company, -1);
  EXPECT_EQ(r.map->addresses.at(0).street, 2);

  // The same rule with a named header: Name is chosen for Company, so the Name field stays empty
  // although a column bears its name. Firm feeds nothing and is reported.
  Mapped got = map_rows("Name,Firm", {"Ann,Acme"}, nullptr, {ColumnChoice{FieldId::company, "Name"}});
  EXPECT_EQ(got.rows[0], (Texts{"Ann", "", "", "", ""}));
  EXPECT_EQ(got.unused, "not used: Firm (1 row)");
}

// Rows are counted from 0. The LinkedIn file opens with three rows of notes, so its header is row
// 3, the first with two known names or more.
TEST(ColumnMapping, TheHeaderIsTheFirstOfTenRowsWithTwoKnownNames) {
  const std::vector<std::vector<std::string>> linkedin = {
      {"Notes:"},
      {"When exporting your connection data, you may notice that some of the email addresses are missing."},
      {""},
      {"First Name", "Last Name", "URL", "Email Address", "Company", "Position", "Connected On"},
      {"Ann", "Lee", "https://example.com/in/ann", "", "Acme", "CEO", "01 Jan 2024"}};
  EXPECT_EQ(find_header_row(linkedin, {}), 3u);
  const std::vector<std::vector<std::string>> one = {{"Title"}, {"Name", "Remark"}, {"Ann", "x"}};
  // No row here has two known names; row 1, which has Name, is taken rather than row 0.
  EXPECT_EQ(find_header_row(one, {}), 1u);
  EXPECT_EQ(find_header_row(one, {ColumnChoice{FieldId::company, "Remark"}}), 1u);
  const std::vector<std::vector<std::string>> none = {{"a", "b"}, {"c", "d"}};
  // With no known name anywhere the first row is the answer, so the caller gets a valid row number
  // and has to judge by other means whether it is a header.
  EXPECT_EQ(find_header_row(none, {}), 0u);
}

// A leading +1 goes when ten digits follow it; "+1-555-0101" has seven and stays whole. A 1
// without the plus goes only when the row is known to be North American, since elsewhere it may
// belong to the number. "tel:" in either case and what follows ";" are removed, and of several
// numbers joined by ":::" the first is kept. Other text comes back unchanged, even its leading
// blank.
TEST(ColumnMapping, PhonesAsExported) {
  struct Case {
    const char* text;
    bool north_american;
    const char* phone;
  } cases[] = {
      {"+1 212-555-0101", false, "212-555-0101"},
      {"+1 (415) 555-0134", false, "(415) 555-0134"},
      {"tel:+1-555-555-0100", false, "555-555-0100"},
      {"TEL:+1-555-555-0100;ext=12", false, "555-555-0100"},
      {"+1 212-555-0101 ::: +1 212-555-0199", false, "212-555-0101"},
      {"1 212 555 0101", true, "212 555 0101"},
      {"1 212 555 0101", false, "1 212 555 0101"},
      {"+44 20 7946 0958", false, "+44 20 7946 0958"},
      {"+1-555-0101", false, "+1-555-0101"},
      {" 555-0100", true, " 555-0100"},
  };
  for (const Case& c : cases) EXPECT_EQ(exported_phone(c.text, c.north_american), c.phone) << c.text;
}

// find takes two-letter and three-letter codes and names, and overlooks case, dots and doubled
// blanks. An unknown name gives null, so the tests check the pointer before they read through it.
TEST(Countries, NamesCodesAndVariantsFromIsoCodes) {
  Countries countries = Countries::installed();
  if (countries.empty()) GTEST_SKIP() << "the iso-codes package is not installed";
  for (const char* us : {"US", "usa", "U.S.A.", "United States", "United States of America", "united  states"}) {
    const Country* c = countries.find(us);
    ASSERT_NE(c, nullptr) << us;
    EXPECT_EQ(c->alpha2, "US") << us;
  }
  // UK is not the ISO code of the country, which is GB, but people write it, so it has to be found
  // as well.
  ASSERT_NE(countries.find("UK"), nullptr);
  EXPECT_EQ(countries.find("UK")->alpha2, "GB");
  EXPECT_EQ(countries.find("Narnia"), nullptr);

  // The suffix is what an address line ends in: the country in capitals, or nothing when it is
  // empty or the same as home. Both sides are looked up before they are compared, so "Deutschland"
  // equals home "DE". An unknown country is kept as written, in capitals, so that no data is lost;
  // the code BO becomes the short name BOLIVIA.
  struct Case {
    const char* country;
    const char* home;
    const char* suffix;
  } cases[] = {
      {"Canada", "US", "CANADA"},   {"CA", "US", "CANADA"},   {"usa", "US", ""},
      {"", "US", ""},               {"Narnia", "US", "NARNIA"}, {"BO", "US", "BOLIVIA"},
      {"United States", "DE", "UNITED STATES"}, {"Deutschland", "DE", ""},
      {"Germany", "Deutschland", ""}, {"Åland Islands", "US", "ÅLAND ISLANDS"},
  };
  for (const Case& c : cases) EXPECT_EQ(country_suffix(c.country, c.home, countries), c.suffix) << c.country;

  // The reverse of country_suffix: a country is taken off the end of a line only in the capitals
  // that function writes, so "Canada" at the end of the last line below stays. A name of two words
  // comes off whole.
  auto split = split_trailing_country("Toronto, ON M5V 2T6 CANADA", countries);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->line, "Toronto, ON M5V 2T6");
  EXPECT_EQ(split->country, "CANADA");
  split = split_trailing_country("London SW1A 1AA UNITED KINGDOM", countries);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->country, "UNITED KINGDOM");
  // The first two lines end in a ZIP code; their state letters are not at the end and are not
  // taken for a country.
  for (const char* line : {"Salem, OR 97301", "Athens, GA 30601", "Toronto, ON M5V 2T6 Canada"})
    EXPECT_FALSE(split_trailing_country(line, countries)) << line;
  // Canada shares the country code 1 with the United States. This answer decides whether a leading
  // 1 without a plus may be dropped from a phone.
  EXPECT_TRUE(in_north_american_plan("CA"));
  EXPECT_FALSE(in_north_american_plan("GB"));
}

// The country of a row steers two fields. Canada is added to the line, and its phone loses the 1
// because Canada is in the same numbering plan. The UK row gets its country too, but its 1 stays.
// USA is home here, so nothing is added, and the +1 goes.
TEST(Countries, AForeignRowEndsInItsCountryAndItsPhoneKeepsItsCode) {
  Countries countries = Countries::installed();
  if (countries.empty()) GTEST_SKIP() << "the iso-codes package is not installed";
  Mapped got = map_rows("Name,City,State,Zip,Country,Phone",
                        {"Ann,Toronto,ON,M5V 2T6,Canada,1 416 555 0101", "Bo,London,,SW1A 1AA,UK,1 416 555 0101",
                         "Cy,Salem,OR,97301,USA,+1 503 555 0101"},
                        &countries);
  EXPECT_EQ(got.rows[0][3], "Toronto, ON M5V 2T6 CANADA");
  EXPECT_EQ(got.rows[0][4], "416 555 0101");
  EXPECT_EQ(got.rows[1][3], "London, SW1A 1AA UNITED KINGDOM");
  EXPECT_EQ(got.rows[1][4], "1 416 555 0101");
  EXPECT_EQ(got.rows[2][3], "Salem, OR 97301");
  EXPECT_EQ(got.rows[2][4], "503 555 0101");
}

// One bad entry refuses the whole file, so a half-read list is never used. An entry with a
// common_name goes by that name, as "Bolivia" shows, but is still found by its formal name.
TEST(Countries, TheDataFileIsReadOrRefusedWhole) {
  auto good = Countries::from_json(R"({"3166-1": [{"alpha_2": "CA", "alpha_3": "CAN", "name": "Canada"},
      {"alpha_2": "BO", "alpha_3": "BOL", "common_name": "Bolivia", "name": "Bolivia, Plurinational State of"}]})");
  ASSERT_TRUE(good);
  ASSERT_NE(good->find("bolivia, plurinational state of"), nullptr);
  EXPECT_EQ(good->find("BOL")->name, "Bolivia");
  for (const char* bad : {"", "{", R"({"3166-1": [{"alpha_2": 1}]})", R"({"3166-1": [{"name": "x"}]})",
                          R"({"3166-1": []} trailing)", R"({"3166-1": [{"alpha_2": "C\u00"}]})"})
    EXPECT_FALSE(Countries::from_json(bad)) << bad;
}

}  // namespace
}  // namespace maillist

namespace maillist {
namespace {

// The headers exporters write, each with the part it must feed, written
// from the exporters' own lists and not from the table: a name the table
// gives the wrong part ("Postcode" as a Street) or lacks fails here.
TEST(ColumnMapping, HeadersFeedThePartTheirExporterMeans) {
  // P::ignored and an empty part are different answers: an ignored header is in the table and
  // feeds no field, such as County, while an empty part means that known_column returns null.
  struct Alias {
    const char* header;
    std::optional<ColumnPart> part;  // nothing: no known column
  };
  using P = ColumnPart;
  const Alias aliases[] = {
      // Google Contacts
      {"Organization 1 - Name", P::company}, {"Given Name", P::first_name}, {"Family Name", P::last_name},
      {"Additional Name", P::middle_name}, {"Address 1 - Street", P::street}, {"Address 1 - City", P::city},
      {"Address 1 - Region", P::state}, {"Address 1 - Postal Code", P::postal_code},
      {"Address 1 - Country", P::country}, {"Address 2 - Extended Address", P::street2},
      {"Phone 1 - Value", P::phone}, {"E-mail 1 - Value", std::nullopt},
      // Outlook and Outlook.com
      {"Company", P::company}, {"Business Street", P::street}, {"Business Street 2", P::street2},
      {"Business Street 3", P::street3}, {"Business City", P::city}, {"Business State", P::state},
      {"Business Postal Code", P::postal_code}, {"Business Country/Region", P::country},
      {"Home Postal Code", P::postal_code}, {"Other Postal Code", P::postal_code}, {"Mobile Phone", P::phone},
      {"Business Phone", P::phone}, {"E-mail Address", std::nullopt},
      // Thunderbird and Yahoo
      {"Display Name", P::full_name}, {"Work Address", P::street}, {"Work Address 2", P::street2},
      {"Work ZipCode", P::postal_code}, {"Home ZipCode", P::postal_code}, {"Work Zip", P::postal_code},
      {"Mobile Number", P::phone}, {"Organization", P::company},
      // Zoho CRM
      {"Account Name", P::company}, {"Mailing Street", P::street}, {"Mailing City", P::city},
      {"Mailing State", P::state}, {"Mailing Zip", P::postal_code}, {"Mailing Country", P::country},
      {"Other Street", P::street}, {"Other City", P::city}, {"Other State", P::state}, {"Other Zip", P::postal_code},
      {"Other Country", P::country},
      // Mailchimp: its CC is guessed from the IP address, as its REGION
      {"Address", P::street}, {"Phone Number", P::phone}, {"CC", P::ignored}, {"MEMBER_RATING", std::nullopt},
      // Spreadsheets, here and in Europe
      {"Postcode", P::postal_code}, {"Post Code", P::postal_code}, {"ZIP", P::postal_code},
      {"Zip/Postal Code", P::postal_code}, {"State/Province", P::state}, {"Province", P::state},
      {"Town", P::city}, {"County", P::ignored}, {"Surname", P::last_name}, {"Telephone", P::phone},
      {"Address Line 1", P::street}, {"Address Line 2", P::street2}, {"Country/Region", P::country},
  };
  for (const Alias& a : aliases) {
    const KnownColumn* k = known_column(a.header);
    if (!a.part) {
      EXPECT_EQ(k, nullptr) << a.header;
      continue;
    }
    // Ends the test at a header the table lacks, before k is read through on the next line.
    ASSERT_NE(k, nullptr) << a.header;
    EXPECT_EQ(k->part, *a.part) << a.header;
  }
}

TEST(ColumnMapping, TheLineIsBuiltFromColumnsMappedByParts) {
  // Dereferences the parsed choice without a check, so the texts passed to it must have the form
  // "Part=Column".
  auto choice = [](const char* text) { return *parse_column_choice(text); };
  // Columns chosen by part win over the header's own City State Zip column, whose "ignored" must
  // not show up. Ort, Bundesland, PLZ and Land give "Berlin, BE 10115 GERMANY": city, state,
  // postal code, country, although State was chosen last. The sources list the columns in that
  // same order.
  Mapped got = map_rows("Name,Ort,PLZ,Land,Bundesland,City State Zip", {"Ann,Berlin,10115,Germany,BE,ignored"}, nullptr,
                        {choice("City=Ort"), choice("zip=PLZ"), choice("Country=Land"), choice("State=Bundesland")});
  EXPECT_EQ(got.rows.at(0), (Texts{"", "Ann", "", "Berlin, BE 10115 GERMANY", ""}));
  EXPECT_EQ(got.sources, std::vector<std::string>{"City State Zip: Ort + Bundesland + PLZ + Land"});
  // A country beside the whole line; the parts whatever order they come in.
  got = map_rows("Name,Zeile,Land", {"Bo,Wien 1010,Austria"}, nullptr,
                 {choice("Country=Land"), choice("City State Zip=Zeile")});
  // Country was chosen before the line, yet it is written at the end. The line itself is passed on
  // as it came, with no comma put in.
  EXPECT_EQ(got.rows.at(0)[3], "Wien 1010 AUSTRIA");

  // named is the part that two choices claim, or empty when they can stand together. City State
  // Zip already covers Zip, so the two clash, but it does not cover Country. "Postal Code" and
  // "zip" are one part, reported as Zip, and case does not matter.
  struct Twice {
    std::vector<const char*> maps;
    std::optional<std::string> named;
  };
  const Twice twice[] = {
      {{"City=A", "City=B"}, "City"},
      {{"City State Zip=A", "Zip=B"}, "Zip"},
      {{"Postal Code=A", "zip=B"}, "Zip"},
      {{"Company=A", "Name=B", "company=C"}, "Company"},
      {{"City State Zip=A", "Country=B"}, std::nullopt},
      {{"City=A", "State=B", "Zip=C", "Country=D"}, std::nullopt},
  };
  for (const Twice& t : twice) {
    std::vector<ColumnChoice> choices;
    for (const char* m : t.maps) choices.push_back(choice(m));
    // The message prints the first two choices, so each case needs at least two.
    EXPECT_EQ(mapped_twice(choices), t.named) << t.maps[0] << " " << t.maps[1];
  }
}

// Zoho CRM's Mailing and Other addresses, the first that holds data in each
// row; Mailchimp's Address of parts joined by two blanks, and its REGION,
// which is no address.
TEST(ColumnMapping, ZohoAndMailchimpExports) {
  // An address is picked as a set in each row. Row 0 has data in both and takes Mailing; in row 1
  // Mailing is empty and Other is used. The phone falls back in the same way, from Phone to Mobile
  // in row 0.
  Mapped zoho = map_rows(
      "Contact Owner,First Name,Last Name,Account Name,Phone,Mobile,Mailing Street,Mailing City,Mailing State,"
      "Mailing Zip,Mailing Country,Other Street,Other City,Other State,Other Zip,Other Country",
      {"Sam,Ann,Lee,Acme,,555-0101,1 Elm St,Salem,OR,97301,,9 Oak Ave,Austin,TX,73301,",
       "Sam,Bo,Ng,,555-0102,,,,,,,9 Oak Ave,Austin,TX,73301,"});
  EXPECT_EQ(zoho.rows.at(0), (Texts{"Acme", "Ann Lee", "1 Elm St", "Salem, OR 97301", "555-0101"}));
  EXPECT_EQ(zoho.rows.at(1), (Texts{"", "Bo Ng", "9 Oak Ave", "Austin, TX 73301", "555-0102"}));

  // Address holds street, second line, city, state, ZIP and country with two blanks between them,
  // so four blanks mark an empty part: "2 Rue Cler    Paris    75007  FR" has no second line and
  // no state. US is home and is dropped, while FR stays as written because no country list is
  // passed. The third row has no address, and its CC and REGION must not make one up.
  Mapped chimp = map_rows(
      "Email Address,First Name,Last Name,Address,Phone Number,MEMBER_RATING,OPTIN_TIME,LATITUDE,LONGITUDE,CC,"
      "REGION,LEID,EUID",
      {"a@x.example,Ann,Lee,1 Main St  Apt 4  Springfield  IL  62701  US,555-0100,2,2024-01-01,39.8,-89.6,US,IL,1,e",
       "b@x.example,Bo,Ng,2 Rue Cler    Paris    75007  FR,,2,2024-01-01,,,FR,IDF,2,f",
       "c@x.example,Cy,Ruiz,,,2,2024-01-01,40.7,-74.0,US,NY,3,g"});
  EXPECT_EQ(chimp.rows.at(0), (Texts{"", "Ann Lee", "1 Main St Apt 4", "Springfield, IL 62701", "555-0100"}));
  EXPECT_EQ(chimp.rows.at(1), (Texts{"", "Bo Ng", "2 Rue Cler", "Paris, 75007 FR", ""}));
  EXPECT_EQ(chimp.rows.at(2), (Texts{"", "Cy Ruiz", "", "", ""}));
  // Elsewhere a Region is a state.
  Mapped sheet = map_rows("Name,City,Region,Zip", {"Di,Elko,NV,89801"});
  EXPECT_EQ(sheet.rows.at(0)[3], "Elko, NV 89801");
}

}  // namespace
}  // namespace maillist
