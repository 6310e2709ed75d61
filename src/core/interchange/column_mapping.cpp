// The table of known column names, the map of a file's columns to the five
// fields, and a row's five texts by that map.
#include "core/interchange/column_mapping.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

using P = ColumnPart;
using G = ColumnGroup;

// Within one part and group, a name higher up wins over one lower down
// when a file has both.
constexpr KnownColumn kKnownColumns[] = {
    // The company.
    {"company", P::company, G::plain},
    {"organization", P::company, G::plain},
    {"org", P::company, G::plain},
    {"organization name", P::company, G::plain},
    {"organization 1 - name", P::company, G::plain},
    {"business name", P::company, G::plain},
    {"company name", P::company, G::plain},
    {"account name", P::company, G::plain},
    // The name, whole or in parts.
    {"name", P::full_name, G::plain},
    {"full name", P::full_name, G::plain},
    {"display name", P::full_name, G::plain},
    {"contact name", P::full_name, G::plain},
    {"contact", P::full_name, G::plain},
    {"first name", P::first_name, G::plain},
    {"given name", P::first_name, G::plain},
    {"first", P::first_name, G::plain},
    {"middle name", P::middle_name, G::plain},
    {"additional name", P::middle_name, G::plain},
    {"middle", P::middle_name, G::plain},
    {"last name", P::last_name, G::plain},
    {"family name", P::last_name, G::plain},
    {"last", P::last_name, G::plain},
    {"surname", P::last_name, G::plain},
    // An address without a kind, as spreadsheets name its columns.
    {"street", P::street, G::plain},
    {"address", P::street, G::plain},
    {"address 1", P::street, G::plain},
    {"address line 1", P::street, G::plain},
    {"street address", P::street, G::plain},
    {"address 2", P::street2, G::plain},
    {"address line 2", P::street2, G::plain},
    {"street 2", P::street2, G::plain},
    {"city state zip", P::city_state_zip, G::plain},
    {"city, state, zip", P::city_state_zip, G::plain},
    {"city", P::city, G::plain},
    {"town", P::city, G::plain},
    {"state", P::state, G::plain},
    {"province", P::state, G::plain},
    {"region", P::state, G::plain},
    {"state/province", P::state, G::plain},
    {"zip", P::postal_code, G::plain},
    {"zip code", P::postal_code, G::plain},
    {"postal code", P::postal_code, G::plain},
    {"zip/postal code", P::postal_code, G::plain},
    {"postcode", P::postal_code, G::plain},
    {"post code", P::postal_code, G::plain},
    {"country", P::country, G::plain},
    {"country/region", P::country, G::plain},
    {"county", P::ignored, G::plain},
    // Mailchimp's places guessed from the subscriber's IP address.
    {"cc", P::ignored, G::plain},
    {"latitude", P::ignored, G::plain},
    {"longitude", P::ignored, G::plain},
    {"timezone", P::ignored, G::plain},
    // Zoho CRM's Mailing address (its Other one is Outlook's below).
    {"mailing street", P::street, G::first_listed},
    {"mailing street 2", P::street2, G::first_listed},
    {"mailing city", P::city, G::first_listed},
    {"mailing state", P::state, G::first_listed},
    {"mailing zip", P::postal_code, G::first_listed},
    {"mailing code", P::postal_code, G::first_listed},
    {"mailing postal code", P::postal_code, G::first_listed},
    {"mailing country", P::country, G::first_listed},
    // Google Contacts' first and second addresses.
    {"address 1 - street", P::street, G::first_listed},
    {"address 1 - extended address", P::street2, G::first_listed},
    {"address 1 - city", P::city, G::first_listed},
    {"address 1 - region", P::state, G::first_listed},
    {"address 1 - postal code", P::postal_code, G::first_listed},
    {"address 1 - country", P::country, G::first_listed},
    {"address 2 - street", P::street, G::second_listed},
    {"address 2 - extended address", P::street2, G::second_listed},
    {"address 2 - city", P::city, G::second_listed},
    {"address 2 - region", P::state, G::second_listed},
    {"address 2 - postal code", P::postal_code, G::second_listed},
    {"address 2 - country", P::country, G::second_listed},
    // Outlook's Business address, and Thunderbird's and Yahoo's Work one.
    {"business street", P::street, G::work},
    {"work address", P::street, G::work},
    {"business street 2", P::street2, G::work},
    {"work address 2", P::street2, G::work},
    {"business street 3", P::street3, G::work},
    {"business city", P::city, G::work},
    {"work city", P::city, G::work},
    {"business state", P::state, G::work},
    {"work state", P::state, G::work},
    {"business postal code", P::postal_code, G::work},
    {"work zipcode", P::postal_code, G::work},
    {"work zip", P::postal_code, G::work},
    {"business country/region", P::country, G::work},
    {"business country", P::country, G::work},
    {"work country", P::country, G::work},
    // The Home addresses of the same three.
    {"home street", P::street, G::home},
    {"home address", P::street, G::home},
    {"home street 2", P::street2, G::home},
    {"home address 2", P::street2, G::home},
    {"home street 3", P::street3, G::home},
    {"home city", P::city, G::home},
    {"home state", P::state, G::home},
    {"home postal code", P::postal_code, G::home},
    {"home zipcode", P::postal_code, G::home},
    {"home zip", P::postal_code, G::home},
    {"home country/region", P::country, G::home},
    {"home country", P::country, G::home},
    // Outlook's Other address.
    {"other street", P::street, G::other},
    {"other street 2", P::street2, G::other},
    {"other street 3", P::street3, G::other},
    {"other city", P::city, G::other},
    {"other state", P::state, G::other},
    {"other postal code", P::postal_code, G::other},
    {"other zip", P::postal_code, G::other},
    {"other code", P::postal_code, G::other},
    {"other country/region", P::country, G::other},
    {"other country", P::country, G::other},
    // Phones: a plain one, then work, home, mobile, primary and other.
    {"phone", P::phone, G::plain},
    {"telephone", P::phone, G::plain},
    {"tel", P::phone, G::plain},
    {"phone number", P::phone, G::plain},
    {"business phone", P::phone, G::work},
    {"work phone", P::phone, G::work},
    {"work", P::phone, G::work},
    {"business phone 2", P::phone, G::work},
    {"home phone", P::phone, G::home},
    {"home", P::phone, G::home},
    {"home phone 2", P::phone, G::home},
    {"mobile", P::phone, G::mobile},
    {"mobile phone", P::phone, G::mobile},
    {"mobile number", P::phone, G::mobile},
    {"cell", P::phone, G::mobile},
    {"cell phone", P::phone, G::mobile},
    {"primary phone", P::phone, G::other},
    {"primary", P::phone, G::other},
    {"phone 1 - value", P::phone, G::other},
    {"phone 2 - value", P::phone, G::other},
    {"company main phone", P::phone, G::other},
    {"other phone", P::phone, G::other},
    {"other", P::phone, G::other},
};

// Position here is preference: map_columns files addresses under these slots and row_texts takes
// the first one with text. std::find's result is used as an index without a check, so a group that
// the table gives to an address part must be listed. G::mobile is absent because only phones carry
// it.
constexpr std::array<ColumnGroup, 6> kAddressOrder = {G::plain, G::first_listed, G::second_listed,
                                                      G::work,  G::home,         G::other};
// The same for phones, with the same need to list each group that a phone name uses. With "Cell"
// in the first column and "Work Phone" in the fifth, Work Phone is tried first, since the order
// comes from here and not from the file.
constexpr std::array<ColumnGroup, 5> kPhoneOrder = {G::plain, G::work, G::home, G::mobile, G::other};

// How many headers an error message lists, and how many unused columns
// the report names.
constexpr std::size_t kHeadersListed = 20;
// How many bytes of a header a message shows.
constexpr std::size_t kHeaderShownBytes = 60;
// The names of this many unused columns are kept for the report.
constexpr std::size_t kUnusedNamed = 100;
// No known name is longer than this: a longer header is none of them.
constexpr std::size_t kLongestKnownName = 40;

// Drops tabs as well as blanks, at both ends. The result views the caller's bytes, so it lives
// only as long as they do.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The form in which headers, choices and titles are compared: " ZIP Code " becomes "zip code". The
// names in kKnownColumns and kMappedParts must be in this form already, as they are compared as
// they stand.
std::string lower_trimmed(std::string_view s) { return ascii_lowered(trim(s)); }

// The field that a part feeds.
FieldId field_of(ColumnPart part) {
  switch (part) {
    case P::company: return FieldId::company;
    case P::full_name:
    case P::first_name:
    case P::middle_name:
    case P::last_name: return FieldId::name;
    case P::street:
    case P::street2:
    case P::street3: return FieldId::street;
    case P::city_state_zip:
    case P::city:
    case P::state:
    case P::postal_code:
    case P::country: return FieldId::city_state_zip;
    case P::phone:
    case P::ignored: break;
  }
  // P::phone and P::ignored both arrive here, so a caller that must tell them apart has to test
  // for P::ignored first, as accepted_names does.
  return FieldId::phone;
}

// The pointer leads into `a` and holds only while `a` stays in place. Callers write through it
// without a test, so they must pass one of the parts listed; names, company, phone and ignored
// give nullptr.
int* address_slot(ColumnMap::Address& a, ColumnPart part) {
  switch (part) {
    case P::street: return &a.street;
    case P::street2: return &a.street2;
    case P::street3: return &a.street3;
    case P::city_state_zip: return &a.whole;
    case P::city: return &a.city;
    case P::state: return &a.state;
    case P::postal_code: return &a.zip;
    case P::country: return &a.country;
    default: return nullptr;
  }
}

// Columns count from 0 and -1 stands for none, hence >= 0: a street in the file's first column is
// index 0.
bool any_column(const ColumnMap::Address& a) {
  return a.street >= 0 || a.street2 >= 0 || a.street3 >= 0 || a.whole >= 0 || a.city >= 0 || a.state >= 0 ||
         a.zip >= 0 || a.country >= 0;
}

// Every column index that the map reads, for each of the five fields.
template <typename Visit>
void visit_columns(ColumnMap& m, Visit visit) {
  // The visitor gets each index by reference and may rewrite it, which apply_choices does to take
  // columns away. An index added to ColumnMap has to be visited here too, or a column claimed by a
  // choice would go on feeding its old field and a column in use would be reported as unused.
  visit(m.company, FieldId::company);
  for (int* c : {&m.name, &m.first, &m.middle, &m.last}) visit(*c, FieldId::name);
  for (auto& a : m.addresses) {
    for (int* c : {&a.street, &a.street2, &a.street3}) visit(*c, FieldId::street);
    for (int* c : {&a.whole, &a.city, &a.state, &a.zip, &a.country}) visit(*c, FieldId::city_state_zip);
  }
  for (int& p : m.phones) visit(p, FieldId::phone);
}

// Writes one choice into the map. P::ignored means the whole of `field`; otherwise `part` names
// one piece of the City-State-Zip line. Address choices go into every address, so the chosen
// column is read whichever address a row turns out to use.
void apply_choice(ColumnMap& map, FieldId field, ColumnPart part, int column) {
  if (part != P::ignored) {
    // A part of the line: the line is built from the parts, not read
    // whole; a country may follow the whole line.
    if (map.addresses.empty()) map.addresses.emplace_back();
    for (auto& a : map.addresses) {
      // row_texts prefers a whole line with text over the parts, so a whole column left in place
      // would hide the chosen city, state or zip. A country is added after either form and can
      // leave it.
      if (part != P::country) a.whole = -1;
      *address_slot(a, part) = column;
    }
    return;
  }
  switch (field) {
    case FieldId::company: map.company = column; break;
    // With the parts cleared, a row whose chosen column is empty has no name; it does not fall
    // back to first, middle and last.
    case FieldId::name: map.name = column, map.first = map.middle = map.last = -1; break;
    case FieldId::street:
      if (map.addresses.empty()) map.addresses.emplace_back();
      // The further lines are cleared because row_texts would otherwise append the old address's
      // second and third line to the chosen street.
      for (auto& a : map.addresses) a.street = column, a.street2 = a.street3 = -1;
      break;
    case FieldId::city_state_zip:
      if (map.addresses.empty()) map.addresses.emplace_back();
      // This clears the country too. One chosen along with the whole line survives only because
      // apply_choices applies whole fields before parts.
      for (auto& a : map.addresses) a.whole = column, a.city = a.state = a.zip = a.country = -1;
      break;
    // The chosen column replaces the whole list, so no other phone column is tried when it is
    // empty.
    default: map.phones = {column};
  }
}

// The choices applied over the map: a column chosen for one field feeds no
// other.
struct Chosen {
  FieldId field;
  ColumnPart part;
  // Counted from 0. Both callers return an error for a header or number they cannot resolve, so no
  // -1 gets in here.
  int column;
};

void apply_choices(ColumnMap& m, const std::vector<Chosen>& chosen) {
  // Takes the chosen columns away from the uses found by name before any choice is written. With
  // --map Company=Name, the Name column stops feeding the name and then becomes the company; in
  // the other order the new use would be wiped as well.
  visit_columns(m, [&](int& column, FieldId) {
    for (const auto& c : chosen)
      if (column == c.column) column = -1;
  });
  // A single slot can hold -1 for none, but the phone list is kept free of it, so that each entry
  // is a real column.
  std::erase(m.phones, -1);
  // Whole fields first: a part chosen stays, whatever the order given.
  for (bool parts : {false, true})
    for (const auto& c : chosen)
      if ((c.part != P::ignored) == parts) apply_choice(m, c.field, c.part, c.column);
  // Done last, because a choice may have filled an address again after its own columns were taken
  // away.
  std::erase_if(m.addresses, [](const ColumnMap::Address& a) { return !any_column(a); });
}

// An empty view stands for both an unmapped column (-1) and a row shorter than the header, so
// callers need no range checks. Trailing blanks go first, which lets the emptiness tests in
// row_texts treat a blank cell as having no text.
std::string_view column(std::span<const std::string_view> row, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < row.size() ? without_trailing_blanks(row[static_cast<std::size_t>(i)])
                                                             : std::string_view();
}

// Only `s` is lowered, so `prefix` must be given in lower case: "TEL:" matches "tel:", but no text
// matches a prefix written "TEL:".
bool starts_with_lower(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

// A header as a message shows it: cut at kHeaderShownBytes, never inside
// a character, with "..." after a cut.
std::string shown(std::string_view name) {
  if (name.size() <= kHeaderShownBytes) return std::string(name);
  return std::string(name.substr(0, utf8_cut(name, kHeaderShownBytes))) + "...";
}

// A column as the report names it.
std::string column_name(const ColumnMap& m, int column) {
  // names holds the columns in use and a limited number of unused ones, and is empty for a map
  // made by number. Any other column is named by its place from 1: index 6 gives "column 7".
  for (const auto& [c, name] : m.names)
    if (c == column) return std::string(trim(name));
  return "column " + std::to_string(column + 1);
}

// Joins the mapped columns in the order given, as in "First Name + Last Name", and passes over
// those that are -1. The result is empty when none is mapped, which callers use as their test.
std::string names_of(const ColumnMap& m, std::initializer_list<int> columns) {
  std::string out;
  for (int c : columns)
    if (c >= 0) out += (out.empty() ? "" : " + ") + column_name(m, c);
  return out;
}

// Names of every part of the table that feeds `field`, for the message of a
// file that has none.
std::string accepted_names() {
  // Built from the table itself, so a name added there shows up in the message without a change
  // here. Fields are set apart by "; " and names by ", ".
  std::string out;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    out += (f == 0 ? "" : "; ") + std::string(kFieldTitles[f]) + ":";
    bool first = true;
    for (const KnownColumn& k : kKnownColumns) {
      // P::ignored has to be tested before field_of, which would count those names as phones.
      if (k.part == P::ignored || field_of(k.part) != field_id(f)) continue;
      out += (first ? " " : ", ") + std::string(k.header);
      first = false;
    }
  }
  return out;
}

}  // namespace

std::span<const KnownColumn> known_columns() { return kKnownColumns; }

// The whole header must match; there is no search within it. The pointer leads into kKnownColumns,
// and map_columns subtracts the table's start from it to get the entry's index, so it must not
// point to a copy.
const KnownColumn* known_column(std::string_view header) {
  const std::string key = lower_trimmed(header);
  for (const KnownColumn& k : kKnownColumns)
    if (k.header == key) return &k;
  return nullptr;
}

namespace {

// The parts of the City-State-Zip line that --map names, as it names them.
struct NamedPart {
  std::string_view name;  // in lower case
  ColumnPart part;
};
// Several spellings may lead to one part. Because messages go by the part, a choice written
// "province" is reported as "State".
constexpr NamedPart kMappedParts[] = {
    {"city", P::city},         {"state", P::state},     {"province", P::state},  {"zip", P::postal_code},
    {"postal code", P::postal_code}, {"postcode", P::postal_code}, {"country", P::country},
};

// A choice's target as messages name it: "City", "Street".
std::string choice_name(const ColumnChoice& c) {
  switch (c.part) {
    case P::city: return "City";
    case P::state: return "State";
    case P::postal_code: return "Zip";
    case P::country: return "Country";
    default: return std::string(kFieldTitles[c.field]);
  }
}

}  // namespace

// Compares each choice with those before it and returns the name of the later one of the first
// clashing pair. City=A with City=B gives "City", and the whole line with Zip=B gives "Zip"; the
// whole line with Country=B is no clash, and neither is City with State.
std::optional<std::string> mapped_twice(const std::vector<ColumnChoice>& choices) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const ColumnChoice& a = choices[j];
      const ColumnChoice& b = choices[i];
      // Two whole choices for one field both carry P::ignored, so the equality of parts below
      // catches Company given twice as well as City given twice.
      if (a.field != b.field) continue;
      // The whole line and its city, state or zip map them twice too; a
      // country may follow the whole line.
      if (a.part == b.part || (a.part == P::ignored && b.part != P::country) ||
          (b.part == P::ignored && a.part != P::country))
        return choice_name(b);
    }
  }
  return std::nullopt;
}

std::optional<ColumnChoice> parse_column_choice(std::string_view text) {
  // Only the first '=' divides the text, so a header may hold one itself: "Company=A=B" asks for
  // the header "A=B". A choice with nothing after the '=' is refused. The header keeps its case
  // and blanks, and map_columns evens those out when it compares.
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq + 1 == text.size()) return std::nullopt;
  std::string field = lower_trimmed(text.substr(0, eq));
  for (const NamedPart& p : kMappedParts)
    if (field == p.name) return ColumnChoice{FieldId::city_state_zip, std::string(text.substr(eq + 1)), p.part};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (field == lower_trimmed(kFieldTitles[i]) || field == kFields[i].name ||
        (field_id(i) == FieldId::city_state_zip && (field == "city, state, zip" || field == "csz")))
      return ColumnChoice{field_id(i), std::string(text.substr(eq + 1))};
  }
  return std::nullopt;
}

std::string list_headers(std::span<const std::string_view> header) {
  std::string out;
  // With 23 headers the text names 20 and ends in " and 3 more".
  const std::size_t listed = std::min(header.size(), kHeadersListed);
  for (std::size_t i = 0; i < listed; ++i) out += (i == 0 ? "\"" : ", \"") + shown(header[i]) + "\"";
  if (header.size() > listed) out += " and " + std::to_string(header.size() - listed) + " more";
  return out;
}

// Works in four steps whose order matters: find the known names, fill the slots in table order,
// apply the choices over them, then work out what is left unused. Header texts that the map keeps
// are copied, so `header_row` need not outlive the call.
ColumnMapResult map_columns(std::span<const std::string_view> header_row, const std::vector<ColumnChoice>& choices) {
  // The first column of each known name, in one pass: a header too long
  // to be a known name is not lowered.
  std::vector<int> first(std::size(kKnownColumns), -1);
  for (std::size_t i = 0; i < header_row.size(); ++i) {
    if (trim(header_row[i]).size() > kLongestKnownName) continue;
    // When a header occurs twice, the first column keeps the name and the second stays unused.
    if (const KnownColumn* k = known_column(header_row[i]); k != nullptr && first[k - kKnownColumns] < 0)
      first[k - kKnownColumns] = static_cast<int>(i);
  }

  ColumnMap m;
  // Mailchimp's export: its REGION is a place guessed from the IP address,
  // never the subscriber's, and its Address holds all of the address.
  bool mailchimp = false;
  // One marker is enough, in any column and any case.
  for (std::string_view h : header_row)
    for (std::string_view marker : {"member_rating", "optin_time", "leid", "euid"})
      mailchimp = mailchimp || ascii_iequals(trim(h), marker);
  // Tells row_texts to take the single Address text apart at its double blanks.
  m.parts_in_address = mailchimp;
  std::array<ColumnMap::Address, kAddressOrder.size()> addresses;
  std::array<std::vector<int>, kPhoneOrder.size()> phones;
  // Walks the table and not the header, which is what makes the table's order decide between two
  // names for one slot.
  for (std::size_t e = 0; e < std::size(kKnownColumns); ++e) {
    const KnownColumn& k = kKnownColumns[e];
    const int i = first[e];
    // The skipped REGION column feeds nothing and so ends up in the list of unused columns.
    if (i < 0 || (mailchimp && k.header == "region")) continue;
    int* slot = nullptr;
    switch (k.part) {
      case P::company: slot = &m.company; break;
      case P::full_name: slot = &m.name; break;
      case P::first_name: slot = &m.first; break;
      case P::middle_name: slot = &m.middle; break;
      case P::last_name: slot = &m.last; break;
      case P::phone: {
        auto at = std::find(kPhoneOrder.begin(), kPhoneOrder.end(), k.group) - kPhoneOrder.begin();
        // Phones are gathered and not reduced to one, because row_texts falls back from an empty
        // column to the next. Within a group they keep the table's order.
        phones[static_cast<std::size_t>(at)].push_back(i);
        continue;
      }
      case P::ignored: continue;
      default: {
        auto at = std::find(kAddressOrder.begin(), kAddressOrder.end(), k.group) - kAddressOrder.begin();
        // The cases above have taken the parts without an address slot, so the pointer is not null
        // here. A new ColumnPart that is no part of an address needs a case of its own.
        slot = address_slot(addresses[static_cast<std::size_t>(at)], k.part);
      }
    }
    // The first name in the table wins. With Organization in column 0 and Company in column 3, the
    // slot gets 3, and column 0 is reported as unused.
    if (*slot < 0) *slot = i;
  }
  // The array runs in kAddressOrder, so the list comes out in order of preference; groups without
  // a column are left out.
  for (const auto& a : addresses)
    if (any_column(a)) m.addresses.push_back(a);
  for (const auto& group : phones) m.phones.insert(m.phones.end(), group.begin(), group.end());

  std::vector<Chosen> chosen;
  for (const auto& c : choices) {
    const std::string key = lower_trimmed(c.header);
    int found = -1;
    // A choice may name any header, not just a known one. Lengths are compared first so that only
    // headers of the right length are lowered; lowering ASCII letters does not change a length.
    // The first match is taken.
    for (std::size_t i = 0; i < header_row.size() && found < 0; ++i)
      if (trim(header_row[i]).size() == key.size() && lower_trimmed(header_row[i]) == key) found = static_cast<int>(i);
    if (found < 0)
      return {std::nullopt, "--map " + choice_name(c) + "=" + c.header +
                                ": the file has no column \"" + c.header + "\"; its headers are " +
                                list_headers(header_row)};
    chosen.push_back({c.field, c.part, found});
  }
  apply_choices(m, chosen);

  // Tested after the choices, so a file whose headers are all unknown is still accepted once --map
  // names one of its columns.
  bool any = false;
  std::vector<bool> used(header_row.size(), false);
  visit_columns(m, [&](int& column, FieldId) {
    if (column < 0) return;
    any = true;
    used[static_cast<std::size_t>(column)] = true;
  });
  if (!any)
    return {std::nullopt, "no column is one of the names accepted.\nHeaders found: " + list_headers(header_row) +
                              "\nNames accepted (in any case): " + accepted_names() +
                              "\nOr name the columns with --map FIELD=HEADER."};
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) m.unused.push_back(static_cast<int>(i));
    // Columns in use are named however many unused ones come before them. Of 150 unused columns
    // all 150 stay in `unused` but only the first 100 get a name; column_name gives the rest by
    // number.
    if (used[i] || m.unused.size() <= kUnusedNamed) m.names.emplace_back(static_cast<int>(i), shown(header_row[i]));
  }
  return {std::move(m), {}};
}

// Starts from the order company, name, street, City-State-Zip line, phone, and lays the choices
// over it. No row is at hand to check the numbers against; a column beyond a row's end simply
// reads as empty.
ColumnMapResult map_columns_by_number(const std::vector<ColumnChoice>& choices) {
  ColumnMap m;
  m.company = 0;
  m.name = 1;
  m.addresses.push_back({});
  m.addresses[0].street = 2;
  m.addresses[0].whole = 3;
  m.phones = {4};
  std::vector<Chosen> chosen;
  for (const auto& c : choices) {
    char* end = nullptr;
    long n = std::strtol(c.header.c_str(), &end, 10);
    // The test of *end refuses "3a". A number too large for long comes back from strtol as its
    // largest or smallest value and fails the range test, which also keeps n - 1 within an int.
    if (c.header.empty() || *end != '\0' || n < 1 || n > 100000)
      return {std::nullopt, "--map " + choice_name(c) + "=" + c.header +
                                ": without a header a column is named by its number, from 1"};
    chosen.push_back({c.field, c.part, static_cast<int>(n - 1)});
  }
  // --map Phone=4 takes index 3 away from the City-State-Zip line and replaces the phone list, so
  // the fifth column is no longer read.
  apply_choices(m, chosen);
  return {std::move(m), {}};
}

// Looks at no more than the first ten rows. The first row with two or more recognized names is the
// header; failing that the first with one, and failing that row 0. If row 0 holds just "Phone" and
// row 1 holds "Name" and "City", the answer is 1.
std::size_t find_header_row(std::span<const std::vector<std::string>> rows, const std::vector<ColumnChoice>& choices) {
  constexpr std::size_t kRowsLooked = 10;
  std::optional<std::size_t> with_one;
  for (std::size_t r = 0; r < std::min(rows.size(), kRowsLooked); ++r) {
    std::size_t known = 0;
    for (const std::string& name : rows[r]) {
      const std::string key = lower_trimmed(name);
      bool chosen = std::any_of(choices.begin(), choices.end(),
                                [&](const ColumnChoice& c) { return lower_trimmed(c.header) == key; });
      // A cell counts once, even when it is both chosen and known, so one cell cannot reach the
      // two that settle the search.
      if (chosen || known_column(key) != nullptr) ++known;
    }
    if (known >= 2) return r;
    if (known == 1 && !with_one) with_one = r;
  }
  return with_one.value_or(0);
}

// An empty suffix from country_suffix leaves the line as it is. The result is a string of its own,
// so `line` may view the very string that the caller then overwrites with it.
std::string line_with_country(std::string_view line, std::string_view country, const HomeCountry& home) {
  const Countries none;
  const std::string suffix = country_suffix(country, home.code, home.countries ? *home.countries : none);
  return suffix.empty() ? std::string(line) : join_words({line, suffix});
}

// A blank country counts as North American. One that the table does not hold, or any country when
// there is no table, does not, and exported_phone then leaves a bare leading 1 alone.
bool north_american(std::string_view country, const HomeCountry& home) {
  if (trim(country).empty()) return true;
  const Country* c = home.countries ? home.countries->find(country) : nullptr;
  return c != nullptr && in_north_american_plan(c->alpha2);
}

// Cuts away what other programs wrap around a number and returns a view into `text`.
// "tel:+1-201-555-0123;ext=7" loses "tel:", then ";ext=7", then "+1" and the dash after it,
// leaving "201-555-0123".
std::string_view exported_phone(std::string_view text, bool north_american) {
  // Most phones of a list are their digits alone, as the export writes
  // them: ten of them, or any number but eleven, are kept as they are.
  if (text.size() != 11 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return text;
  // Blanks around the number are kept: a phone that is none of these forms
  // comes in byte for byte.
  std::string_view s = text;
  if (starts_with_lower(trim(s), "tel:")) s = trim(s).substr(4);
  // Goes on past semicolons that do not begin an extension, so another parameter in front of
  // ";ext=" does not stop the search.
  for (std::size_t semi = s.find(';'); semi != std::string_view::npos; semi = s.find(';', semi + 1)) {
    if (starts_with_lower(s.substr(semi + 1), "ext=")) {
      s = s.substr(0, semi);
      break;
    }
  }
  // Several numbers in one cell are set apart by " ::: "; the first is kept.
  if (std::size_t more = s.find(" ::: "); more != std::string_view::npos) s = s.substr(0, more);
  // Counted after the cuts, so that the digits of an extension or a second number do not spoil the
  // test for eleven.
  const auto digits = std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  auto drop_country_code = [&](std::size_t length) {
    s.remove_prefix(length);
    while (!s.empty() && (s.front() == ' ' || s.front() == '-' || s.front() == '.')) s.remove_prefix(1);
  };
  // A "+1" states the country itself and goes whatever the address says. A bare 1 goes only for a
  // North American address: "12015550123" becomes "2015550123" there and stays whole elsewhere,
  // since eleven digits may be a complete number in another country.
  if (digits == 11 && trim(s).substr(0, 2) == "+1") {
    s = trim(s);
    drop_country_code(2);
  } else if (digits == 11 && north_american && trim(s).substr(0, 1) == "1") {
    s = trim(s);
    drop_country_code(1);
  }
  return s;
}

// The views in `t` lead into the row's cells or into `joined`, so they hold only until the cells
// go or the next call with the same `joined`. `notes` may be null.
void row_texts(const ColumnMap& map, std::span<const std::string_view> row, bool raw, FieldTexts& joined,
               FieldViews& t, RowNotes* notes) {
  t = {};
  t[FieldId::company] = column(row, map.company);
  t[FieldId::name] = column(row, map.name);
  // The name's parts are read only when the full name is empty in this row, so a file with both
  // kinds of column is settled row by row.
  if (t[FieldId::name].empty() && (map.first >= 0 || map.middle >= 0 || map.last >= 0)) {
    joined[FieldId::name] = join_words({column(row, map.first), column(row, map.middle), column(row, map.last)});
    t[FieldId::name] = joined[FieldId::name];
  }
  std::string_view country;
  for (const auto& a : map.addresses) {
    // The code below goes by position: 0 to 2 are the street lines, 3 the whole line, 4 city, 5
    // state and 6 zip.
    std::string_view parts[] = {column(row, a.street), column(row, a.street2), column(row, a.street3),
                                column(row, a.whole),  column(row, a.city),    column(row, a.state),
                                column(row, a.zip)};
    // The country is not among the parts, so an address with nothing but a country filled in is
    // passed over and the next one is tried.
    if (std::all_of(std::begin(parts), std::end(parts), [](std::string_view p) { return p.empty(); })) continue;
    std::string_view address_country = column(row, a.country);
    // A column mapped to the city or the whole line turns the splitting off, and the Address text
    // then serves as the street.
    if (map.parts_in_address && a.whole < 0 && a.city < 0) {
      // "1 Main St  Apt 4  Springfield  IL  62701  US": street, its second
      // line (empty or left out), city, state, zip and country.
      std::vector<std::string_view> pieces;
      // Each pair of blanks ends a piece. Four blanks in a row therefore give an empty piece
      // between them, which is how an empty second line keeps its place.
      for (std::string_view rest = parts[0];;) {
        const std::size_t cut = rest.find("  ");
        pieces.push_back(trim(rest.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
      }
      // With fewer than five pieces the parts cannot be told apart, and the text stays whole as
      // the street.
      if (pieces.size() >= 5) {
        // A last piece without a digit is taken for the country, one with a digit for the zip. In
        // the example above, six pieces end in "US", so csz is 6 - 4 = 2: city, state and zip are
        // pieces 2, 3 and 4, and piece 1 is the second line. Without "Apt 4" csz is 1 and there is
        // no second line.
        const bool with_country = pieces.back().find_first_of("0123456789") == std::string_view::npos;
        const std::size_t csz = pieces.size() - (with_country ? 4 : 3);
        parts[0] = pieces[0];
        parts[1] = csz > 1 ? pieces[1] : std::string_view();
        parts[4] = pieces[csz], parts[5] = pieces[csz + 1], parts[6] = pieces[csz + 2];
        // A country column with text in it wins over the country found in the address.
        if (with_country && address_country.empty()) address_country = pieces.back();
      }
    }
    t[FieldId::street] = parts[0];
    // Further lines go after a blank while they fit the field.
    for (int line = 1; line <= 2; ++line) {
      std::string_view more = parts[line];
      if (more.empty()) continue;
      std::optional<std::string> street = street_with_line(t[FieldId::street], more, !raw);
      if (!street) {
        if (notes != nullptr) notes->street_line_left_out = line == 1 ? a.street2 : a.street3;
        // Once the second line does not fit, the third is not tried, so a street never skips a
        // line in the middle.
        break;
      }
      // On the second pass t's street already views this string, so the longer street must be
      // built in full before it is moved in.
      joined[FieldId::street] = *std::move(street);
      t[FieldId::street] = joined[FieldId::street];
    }
    // The whole line wins over the parts. The second half covers a row with only a street: the
    // field becomes the empty whole text, with no joining.
    if (!parts[3].empty() || (parts[4].empty() && parts[5].empty() && parts[6].empty())) {
      t[FieldId::city_state_zip] = parts[3];
    } else {
      joined[FieldId::city_state_zip] = join_city_state_zip(parts[4], parts[5], parts[6], !raw);
      t[FieldId::city_state_zip] = joined[FieldId::city_state_zip];
    }
    country = address_country;
    if (!country.empty()) {
      // The line passed in may view this same string; it is replaced only after the new one has
      // been made.
      joined[FieldId::city_state_zip] = line_with_country(t[FieldId::city_state_zip], country, map.home);
      t[FieldId::city_state_zip] = joined[FieldId::city_state_zip];
    }
    // One address supplies street, line and country together; an empty part is not filled in from
    // a later address.
    break;
  }
  // The country of the address taken, or empty when the row had none, which counts as North
  // American.
  const bool plan = north_american(country, map.home);
  for (int p : map.phones) {
    if (auto v = column(row, p); !v.empty()) {
      t[FieldId::phone] = exported_phone(v, plan);
      break;
    }
  }
}

// Gives one line for each field with a source worth telling, such as "Name: Full Name, else First
// Name + Last Name". " + " joins columns read together, and ", else " follows the order in which
// row_texts falls back.
std::vector<std::string> describe_sources(const ColumnMap& m) {
  std::vector<std::string> lines;
  // A field taken from the one column named as the field needs no word.
  auto add = [&](FieldId field, const std::string& from) {
    if (!from.empty() && lower_trimmed(from) != lower_trimmed(kFieldTitles[field]))
      lines.push_back(std::string(kFieldTitles[field]) + ": " + from);
  };
  add(FieldId::company, names_of(m, {m.company}));
  std::string parts = names_of(m, {m.first, m.middle, m.last});
  std::string name = names_of(m, {m.name});
  add(FieldId::name, name.empty() ? parts : parts.empty() ? name : name + ", else " + parts);
  std::string street, csz;
  for (const auto& a : m.addresses) {
    if (std::string s = names_of(m, {a.street, a.street2, a.street3}); !s.empty())
      street += (street.empty() ? "" : ", else ") + s;
    if (std::string s = names_of(m, {a.whole, a.city, a.state, a.zip, a.country}); !s.empty())
      csz += (csz.empty() ? "" : ", else ") + s;
  }
  add(FieldId::street, street);
  add(FieldId::city_state_zip, csz);
  std::string phone;
  for (int p : m.phones) phone += (phone.empty() ? "" : ", else ") + column_name(m, p);
  add(FieldId::phone, phone);
  return lines;
}

// counts[i] belongs to map.unused[i]. The resize adds zeros on the first call and changes nothing
// afterwards, so the same vector must be passed for each row of a file for the counts to add up.
void count_unused(const ColumnMap& map, std::span<const std::string_view> row, std::vector<std::uint32_t>& counts) {
  counts.resize(map.unused.size());
  for (std::size_t i = 0; i < map.unused.size(); ++i)
    if (!trim(column(row, map.unused[i])).empty()) ++counts[i];
}

std::string describe_unused(const ColumnMap& map, const std::vector<std::uint32_t>& counts) {
  std::string out;
  std::size_t named = 0, more = 0;
  for (std::size_t i = 0; i < map.unused.size() && i < counts.size(); ++i) {
    // A column that was empty in all rows counted held nothing to lose and is left out. The rest
    // read like "not used: Notes (3 rows), Fax (1 row)".
    if (counts[i] == 0) continue;
    // Past the listing limit, columns with text are only counted, for the closing " and 2 more
    // columns".
    if (named == kHeadersListed) {
      ++more;
      continue;
    }
    ++named;
    out += (out.empty() ? "not used: " : ", ") + column_name(map, map.unused[i]) + " (" +
           std::to_string(counts[i]) + (counts[i] == 1 ? " row)" : " rows)");
  }
  if (more > 0) out += " and " + std::to_string(more) + (more == 1 ? " more column" : " more columns");
  return out;
}

}  // namespace maillist
