// Parsing and joining the City-State-Zip line.
#include "core/interchange/city_state_zip.h"

#include "core/interchange/interchange.h"

namespace maillist {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool blank(char c) { return c == ' '; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The length of the ZIP or postal code that ends `s`, or 0.
std::size_t zip_at_end(std::string_view s) {
  auto all = [](std::string_view t, auto pred) {
    for (char c : t)
      if (!pred(c)) return false;
    return true;
  };
  auto ends_us = [&](std::size_t n) {
    return s.size() >= n && all(s.substr(s.size() - n), digit);
  };
  // The size is tested first in each condition below, since n is unsigned and a subtraction on a
  // short line would wrap round to a huge index.
  std::size_t n = s.size();
  // 12345-6789
  if (n >= 10 && s[n - 5] == '-' && all(s.substr(n - 4), digit) && all(s.substr(n - 10, 5), digit)) return 10;
  // A1A 1A1 (or A1A1A1)
  auto canadian = [&](std::string_view t) {
    return t.size() == 3 && letter(t[0]) && digit(t[1]) && letter(t[2]);
  };
  auto canadian2 = [&](std::string_view t) {
    return t.size() == 3 && digit(t[0]) && letter(t[1]) && digit(t[2]);
  };
  if (n >= 7 && s[n - 4] == ' ' && canadian(s.substr(n - 7, 3)) && canadian2(s.substr(n - 3))) return 7;
  if (n >= 6 && canadian(s.substr(n - 6, 3)) && canadian2(s.substr(n - 3))) return 6;
  // Five digits that end a longer run match too: "123456" gives 5 here, and parse_city_state_zip
  // then turns the line down because a digit, not a blank or comma, stands before them.
  if (ends_us(5)) return 5;
  return 0;
}

}  // namespace

namespace {

// The line as join_city_state_zip writes it for any country: "City, 75007",
// "City, CDMX 03940", "City, SW1A 2AA", "City, 1012 AB".  The postal code
// begins at the first word after the last comma that holds a digit and
// ends the line: its words hold a digit, or are one or two letters.  The
// words before it are the state.  A line with a word after the code (a
// country's name) is no such line.
std::optional<CityStateZip> parse_joined(std::string_view s) {
  const std::size_t comma = s.rfind(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view city = trim(s.substr(0, comma));
  const std::string_view tail = trim(s.substr(comma + 1));
  if (city.empty() || tail.empty()) return std::nullopt;
  std::size_t zip = std::string_view::npos;
  for (std::size_t word = 0; word < tail.size();) {
    std::size_t end = tail.find(' ', word);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view w = tail.substr(word, end - word);
    bool has_digit = false;
    for (char c : w) has_digit = has_digit || digit(c);
    if (zip == std::string_view::npos && has_digit) zip = word;
    else if (zip != std::string_view::npos && !has_digit && !w.empty() && w.size() > 2) return std::nullopt;
    word = end + 1;
  }
  if (zip == std::string_view::npos) return std::nullopt;
  return CityStateZip{std::string(city), std::string(trim(tail.substr(0, zip))), std::string(tail.substr(zip))};
}

// The US and Canadian forms.
std::optional<CityStateZip> parse_north_american(std::string_view s) {
  std::size_t zn = zip_at_end(s);
  if (zn == 0 || zn == s.size()) return std::nullopt;
  std::string_view zip = s.substr(s.size() - zn);
  std::string_view rest = s.substr(0, s.size() - zn);
  // The ZIP stands on its own: a blank (or a comma) before it.
  if (!blank(rest.back()) && rest.back() != ',') return std::nullopt;
  rest = trim(rest);
  if (!rest.empty() && rest.back() == ',') rest = trim(rest.substr(0, rest.size() - 1));
  // Two letters of state or province, set off from the city.
  if (rest.size() < 4) return std::nullopt;
  std::string_view state = rest.substr(rest.size() - 2);
  if (!letter(state[0]) || !letter(state[1])) return std::nullopt;
  rest = rest.substr(0, rest.size() - 2);
  if (!blank(rest.back()) && rest.back() != ',') return std::nullopt;
  rest = trim(rest);
  if (!rest.empty() && rest.back() == ',') rest = trim(rest.substr(0, rest.size() - 1));
  if (rest.empty()) return std::nullopt;
  return CityStateZip{std::string(rest), std::string(state), std::string(zip)};
}

}  // namespace

std::optional<CityStateZip> parse_city_state_zip(std::string_view line) {
  const std::string_view s = trim(line);
  if (auto csz = parse_north_american(s)) return csz;
  return parse_joined(s);
}

std::string join_city_state_zip(std::string_view city, std::string_view state, std::string_view zip, bool utf8) {
  std::string tail(state);
  if (!zip.empty()) {
    if (!tail.empty()) tail += ' ';
    tail += zip;
  }
  if (city.empty() || tail.empty()) return std::string(city) + tail;
  std::string line = std::string(city) + ", " + tail;
  // Only a line exactly one character over gains from losing its comma: 33 characters become 32. A
  // longer one would not fit either way and keeps it.
  const auto limit = static_cast<std::size_t>(field(FieldId::city_state_zip).limit);
  if (character_count(line, utf8) == limit + 1) line.erase(city.size(), 1);
  return line;
}

}  // namespace maillist
