// The address-list generator.  Each record draws from its own small random
// stream (seeded by the list's seed and the record's position), so a list of
// a million records is as quick to make in pieces as in one go, and adding
// names to the tables below changes the lists but never their determinism.
#include "generator.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "core/store/data_file.h"

namespace maillist::tools {
namespace {

// splitmix64: tiny, fast and the same everywhere, unlike the standard
// library's distributions.
class Random {
 public:
  // The index is counted from one here, so record 0 still contributes a non-zero term to the
  // starting state. Both products are unsigned and simply wrap, and the multipliers spread
  // neighbouring seeds and indexes over the whole 64 bits.
  Random(std::uint64_t seed, std::int64_t index)
      : state_(seed * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(index) + 1) * 0xD1B54A32D192ED03ull) {}

  // Steps the state by an odd constant, which visits all 2^64 states before repeating, then
  // scrambles a copy of it. The scrambled value is never fed back, so the stream depends only on
  // the starting state and the number of draws so far.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  // True with a chance of `percent` in a hundred.
  bool chance(unsigned percent) { return below(100) < percent; }
  // The table's length is deduced from its type, so a table can grow without a count to keep in
  // step. A pick costs one draw whatever the table's size.
  template <std::size_t N>
  std::string_view pick(const std::string_view (&table)[N]) {
    return table[below(N)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kFirstNames[] = {
    "James",   "Mary",     "John",      "Patricia", "Robert",      "Jennifer", "Michael", "Linda",
    "William", "Barbara",  "David",     "Susan",    "Richard",     "Jessica",  "Joseph",  "Sarah",
    "Thomas",  "Karen",    "Charles",   "Nancy",    "Christopher", "Lisa",     "Daniel",  "Betty",
    "Matthew", "Margaret", "Anthony",   "Sandra",   "Mark",        "Ashley",   "Donald",  "Emily",
    "Steven",  "Donna",    "Paul",      "Michelle", "Andrew",      "Dorothy",  "Kenneth", "Carol",
    "Kevin",   "Amanda",   "Brian",     "Melissa",  "George",      "Deborah",  "Al",      "Jo",
    "Ed",      "Bo",       "Ann",       "Sue",      "Maximilian",  "Jean-Luc", "Mei",     "Raj",
    "Yusuf",   "Olga",     "Guadalupe", "Bartholomew"};

// Last words from two letters to fourteen, some sharing their first seven
// (Johnston, Johnstone) so that sort keys tie on the word.
constexpr std::string_view kLastNames[] = {
    "Li",          "Ng",           "Wu",        "Ho",         "Fox",        "Lee",       "Kim",       "Cox",
    "Day",         "Ray",          "Gray",      "Ross",       "Wood",       "Diaz",      "Reed",      "Cook",
    "Bell",        "Hill",         "Ward",      "Price",      "Smith",      "Jones",     "Brown",     "Davis",
    "Lopez",       "Moore",        "Clark",     "Lewis",      "Young",      "Walker",    "Miller",    "Wilson",
    "Taylor",      "Thomas",       "Harris",    "Martin",     "Garcia",     "Nguyen",    "O'Brien",   "Jackson",
    "Johnson",     "Johnston",     "Johnstone", "Robinson",   "Williams",   "Anderson",  "Martinez",  "McDonald",
    "Rodriguez",   "Henderson",    "Gonzalez",  "Fitzgerald", "Vanderbilt", "Washington", "Montgomery", "Abercrombie",
    "Christensen", "Higginbotham", "Kowalczyk", "Van Dyke",   "De La Cruz", "St. James", "Schwarzenegger"};

constexpr std::string_view kSuffixes[] = {"JR.", "SR.", "Jr.", "II", "III", "IV", "M.D.", "PH.D.", "Esq."};
constexpr std::string_view kTitles[] = {"Dr.", "Mr.", "Mrs.", "Ms.", "Rev."};
constexpr std::string_view kInitials[] = {"A.", "B.", "C.", "D.", "E.", "F.", "G.", "H.", "J.", "K.", "L.", "M.",
                                          "N.", "P.", "R.", "S.", "T.", "W."};

constexpr std::string_view kCompanyWords[] = {
    "Acme",      "Global",   "Northwind", "Summit",     "Pioneer", "Evergreen", "Blue Ridge", "Harbor",
    "Lakeside",  "Keystone", "Redwood",   "Atlas",      "Liberty", "Capitol",   "Frontier",   "Union",
    "Tri-State", "Midwest",  "Coastal",   "First Bank", "Allied",  "Sunrise",   "Granite",    "Orchard"};
constexpr std::string_view kCompanyKinds[] = {
    "Supply",   "Industries", "Hardware",   "Insurance",    "Realty",      "Printing", "Bakery",
    "Motors",   "Foods",      "Services",   "Associates",   "Consulting",  "Dental",   "Law Offices",
    "Plumbing", "Electric",   "Publishing", "Distributors", "Corporation", "Group"};
// The empty last entry is deliberate: add_word takes it as nothing to add, so one firm in eight
// ends after its second word.
constexpr std::string_view kCompanyEnds[] = {"Inc.", "Co.", "Corp.", "Ltd.", "LLC", "& Sons", "Company", ""};

constexpr std::string_view kStreetNames[] = {
    "Main",      "Oak",       "Maple",        "Elm",    "Washington", "Lake",     "Hill",     "Park",
    "Pine",      "Cedar",     "First",        "Second", "Third",      "Highland", "Sunset",   "Church",
    "Mill",      "River",     "Jefferson",    "Broad",  "Spring",     "Walnut",   "Chestnut", "Franklin",
    "King",      "Meadow",    "Forest",       "Ridge",  "Willow",     "Lincoln",  "Madison",  "Dogwood",
    "Cherry",    "Center",    "Market",       "Union",  "Prospect",   "Orchard",  "Bay",      "Summit",
    "Deer Path", "Old Stage", "Martin Luther King"};
constexpr std::string_view kStreetKinds[] = {"St.",  "Ave.",   "Blvd.",  "Rd.", "Lane", "Drive",
                                             "Ct.",  "Way",    "Pkwy.",  "Pl.", "Terrace", "Circle",
                                             "Street", "Avenue", "Road"};
constexpr std::string_view kDirections[] = {"N.", "S.", "E.", "W.", "NE", "SW"};
constexpr std::string_view kUnits[] = {"Apt", "Suite", "Unit", "#"};

struct Place {
  std::string_view city;
  std::string_view state;
  unsigned zip_base;  // a plausible first three digits
};
// Entries below 100 belong to ZIP codes with a leading zero, which make_city_state_zip restores
// when it prints. Write them without the zero: 054 would be read as octal, giving 44.
constexpr Place kPlaces[] = {
    {"New York", "NY", 100},         {"Los Angeles", "CA", 900},     {"Chicago", "IL", 606},
    {"Houston", "TX", 770},          {"Phoenix", "AZ", 850},         {"Philadelphia", "PA", 191},
    {"San Antonio", "TX", 782},      {"San Diego", "CA", 921},       {"Dallas", "TX", 752},
    {"Jacksonville", "FL", 322},     {"Indianapolis", "IN", 462},    {"Columbus", "OH", 432},
    {"Charlotte", "NC", 282},        {"Minneapolis", "MN", 554},     {"Albuquerque", "NM", 871},
    {"Oklahoma City", "OK", 731},    {"Colorado Springs", "CO", 809}, {"Springfield", "IL", 627},
    {"Salem", "OR", 973},            {"Ada", "OK", 748},             {"Erie", "PA", 165},
    {"Boise", "ID", 837},            {"Burlington", "VT", 54},       {"Portland", "ME", 41},
    {"Truth or Consequences", "NM", 879}, {"Rancho Santa Margarita", "CA", 926},
    {"Winston-Salem", "NC", 271},    {"St. Louis", "MO", 631},       {"Ho-Ho-Kus", "NJ", 74}};

// Appends `word` to `text`, a blank between, when the whole stays within `limit`.
bool add_word(std::string& text, std::string_view word, std::size_t limit) {
  // An empty word counts as a success and adds no blank, so no stray blank is left at the end of
  // the text.
  if (word.empty()) return true;
  // The separating blank is part of the count: "Blue Ridge" and "Law Offices" need 10 + 1 + 11 =
  // 22 characters.
  std::size_t need = text.size() + (text.empty() ? 0 : 1) + word.size();
  // A word that does not fit is refused whole and the text stays as it was, so callers may ignore
  // the result and go on with a shorter word.
  if (need > limit) return false;
  if (!text.empty()) text += ' ';
  text += word;
  return true;
}

// Changes the letters a to z only, without asking the locale, and keeps the length, so a text
// within its limit stays within it.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Draws one digit at a time, so leading zeros are kept, as in "0042".
std::string digits(Random& r, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + r.below(10));
  return s;
}

// Each part is drawn before add_word checks the room, so a company costs three draws even when a
// word is dropped. A middle word that is too long can be left out while a shorter ending still
// goes in.
std::string make_company(Random& r, std::size_t limit) {
  std::string text;
  add_word(text, r.pick(kCompanyWords), limit);
  add_word(text, r.pick(kCompanyKinds), limit);
  add_word(text, r.pick(kCompanyEnds), limit);
  return text;
}

// Both names are drawn before the form is chosen, so every form starts from the same two picks.
// Title, initial and suffix are optional and are dropped when they do not fit.
std::string make_name(Random& r, std::size_t limit) {
  std::string_view first = r.pick(kFirstNames);
  std::string_view last = r.pick(kLastNames);
  std::string text;
  if (r.chance(4)) {
    // Filed the way some lists are kept: "Last, First".
    add_word(text, std::string(last) + ",", limit);
    add_word(text, first, limit);
    return text;
  }
  if (r.chance(6)) add_word(text, r.pick(kTitles), limit);
  add_word(text, first, limit);
  if (r.chance(30)) add_word(text, r.pick(kInitials), limit);
  // The last name always goes in: when title, first name and initial leave
  // no room for it, the first name's initial alone stands before it.
  if (!add_word(text, last, limit)) {
    // Starting afresh throws away the title and the middle initial as well. "Mrs. Christopher A.
    // Schwarzenegger" becomes "C. Schwarzenegger", 2 + 1 + 14 = 17 characters, which is the
    // longest this form gets with the present table. A longer last name must still fit the limit
    // this way, since the result of the second add_word is not looked at.
    text = std::string(first.substr(0, 1)) + ".";
    add_word(text, last, limit);
  }
  // Comes after the fallback, so a shortened name can still take a suffix if there is room.
  if (r.chance(8)) add_word(text, r.pick(kSuffixes), limit);
  return text;
}

std::string make_street(Random& r, std::size_t limit) {
  std::string text;
  if (r.chance(5)) {
    add_word(text, "P.O. Box", limit);
    add_word(text, std::to_string(1 + r.below(9999)), limit);
    return text;
  }
  // The inner draw picks the range first: half of the house numbers run from 1 to 999, the other
  // half from 1 to 99999. The added 1 keeps zero out.
  add_word(text, std::to_string(1 + r.below(r.chance(50) ? 999 : 99999)), limit);
  if (r.chance(15)) add_word(text, r.pick(kDirections), limit);
  add_word(text, r.pick(kStreetNames), limit);
  add_word(text, r.pick(kStreetKinds), limit);
  if (r.chance(20)) {
    std::string unit(r.pick(kUnits));
    std::string number = std::to_string(1 + r.below(400));
    // below(6) gives 0 to 5, hence a letter from A to F after the number.
    if (r.chance(30)) number += static_cast<char>('A' + r.below(6));
    // Unit and number go in as one word, so a tight limit drops both and never leaves "Apt"
    // without its number. The sign "#" is joined directly, as in "#12B", while the others take a
    // blank, as in "Apt 12B".
    add_word(text, unit == "#" ? unit + number : unit + " " + number, limit);
  }
  return text;
}

std::string make_city_state_zip(Random& r, std::size_t limit) {
  const Place& place = kPlaces[r.below(sizeof kPlaces / sizeof kPlaces[0])];
  char zip[16];
  // Three digits from the table and two drawn ones, both padded with zeros: a base of 54 and a
  // draw of 7 give "05407".
  std::snprintf(zip, sizeof zip, "%03u%02u", place.zip_base, r.below(100));
  std::string text;
  // This part is not measured against the limit, so a city added to the table has to be short
  // enough by itself. The longest now, "Rancho Santa Margarita" with state and ZIP, takes 22 + 2 +
  // 2 + 1 + 5 = 32 characters.
  text.append(place.city).append(", ").append(place.state).append(" ").append(zip);
  // The four digits are drawn whether or not they are used, so the phone number that follows
  // starts at the same point in the stream either way.
  std::string plus4 = digits(r, 4);
  // The extension needs five more characters, the hyphen included, and is left off when they would
  // pass the limit.
  if (r.chance(25) && text.size() + 1 + plus4.size() <= limit) text.append("-").append(plus4);
  return text;
}

// Eight in a hundred records have no phone. The others get ten digits without punctuation: 201 to
// 989, then 200 to 999, then four free digits.
std::string make_phone(Random& r) {
  if (r.chance(8)) return "";
  return std::to_string(201 + r.below(789)) + std::to_string(200 + r.below(800)) + digits(r, 4);
}

}  // namespace

// All fields share one stream, so the order of the calls is part of the result. A draw added or
// removed in one maker changes whatever is drawn after it in the same record, but no other record.
Record make_list_record(std::uint64_t seed, std::int64_t index) {
  Random r(seed, index);
  const std::size_t company_limit = static_cast<std::size_t>(kFields[0].limit);
  const std::size_t name_limit = static_cast<std::size_t>(kFields[1].limit);
  // About a third of the records have a firm. The name may be left out only when there is one, so
  // a record never lacks both.
  std::string company = r.chance(35) ? make_company(r, company_limit) : "";
  // A few entries are a firm with no one named.
  std::string name = !company.empty() && r.chance(5) ? "" : make_name(r, name_limit);
  // Lists typed long ago are often in capitals throughout.
  bool capitals = r.chance(10);
  std::string street = make_street(r, static_cast<std::size_t>(kFields[2].limit));
  std::string city = make_city_state_zip(r, static_cast<std::size_t>(kFields[3].limit));
  std::string phone = make_phone(r);
  // The choice was drawn earlier but is applied here, once the fields are complete. The phone is
  // left out because it holds digits only.
  if (capitals) {
    company = upper(company);
    name = upper(name);
    street = upper(street);
    city = upper(city);
  }
  // These pointers look into the strings above, so they must be taken after the change to capitals
  // and the strings must outlive the call. The order matches the indexes into kFields used for the
  // limits.
  const char* texts[5] = {company.c_str(), name.c_str(), street.c_str(), city.c_str(), phone.c_str()};
  return format_record(texts);
}

std::string make_list(std::uint64_t seed, std::int64_t count) {
  std::string bytes;
  // `count` must not be negative, as the cast would turn it into a huge size. The whole list is
  // held in memory; write_list makes the same bytes one record at a time.
  bytes.reserve(static_cast<std::size_t>(count) * kRecordSize);
  for (std::int64_t i = 0; i < count; ++i) {
    Record rec = make_list_record(seed, i);
    // The length is passed along, so the record is copied in full whatever bytes it holds.
    bytes.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  return bytes;
}

bool write_list(Io& io, const char* name, std::uint64_t seed, std::int64_t count, bool replace) {
  OutStream out;
  // O_EXCL makes the system refuse an existing name with EEXIST, with no gap between check and
  // creation. O_TRUNC empties the old file at once, so a failure later on leaves neither the old
  // list nor the new one.
  int flags = O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL);
  // Returns before the unlink below, so a file that was refused because it exists is not removed.
  if (!out.open(io, name, flags, 0644)) return false;
  bool ok = true;
  for (std::int64_t i = 0; ok && i < count; ++i) {
    Record rec = make_list_record(seed, i);
    ok = out.write(rec.data(), rec.size());
  }
  // Closing and unlinking may both change errno, so the cause of a failed write is put aside
  // first.
  int saved = errno;
  // Closes after a failed write too, and a failing close spoils the whole list even if each write
  // went well. Its error then replaces the saved one.
  if (!out.close()) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    io.unlink(name);
    errno = saved;
  }
  return ok;
}

}  // namespace maillist::tools
