// Countries as addresses name them: the ISO 3166 codes and English names
// that the system's iso-codes data holds (its common name where it has one,
// "Bolivia" for "Bolivia, Plurinational State of"), with the variants people
// write ("USA", "United States of America", "UK").  A foreign address ends
// its City-State-Zip line in the country's name in capitals; the home
// country's addresses do not.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace maillist {

// Where Debian's iso-codes package puts the countries, and the folder of
// its translations of their names (LANGUAGE/LC_MESSAGES/iso_3166-1.mo).
inline constexpr const char* kIsoCountriesFile = "/usr/share/iso-codes/json/iso_3166-1.json";
inline constexpr const char* kLocaleFolder = "/usr/share/locale";

struct Country {
  std::string alpha2;  // "CA"
  std::string alpha3;  // "CAN"
  std::string name;    // the common name, else the name: "Canada"
  std::vector<std::string> other_names;  // the name and official name beside it
};

class Countries {
 public:
  // No countries: every country is written as given.
  Countries() = default;
  // The countries of an iso_3166-1.json text; nothing when it is not one.
  static std::optional<Countries> from_json(std::string_view text);
  // The countries of the system's data; none when the file cannot be read.
  // A name that is none of the English ones is looked for in the names of
  // every language that the catalogues under `locale_folder` translate
  // ("Deutschland", "M\u00E9xico"), read the first time one is asked for.
  static Countries installed(const char* path = kIsoCountriesFile, const char* locale_folder = kLocaleFolder);

  // The country a code or a name stands for, in any case and blanks, dots
  // ignored ("u.s.a." is the USA), its names in other languages too unless
  // `english_only`; nothing when it is none.
  const Country* find(std::string_view text, bool english_only = false) const;
  bool empty() const { return countries_.empty(); }

 private:
  using Keys = std::vector<std::pair<std::string, std::size_t>>;
  // The names in other languages, read once, by whichever caller asks first.
  struct Translations {
    std::string folder;
    std::once_flag read;
    Keys keys;
  };

  void index();
  void read_translations(Translations& t) const;

  std::vector<Country> countries_;
  // Every code, name and variant as it is compared, with its country's
  // place, in order.
  Keys keys_;
  std::shared_ptr<Translations> translations_;  // none: English names only
};

// The country of the North American numbering plan, where a phone's
// leading 1 is the country code: the US, Canada and the Caribbean members.
bool in_north_american_plan(std::string_view alpha2);

// How a country stands at the end of a City-State-Zip line: the country's
// name in capitals, or the text as given in capitals when it is none that
// `countries` knows; empty for the `home` country (a code or a name) or an
// empty text.
std::string country_suffix(std::string_view country, std::string_view home, const Countries& countries);

// A City-State-Zip line with its trailing country taken off: the line
// before it and the country's name as it was written, when the line ends in
// a country's name in capitals ("Toronto, ON M5V 2T6 CANADA").
struct TrailingCountry {
  std::string_view line;
  std::string_view country;
};
std::optional<TrailingCountry> split_trailing_country(std::string_view line, const Countries& countries);

// UTF-8 text in capitals: ASCII and the Latin-1 letters (é to É).
std::string upper_utf8(std::string_view text);

}  // namespace maillist
