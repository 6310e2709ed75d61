// Duplicate records: exact keys, normalised keys and the grouping.
#include "core/interchange/duplicates.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "core/store/huge_pages.h"
#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

bool alnum_or_high(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

struct WordPair {
  std::string_view word, canonical;
};

// The spellings of the common street words and their one form.
constexpr std::array<WordPair, 40> kStreetWords = {{
    {"street", "st"},     {"str", "st"},      {"avenue", "ave"},   {"av", "ave"},      {"road", "rd"},
    {"boulevard", "blvd"}, {"blv", "blvd"},   {"drive", "dr"},     {"drv", "dr"},      {"lane", "ln"},
    {"court", "ct"},      {"place", "pl"},    {"parkway", "pkwy"}, {"pky", "pkwy"},    {"highway", "hwy"},
    {"circle", "cir"},    {"terrace", "ter"}, {"square", "sq"},    {"suite", "ste"},   {"apartment", "apt"},
    {"building", "bldg"}, {"floor", "fl"},    {"route", "rte"},    {"expressway", "expy"}, {"freeway", "fwy"},
    {"trail", "trl"},     {"way", "wy"},      {"north", "n"},      {"south", "s"},     {"east", "e"},
    {"west", "w"},        {"northeast", "ne"}, {"northwest", "nw"}, {"southeast", "se"}, {"southwest", "sw"},
    {"mount", "mt"},      {"fort", "ft"},     {"saint", "st"},     {"post", "po"},     {"office", "ofc"},
}};

std::string_view canonical_word(std::string_view w) {
  for (const auto& p : kStreetWords)
    if (p.word == w) return p.canonical;
  return w;
}

// The bytes of a field that the exact comparison sees, one at a time:
// blanks and NUL skipped, ASCII letters folded to lower case.
struct ExactBytes {
  const char* p;
  const char* end;
  int next() {
    while (p < end && (*p == ' ' || *p == '\0')) ++p;
    return p < end ? static_cast<unsigned char>(ascii_lower(*p++)) : -1;
  }
};

ExactBytes exact_bytes(const std::uint8_t* rec, std::size_t i) {
  std::string_view f = field_bytes(rec, i);
  return {f.data(), f.data() + f.size()};
}

}  // namespace

namespace {

// Each byte as the exact comparison sees it: 0 for one it skips (a blank, a
// NUL), ASCII capitals as small letters, every other byte as itself.
constexpr std::array<std::uint8_t, 256> make_exact_bytes() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b == ' ' ? 0 : static_cast<std::uint8_t>(ascii_lower(static_cast<char>(b)));
  return t;
}
constexpr auto kExactBytes = make_exact_bytes();

}  // namespace

namespace {

// A key for each place in the bytes compared: each byte counts times the
// key of its place among the bytes not skipped, so that nothing needs to be
// gathered first.
constexpr std::array<std::uint64_t, kRecordSize + kFieldCount + 1> make_place_keys() {
  std::array<std::uint64_t, kRecordSize + kFieldCount + 1> keys{};
  std::uint64_t x = 0;
  for (auto& key : keys) {
    x += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    key = (z ^ (z >> 31)) | 1;
  }
  return keys;
}
constexpr auto kPlaceKeys = make_place_keys();

// The hash of the bytes compared, each field's followed by a mark of its
// end that no byte can be.
template <class FieldAt>
std::uint64_t exact_hash_of(FieldAt field) {
  constexpr std::uint64_t kFieldEnd = 256;
  std::uint64_t h = 0;
  std::size_t place = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto [p, length] = field(i);
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint64_t b = kExactBytes[p[k]];
      h += b * kPlaceKeys[place];
      place += b != 0;
    }
    h += kFieldEnd * kPlaceKeys[place++];
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 29);
}

}  // namespace

std::uint64_t exact_hash(const std::uint8_t* rec) {
  return exact_hash_of([rec](std::size_t i) {
    return std::pair{rec + kFields[i].offset, static_cast<std::size_t>(kFields[i].width)};
  });
}

std::uint64_t exact_hash(const FieldViews& fields) {
  return exact_hash_of([&fields](std::size_t i) {
    return std::pair{reinterpret_cast<const std::uint8_t*>(fields[i].data()), fields[i].size()};
  });
}

namespace {

bool exact_equal(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    ExactBytes x = exact_bytes(a, i), y = exact_bytes(b, i);
    for (;;) {
      int c = x.next(), d = y.next();
      if (c != d) return false;
      if (c < 0) break;
    }
  }
  return true;
}

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

std::string exact_form(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (char c : bytes)
    if (c != ' ' && c != '\0') s += ascii_lower(c);
  return s;
}

std::string normalised_form(std::string_view bytes, bool street_words) {
  std::string cleaned;
  for (char c : bytes) {
    if (c == '.' || c == '\'') continue;
    cleaned += alnum_or_high(c) ? ascii_lower(c) : ' ';
  }
  std::string out;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    while (i < cleaned.size() && cleaned[i] == ' ') ++i;
    std::size_t j = cleaned.find(' ', i);
    if (j == std::string::npos) j = cleaned.size();
    if (j > i) {
      std::string_view w(cleaned.data() + i, j - i);
      if (!out.empty()) out += ' ';
      out.append(street_words ? canonical_word(w) : w);
    }
    i = j;
  }
  return out;
}

bool ExactDuplicates::add(std::uint32_t n) { return add(n, exact_hash(record_(n).data())); }

namespace {

// A slot keeps 32 bits of a hash, the low and the high half folded: its
// low bits choose the slot, the rest tell most other hashes apart.
std::uint32_t folded(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

}  // namespace

bool ExactDuplicates::add(std::uint32_t n, std::uint64_t hash) {
  if (2 * (used_ + 1) > numbers_.size()) grow(numbers_.empty() ? 1024 : 2 * numbers_.size());
  const std::uint32_t h = folded(hash);
  std::size_t mask = numbers_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (numbers_[i] == kEmpty) {
      numbers_[i] = n;
      hashes_[i] = h;
      ++used_;
      return true;
    }
    // The records themselves are looked at only when the hashes agree.
    if (hashes_[i] == h && exact_equal(record_(numbers_[i]).data(), record_(n).data())) return false;
  }
}

bool ExactDuplicates::contains(std::uint64_t hash, const std::uint8_t* record) const {
  if (numbers_.empty()) return false;
  const std::uint32_t h = folded(hash);
  const std::size_t mask = numbers_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (numbers_[i] == kEmpty) return false;
    if (hashes_[i] == h && exact_equal(record_(numbers_[i]).data(), record)) return true;
  }
}

void ExactDuplicates::prefetch(std::uint64_t hash) const {
  if (numbers_.empty()) return;
  std::size_t i = folded(hash) & (numbers_.size() - 1);
  __builtin_prefetch(&numbers_[i]);
  __builtin_prefetch(&hashes_[i]);
}

void ExactDuplicates::reserve(std::size_t count) {
  std::size_t size = 1024;
  while (size < 2 * count) size *= 2;
  if (size > numbers_.size()) grow(size);
}

void ExactDuplicates::grow(std::size_t size) {
  std::vector<std::uint32_t> hashes;
  std::vector<std::uint32_t> numbers;
  hashes.reserve(size);
  numbers.reserve(size);
  advise_huge_pages(hashes.data(), size * sizeof(std::uint32_t));
  advise_huge_pages(numbers.data(), size * sizeof(std::uint32_t));
  hashes.resize(size);
  numbers.resize(size, kEmpty);
  for (std::size_t k = 0; k < numbers_.size(); ++k) {
    if (numbers_[k] == kEmpty) continue;
    for (std::size_t i = hashes_[k] & (size - 1);; i = (i + 1) & (size - 1)) {
      if (numbers[i] == kEmpty) {
        numbers[i] = numbers_[k];
        hashes[i] = hashes_[k];
        break;
      }
    }
  }
  hashes_.swap(hashes);
  numbers_.swap(numbers);
}

std::vector<std::vector<std::size_t>> group_duplicates(const std::uint8_t* records, std::size_t count) {
  UnionFind sets(count);
  // Records meet when their name and one of street or City-State-Zip agree;
  // an empty street or line is no evidence.  A record without a name is
  // known by its company.
  std::unordered_map<std::string, std::size_t> first_by_street, first_by_csz;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* rec = records + k * kRecordSize;
    std::string name = normalised_form(field_bytes(rec, FieldId::name), false);
    if (name.empty()) name = "\x01" + normalised_form(field_bytes(rec, FieldId::company), false);
    std::string street = normalised_form(field_bytes(rec, FieldId::street), true);
    std::string csz = normalised_form(field_bytes(rec, FieldId::city_state_zip), true);
    if (!street.empty()) {
      auto [it, fresh] = first_by_street.try_emplace(name + '\0' + street, k);
      if (!fresh) sets.join(it->second, k);
    }
    if (!csz.empty()) {
      auto [it, fresh] = first_by_csz.try_emplace(name + '\0' + csz, k);
      if (!fresh) sets.join(it->second, k);
    }
  }
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t root = sets.find(k);
    auto [it, fresh] = group_of_root.try_emplace(root, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(k);
  }
  std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
  return groups;
}

std::vector<std::size_t> exact_repeats(const std::uint8_t* records, std::size_t count) {
  ExactDuplicates seen([records](std::uint32_t n) {
    RecordBytes r;
    std::memcpy(r.data(), records + std::size_t{n} * kRecordSize, kRecordSize);
    return r;
  });
  seen.reserve(count);
  std::vector<std::size_t> repeats;
  for (std::size_t k = 0; k < count; ++k)
    if (!seen.add(static_cast<std::uint32_t>(k))) repeats.push_back(k);
  return repeats;
}

}  // namespace maillist
