// The ISO 3166 countries read from iso-codes' JSON file, and the country at
// the end of a City-State-Zip line.
#include "core/interchange/countries.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>

#include "core/interchange/message_catalog.h"
#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

// The file's shape is one object holding an array of flat objects of
// strings: just that much JSON is read, and anything else refuses the file.
class FlatJson {
 public:
  explicit FlatJson(std::string_view text) : s_(text) {}

  // Reads {"key": [{...}, ...]} by descent; the outer key's name is not checked. After a comma
  // another object or pair must follow, so a trailing comma refuses the file, as does anything but
  // blanks after the last brace. An empty array gives an empty list.
  std::optional<std::vector<std::map<std::string, std::string>>> entries() {
    std::vector<std::map<std::string, std::string>> out;
    std::string key;
    if (!consume('{') || !string(key) || !consume(':') || !consume('[')) return std::nullopt;
    if (!peek(']')) {
      do {
        std::map<std::string, std::string> entry;
        if (!consume('{')) return std::nullopt;
        if (!peek('}')) {
          do {
            std::string k, v;
            if (!string(k) || !consume(':') || !string(v)) return std::nullopt;
            entry[k] = std::move(v);
          } while (consume(','));
        }
        if (!consume('}')) return std::nullopt;
        out.push_back(std::move(entry));
      } while (consume(','));
    }
    if (!consume(']') || !consume('}')) return std::nullopt;
    skip_blanks();
    if (at_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  void skip_blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  bool peek(char c) {
    skip_blanks();
    return at_ < s_.size() && s_[at_] == c;
  }
  bool consume(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // Appends to `out`, so the caller passes an empty string. On false at_ may stand inside the
  // string; no caller resumes from there, since one refusal ends the whole parse.
  bool string(std::string& out) {
    if (!consume('"')) return false;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      c = s_[at_++];
      switch (c) {
        case '"': case '\\': case '/': out += c; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > s_.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            char h = s_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          // The names hold no characters beyond the first plane's.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            // U+00E9 makes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return consume('"');
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// A code or a name as it is compared: lower case (ASCII and the Latin-1
// letters of UTF-8), dots dropped, blanks squeezed and trimmed.
std::string comparable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') continue;
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += ascii_lower(c);
    // U+00C0 to U+00DE, but for the multiplication sign, are capitals
    // whose small letters stand 0x20 above them.
    if (c == '\xC3' && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[++i]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) n = static_cast<unsigned char>(n + 0x20);
      out += static_cast<char>(n);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What people write that is in none of the data's names.
struct Variant {
  std::string_view text;
  std::string_view alpha2;
};
constexpr Variant kVariants[] = {
    {"uk", "GB"},      {"great britain", "GB"}, {"england", "GB"}, {"scotland", "GB"}, {"wales", "GB"},
    {"northern ireland", "GB"}, {"america", "US"}, {"holland", "NL"}, {"the netherlands", "NL"},
};

// A catalogue is some 30 kB; a file far larger, or a folder of more
// languages than there are, is not the iso-codes package.
constexpr std::size_t kLargestCatalog = std::size_t{1} << 20;
constexpr std::size_t kMostLanguages = 1000;
// No country's name in any language is longer.
constexpr std::size_t kLongestName = 200;

// The bytes of a small file, or nothing when it cannot be read or is too large.
std::optional<std::string> read_small(const std::string& path, std::size_t largest) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char piece[1 << 14];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, static_cast<std::size_t>(in.gcount()));
    if (text.size() > largest) return std::nullopt;
  }
  if (!in.eof()) return std::nullopt;
  return text;
}

// The count must match the list: with an entry too few, the array would end in an empty
// string_view, and an empty code would then count as a member.
constexpr std::array<std::string_view, 25> kNorthAmericanPlan = {
    "US", "CA", "AG", "AI", "AS", "BB", "BM", "BS", "DM", "DO", "GD", "GU", "JM",
    "KN", "KY", "LC", "MP", "MS", "PR", "SX", "TC", "TT", "VC", "VG", "VI"};

}  // namespace

std::optional<Countries> Countries::from_json(std::string_view text) {
  auto entries = FlatJson(text).entries();
  if (!entries) return std::nullopt;
  Countries out;
  for (auto& e : *entries) {
    Country c;
    c.alpha2 = e["alpha_2"];
    c.alpha3 = e["alpha_3"];
    // A missing key makes operator[] add an empty string, and std::map keeps these references
    // valid through the later additions.
    const std::string& name = e["name"];
    const std::string& common = e["common_name"];
    if (c.alpha2.size() != 2 || name.empty()) return std::nullopt;
    c.name = common.empty() ? name : common;
    if (!common.empty()) c.other_names.push_back(name);
    if (!e["official_name"].empty()) c.other_names.push_back(e["official_name"]);
    out.countries_.push_back(std::move(c));
  }
  out.index();
  return out;
}

// Keys hold places in countries_, not pointers, so they stay right when the object is copied or
// moved. They must be built anew whenever countries_ changes.
void Countries::index() {
  keys_.clear();
  for (std::size_t i = 0; i < countries_.size(); ++i) {
    const Country& c = countries_[i];
    for (std::string_view k : {std::string_view(c.alpha2), std::string_view(c.alpha3), std::string_view(c.name)})
      keys_.emplace_back(comparable(k), i);
    for (const std::string& n : c.other_names) keys_.emplace_back(comparable(n), i);
    for (const Variant& v : kVariants)
      if (v.alpha2 == c.alpha2) keys_.emplace_back(std::string(v.text), i);
  }
  std::sort(keys_.begin(), keys_.end());
}

Countries Countries::installed(const char* path, const char* locale_folder) {
  // The file is some 50 kB; anything far larger is not it.
  const std::optional<std::string> text = read_small(path, std::size_t{4} << 20);
  if (!text) return {};
  auto countries = from_json(*text);
  if (!countries) return {};
  if (locale_folder != nullptr) {
    countries->translations_ = std::make_shared<Translations>();
    countries->translations_->folder = locale_folder;
  }
  return std::move(*countries);
}

void Countries::read_translations(Translations& t) const {
  // The English texts the catalogues translate, each with its country.
  Keys english;
  for (std::size_t i = 0; i < countries_.size(); ++i) {
    english.emplace_back(countries_[i].name, i);
    for (const std::string& n : countries_[i].other_names) english.emplace_back(n, i);
  }
  std::sort(english.begin(), english.end());
  DIR* folder = opendir(t.folder.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> languages;
  while (const dirent* e = readdir(folder)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
    languages.emplace_back(name);
    if (languages.size() == kMostLanguages) break;
  }
  closedir(folder);
  std::sort(languages.begin(), languages.end());
  for (const std::string& language : languages) {
    const std::optional<std::string> bytes =
        read_small(t.folder + "/" + language + "/LC_MESSAGES/iso_3166-1.mo", kLargestCatalog);
    if (!bytes) continue;
    const std::optional<std::vector<CatalogEntry>> entries = read_message_catalog(*bytes);
    if (!entries) continue;
    for (const CatalogEntry& entry : *entries) {
      if (entry.translation.empty() || entry.translation.size() > kLongestName) continue;
      auto it = std::lower_bound(english.begin(), english.end(), entry.original,
                                 [](const auto& k, std::string_view text) { return k.first < text; });
      if (it == english.end() || it->first != entry.original) continue;
      t.keys.emplace_back(comparable(entry.translation), it->second);
    }
  }
  std::sort(t.keys.begin(), t.keys.end());
  t.keys.erase(std::unique(t.keys.begin(), t.keys.end()), t.keys.end());
}

const Country* Countries::find(std::string_view text, bool english_only) const {
  const std::string key = comparable(text);
  auto in = [&](const Keys& keys) -> const Country* {
    auto it = std::lower_bound(keys.begin(), keys.end(), key,
                               [](const auto& entry, const std::string& k) { return entry.first < k; });
    return it != keys.end() && it->first == key ? &countries_[it->second] : nullptr;
  };
  if (const Country* c = in(keys_)) return c;
  if (english_only || translations_ == nullptr || key.empty() || key.size() > kLongestName) return nullptr;
  std::call_once(translations_->read, [&] { read_translations(*translations_); });
  return in(translations_->keys);
}

bool in_north_american_plan(std::string_view alpha2) {
  return std::find(kNorthAmericanPlan.begin(), kNorthAmericanPlan.end(), alpha2) != kNorthAmericanPlan.end();
}

std::string upper_utf8(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      out[i] = ascii_upper(out[i]);
    } else if (b == 0xC3 && i + 1 < out.size()) {
      // U+00E0 to U+00FE, but for the division sign, are small letters
      // whose capitals stand 0x20 below them.
      auto n = static_cast<unsigned char>(out[i + 1]);
      // é, C3 A9, becomes É, C3 89. ÿ, C3 BF, is left alone, since its capital does not begin with
      // C3; the length of the text never changes.
      if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[i + 1] = static_cast<char>(n - 0x20);
      ++i;
    }
  }
  return out;
}

std::string country_suffix(std::string_view country, std::string_view home, const Countries& countries) {
  while (!country.empty() && country.front() == ' ') country.remove_prefix(1);
  country = without_trailing_blanks(country);
  if (country.empty()) return {};
  const Country* c = countries.find(country);
  const Country* h = countries.find(home);
  // Known countries are compared by their place in `countries`, so "u.s.a." is at home for "US";
  // an unknown one is compared by its text.
  if (c != nullptr ? c == h : comparable(country) == comparable(home)) return {};
  return upper_utf8(c != nullptr ? std::string_view(c->name) : country);
}

std::optional<TrailingCountry> split_trailing_country(std::string_view line, const Countries& countries) {
  line = without_trailing_blanks(line);
  // The longest run of trailing words in capitals that names a country.
  std::size_t start = line.size();
  std::optional<TrailingCountry> found;
  while (start > 0) {
    std::size_t blank = line.rfind(' ', start - 1);
    if (blank == std::string_view::npos) break;
    std::string_view words = line.substr(blank + 1);
    std::string_view word = line.substr(blank + 1, start - blank - 1);
    if (word.empty() || upper_utf8(word) != word) break;
    // The line ends in the English name: the other languages' are not read.
    if (const Country* c = countries.find(words, true); c != nullptr && upper_utf8(c->name) == words)
      found = TrailingCountry{without_trailing_blanks(line.substr(0, blank)), words};
    start = blank;
  }
  return found;
}

}  // namespace maillist
