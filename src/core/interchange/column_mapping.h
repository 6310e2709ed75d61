// From the columns of another program's file to the five fields.  One table
// knows every column name that the common exporters write (Google Contacts,
// Outlook, Thunderbird, Yahoo, LinkedIn) and the names people type in
// spreadsheets, each with the part of a field it feeds and the address or
// phone it belongs to.  Of several addresses, a row takes the first that
// holds data: the plain one, Google's first and second, then work, home and
// other; of several phones the plain one, then work, home, mobile, and the
// primary or other ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interchange/countries.h"
#include "core/interchange/interchange.h"

namespace maillist {

// What a column feeds.
enum class ColumnPart : std::uint8_t {
  company,
  full_name,  // the whole name; when empty in a row, the parts below
  first_name,
  middle_name,
  last_name,
  street,   // the first street line
  street2,  // further lines, joined after a blank while they fit
  street3,
  city_state_zip,  // the whole line
  city,
  state,
  postal_code,
  country,
  phone,
  ignored,  // known, and fed into no field
};

// Which address or phone of a row a column belongs to, in the order in
// which they are taken.
enum class ColumnGroup : std::uint8_t { plain, first_listed, second_listed, work, home, mobile, other };

struct KnownColumn {
  std::string_view header;  // in lower case
  ColumnPart part;
  ColumnGroup group;
};

// Every column name known, in the order in which the names of one part and
// group are preferred.
std::span<const KnownColumn> known_columns();

// The entry for a header, matched in any case and without the blanks it
// begins or ends in; nothing when it is none.
const KnownColumn* known_column(std::string_view header);

// The country the list is kept in, whose addresses carry no country line,
// and the countries known.
struct HomeCountry {
  std::string code = "US";
  const Countries* countries = nullptr;  // none: a country is compared as written
};

// An address's City-State-Zip line with its country: a country other than
// the home one after a blank, in capitals ("Toronto, ON M5V 2T6 CANADA").
std::string line_with_country(std::string_view line, std::string_view country, const HomeCountry& home);

// Whether an address in `country` (empty: none given) has its phones in
// the North American numbering plan.
bool north_american(std::string_view country, const HomeCountry& home);

// One --map FIELD=HEADER: a field, or a part of the City-State-Zip line
// (city, state, postal_code or country) that the line is built from.
struct ColumnChoice {
  FieldId field = FieldId::company;
  std::string header;
  ColumnPart part = ColumnPart::ignored;  // ignored: the whole field
};

// "Company=Firm", "City=Ort"; the field is named as the header names it
// ("Company", "City State Zip" ...) or by its table name, a part as City,
// State, Zip and Country, in any case.
std::optional<ColumnChoice> parse_column_choice(std::string_view text);

// The name of a field or part that two choices map, as the first names it
// ("City"), or nothing.
std::optional<std::string> mapped_twice(const std::vector<ColumnChoice>& choices);

// Where each field's text comes from in a row.
struct ColumnMap {
  struct Address {
    int street = -1, street2 = -1, street3 = -1, whole = -1, city = -1, state = -1, zip = -1, country = -1;
  };
  int company = -1, name = -1, first = -1, middle = -1, last = -1;
  std::vector<Address> addresses;
  std::vector<int> phones;
  // The columns of the header that feed no field, for the report.
  std::vector<int> unused;
  // The names of the columns the report may name, as the file wrote them
  // (cut at 60 bytes): those that feed a field and the first unused ones.
  std::vector<std::pair<int, std::string>> names;
  HomeCountry home;
  // Mailchimp's Address column: its parts joined by two blanks.
  bool parts_in_address = false;
};

struct ColumnMapResult {
  std::optional<ColumnMap> map;
  std::string error;  // when there is no map
};

// The map for a file whose header is `header`, with the choices given.
ColumnMapResult map_columns(std::span<const std::string_view> header, const std::vector<ColumnChoice>& choices);

// The map for a file without a header: the export's column order, or the
// choices given as column numbers from 1 (a column chosen for one field
// feeds no other).
ColumnMapResult map_columns_by_number(const std::vector<ColumnChoice>& choices);

// Which of a file's first rows is its header: the first of the first 10
// that holds at least two known or chosen column names, else the first that
// holds one, else the first.
std::size_t find_header_row(std::span<const std::vector<std::string>> rows, const std::vector<ColumnChoice>& choices);

// What a row's texts lost on their way into the fields.
struct RowNotes {
  // A further street line that did not fit the Street beside the first
  // (its column), or -1.
  int street_line_left_out = -1;
};

// The five texts a row gives.  `raw` texts are code page 437 bytes, the
// others UTF-8 (a length is then counted in characters).  A text that is
// one column of the row is viewed where it stands; one joined from several
// is kept in `joined`, whose strings are reused from row to row.
void row_texts(const ColumnMap& map, std::span<const std::string_view> row, bool raw, FieldTexts& joined,
               FieldViews& texts, RowNotes* notes = nullptr);

// A phone as exporters write it, made the number a label shows: without a
// "tel:" prefix or an ";ext=..." after it, the first of several numbers
// separated by " ::: ", and a number of the North American plan written
// with its country code ("+1 212-555-0101", or "1 212 555 0101" when
// `north_american`) as its 10 national digits and what stands between them.
std::string_view exported_phone(std::string_view text, bool north_american);

// The report's lines on where each field came from ("Street: Work Address +
// Work Address 2, else Home Address"), one a field that some column feeds
// but for a field taken from the one column named as it ("Name" for the
// Name).
std::vector<std::string> describe_sources(const ColumnMap& map);

// Counts, for each column that feeds no field, the rows that hold data in
// it; `counts` is as long as the map's `unused`.
void count_unused(const ColumnMap& map, std::span<const std::string_view> row, std::vector<std::uint32_t>& counts);

// "not used: Primary Email (2 rows), Job Title (1 row)", the first 20 such
// columns and how many more, or nothing when no column that feeds no field
// held data.
std::string describe_unused(const ColumnMap& map, const std::vector<std::uint32_t>& counts);

// The message that lists a file's headers, the first 20 of them and how
// many more, each cut at 60 bytes: "\"Email\", \"Birthday\"".
std::string list_headers(std::span<const std::string_view> header);

}  // namespace maillist
