// The "City, State, Zip" line taken apart: "City, ST 12345", "City, ST
// 12345-6789", "City ST 12345" and the Canadian "City, PR A1A 1A1", and
// every line join_city_state_zip writes for other countries: "Paris,
// 75007", "London, SW1A 2AA", "Mexico City, CDMX 03940".  The ZIP stays
// text, leading zeros and all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace maillist {

struct CityStateZip {
  std::string city;
  std::string state;
  std::string zip;
};

// The parts of a line, or nothing when it is none of the forms above (a
// line without a postal code, or without a comma but in the US form).
std::optional<CityStateZip> parse_city_state_zip(std::string_view line);

// The line that City, State and Zip make: "City, ST 12345", with the parts
// that are empty left out; "City ST 12345" when only that form fits the
// field's 32 characters, so that a line taken apart comes back as a line
// that fits.  `utf8`: the parts are UTF-8, a character counted once however
// many bytes it takes; otherwise a byte is a character.
std::string join_city_state_zip(std::string_view city, std::string_view state, std::string_view zip,
                                bool utf8 = true);

}  // namespace maillist
