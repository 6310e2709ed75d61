// Countries by their names in other languages: iso-codes' own catalogues,
// read only when an English name does not answer, and catalogues that are
// broken or hostile, which give no names and no crash.
#include "core/interchange/countries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/interchange/message_catalog.h"
#include "support/files.h"

namespace maillist {
namespace {

// A catalogue as msgfmt writes it, little-endian, without a hash table.
std::string catalogue(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  auto word = [&](std::uint32_t w) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((w >> (8 * i)) & 0xFF);
  };
  const auto n = static_cast<std::uint32_t>(entries.size());
  std::uint32_t strings = 28 + 16 * n;
  word(0x950412de), word(0), word(n), word(28), word(28 + 8 * n), word(0), word(0);
  std::string text;
  for (bool translated : {false, true}) {
    for (const auto& e : entries) {
      const std::string& s = translated ? e.second : e.first;
      word(static_cast<std::uint32_t>(s.size())), word(strings + static_cast<std::uint32_t>(text.size()));
      text += s + '\0';
    }
  }
  return out + text;
}

const char* kJson = R"({"3166-1": [
    {"alpha_2": "AT", "alpha_3": "AUT", "name": "Austria", "official_name": "Republic of Austria"},
    {"alpha_2": "DE", "alpha_3": "DEU", "name": "Germany"},
    {"alpha_2": "KR", "alpha_3": "KOR", "common_name": "South Korea", "name": "Korea, Republic of"},
    {"alpha_2": "NL", "alpha_3": "NLD", "name": "Netherlands"}]})";

// A locale folder of the catalogues given, by language, and the countries
// read from it.
struct Installed {
  test::TempDir dir;
  Countries countries;
  explicit Installed(const std::vector<std::pair<std::string, std::string>>& languages) {
    test::write_file(dir.file("countries.json"), kJson);
    ::mkdir(dir.file("locale").c_str(), 0700);
    for (const auto& [language, bytes] : languages) {
      ::mkdir(dir.file("locale/" + language).c_str(), 0700);
      ::mkdir(dir.file("locale/" + language + "/LC_MESSAGES").c_str(), 0700);
      test::write_file(dir.file("locale/" + language + "/LC_MESSAGES/iso_3166-1.mo"), bytes);
    }
    countries = Countries::installed(dir.file("countries.json").c_str(), dir.file("locale").c_str());
  }
};

TEST(CountryNames, EveryLanguageOfTheCatalogues) {
  Installed in({{"de", catalogue({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                                  {"Austria", "\u00D6sterreich"},
                                  {"Germany", "Deutschland"},
                                  {"Korea, Republic of", "Korea, Republik"}})},
                {"ko", catalogue({{"South Korea", "\uB300\uD55C\uBBFC\uAD6D"}})}});
  ASSERT_FALSE(in.countries.empty());
  struct Named {
    const char* text;
    const char* alpha2;
  };
  for (const Named& n : {Named{"Deutschland", "DE"}, Named{"\u00D6sterreich", "AT"}, Named{"\u00F6sterreich", "AT"},
                         Named{"\u00D6STERREICH", "AT"}, Named{"Korea, Republik", "KR"},
                         Named{"\uB300\uD55C\uBBFC\uAD6D", "KR"}, Named{"Holland", "NL"},
                         Named{"The Netherlands", "NL"}}) {
    const Country* c = in.countries.find(n.text);
    ASSERT_NE(c, nullptr) << n.text;
    EXPECT_EQ(c->alpha2, n.alpha2) << n.text;
  }
  // The line ends in the English name; the home country under any name
  // gets none.
  EXPECT_EQ(country_suffix("Deutschland", "AT", in.countries), "GERMANY");
  EXPECT_EQ(country_suffix("Korea, Republik", "DE", in.countries), "SOUTH KOREA");
  EXPECT_EQ(country_suffix("Deutschland", "DE", in.countries), "");
  EXPECT_EQ(country_suffix("Germany", "Deutschland", in.countries), "");
  EXPECT_EQ(country_suffix("\u00D6sterreich", "\u00D6STERREICH", in.countries), "");
  EXPECT_EQ(in.countries.find("Deutschland", true), nullptr);
  EXPECT_EQ(in.countries.find("Narnia"), nullptr);
}

// Catalogues cut short, lying about their sizes, or no catalogues at all
// give no names and end at once; the good one beside them is read.
TEST(CountryNames, BrokenAndHostileCataloguesGiveNoNames) {
  const std::string good = catalogue({{"Germany", "Deutschland"}, {"Austria", "Autriche"}});
  std::vector<std::pair<std::string, std::string>> languages = {{"de", good}};
  std::vector<std::string> bad = {"", "\xDE\x12\x04\x95", std::string(64, '\xFF'), good.substr(0, 40),
                                  good.substr(0, good.size() - 3)};
  // A count of four thousand million entries; an offset past the end.
  std::string huge = good;
  huge[8] = huge[9] = huge[10] = huge[11] = '\xFF';
  bad.push_back(huge);
  std::string past = good;
  past[32] = '\x7F';
  bad.push_back(past);
  // A string of 4 GiB at offset 0.
  std::string long_string = good;
  long_string[28] = long_string[29] = long_string[30] = long_string[31] = '\xFF';
  bad.push_back(long_string);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(read_message_catalog(bad[i])) << "catalogue " << i;
    languages.emplace_back("x" + std::to_string(i), bad[i]);
  }
  // Big-endian is a catalogue too.
  std::string swapped = good;
  for (std::size_t w = 0; w + 4 <= 28 + 16 * 2; w += 4) std::swap(swapped[w], swapped[w + 3]), std::swap(swapped[w + 1], swapped[w + 2]);
  ASSERT_TRUE(read_message_catalog(swapped));
  EXPECT_EQ(read_message_catalog(swapped)->at(0).translation, "Deutschland");
  // A file far larger than any catalogue is not read.
  languages.emplace_back("zz", std::string(std::size_t{3} << 20, 'x'));

  const auto start = std::chrono::steady_clock::now();
  Installed in(languages);
  ASSERT_NE(in.countries.find("Deutschland"), nullptr);
  EXPECT_EQ(in.countries.find("Deutschland")->alpha2, "DE");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // No locale folder: the English names alone.
  test::TempDir dir;
  test::write_file(dir.file("countries.json"), kJson);
  Countries english = Countries::installed(dir.file("countries.json").c_str(), dir.file("none").c_str());
  EXPECT_EQ(english.find("Deutschland"), nullptr);
  EXPECT_NE(english.find("Germany"), nullptr);
}

TEST(CountryNames, TheSystemsCataloguesNameTheCountriesPeopleWrite) {
  Countries countries = Countries::installed();
  if (countries.empty()) GTEST_SKIP() << "the iso-codes package is not installed";
  if (!test::file_exists(std::string(kLocaleFolder) + "/de/LC_MESSAGES/iso_3166-1.mo"))
    GTEST_SKIP() << "iso-codes' translations are not installed";
  struct Named {
    const char* text;
    const char* alpha2;
    const char* suffix;  // with home US
  };
  for (const Named& n : {Named{"Deutschland", "DE", "GERMANY"}, Named{"\u00D6sterreich", "AT", "AUSTRIA"},
                         Named{"M\u00E9xico", "MX", "MEXICO"}, Named{"Brasil", "BR", "BRAZIL"},
                         Named{"The Netherlands", "NL", "NETHERLANDS"}, Named{"Nederland", "NL", "NETHERLANDS"},
                         Named{"Espa\u00F1a", "ES", "SPAIN"}, Named{"Great Britain", "GB", "UNITED KINGDOM"},
                         Named{"Korea, Republic of", "KR", "SOUTH KOREA"}}) {
    const Country* c = countries.find(n.text);
    ASSERT_NE(c, nullptr) << n.text;
    EXPECT_EQ(c->alpha2, n.alpha2) << n.text;
    EXPECT_EQ(country_suffix(n.text, "US", countries), n.suffix) << n.text;
    EXPECT_EQ(country_suffix(n.text, n.alpha2, countries), "") << n.text;
  }
}

}  // namespace
}  // namespace maillist
