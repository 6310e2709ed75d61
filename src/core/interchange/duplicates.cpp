// Duplicate records: exact keys, normalised keys and the grouping.
#include "core/interchange/duplicates.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "core/interchange/city_state_zip.h"
#include "core/store/parallel.h"
#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

constexpr bool alnum_or_high(char c) {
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
  // A number ("27310", "4th") is no street word; the rest are told apart
  // by their length and first letter before their bytes are compared.
  if (w.size() < 2 || (w[0] >= '0' && w[0] <= '9')) return w;
  for (const auto& p : kStreetWords)
    if (p.word.size() == w.size() && p.word[0] == w[0] && p.word == w) return p.canonical;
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

// Appends the `length` bytes at p that the comparison keeps, as it sees
// them, at out + n; returns the new n.
std::size_t gather_exact(const std::uint8_t* p, std::size_t length, std::uint8_t* out, std::size_t n) {
  for (std::size_t k = 0; k < length; ++k) {
    const std::uint8_t b = kExactBytes[p[k]];
    out[n] = b;
    n += b != 0;
  }
  return n;
}

#if defined(__x86_64__)
// For each mask of the bytes kept among eight: the shuffle that moves them
// to the front, and how many they are.
struct KeptBytes {
  alignas(16) std::uint8_t order[256][16];
  std::uint8_t count[256];
};
constexpr KeptBytes make_kept_bytes() {
  KeptBytes t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint8_t n = 0;
    for (std::uint8_t b = 0; b < 8; ++b)
      if ((mask >> b & 1) != 0) t.order[mask][n++] = b;
    t.count[mask] = n;
    for (unsigned k = n; k < 16; ++k) t.order[mask][k] = 0x80;
  }
  return t;
}
constexpr KeptBytes kKeptBytes = make_kept_bytes();

// Sixteen bytes: capitals lowered, the skipped ones and those `done` marks
// left out, the rest stored at out + n.
__attribute__((target("ssse3"))) inline std::size_t gather_16(__m128i x, unsigned done, std::uint8_t* out,
                                                              std::size_t n) {
  const __m128i from_a = _mm_sub_epi8(x, _mm_set1_epi8('A'));
  const __m128i capital = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8('Z' - 'A')), from_a);
  const __m128i low = _mm_add_epi8(x, _mm_and_si128(capital, _mm_set1_epi8(0x20)));
  const __m128i skipped = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_setzero_si128()));
  const auto kept = ~(static_cast<unsigned>(_mm_movemask_epi8(skipped)) | done) & 0xFFFFu;
  const unsigned first = kept & 0xFF, second = kept >> 8;
  const auto order = [](unsigned mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kKeptBytes.order[mask]));
  };
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), _mm_shuffle_epi8(low, order(first)));
  n += kKeptBytes.count[first];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), _mm_shuffle_epi8(_mm_srli_si128(low, 8), order(second)));
  return n + kKeptBytes.count[second];
}

// gather_exact sixteen bytes at a time, with the byte shuffle of SSSE3:
// nothing outside [p, p + length) is read, and up to 8 bytes past the new
// n may be written.
__attribute__((target("ssse3"))) std::size_t gather_exact_16(const std::uint8_t* p, std::size_t length,
                                                             std::uint8_t* out, std::size_t n) {
  // A shorter field is read as two loads of eight or four bytes that
  // overlap, the bytes read twice left out the second time.
  auto load = [p](std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    std::memcpy(&v, p + at, size);
    return v;
  };
  if (length < 4) return gather_exact(p, length, out, n);
  if (length < 8) {
    const std::uint64_t low = load(0, 4) | load(length - 4, 4) << 32;
    const unsigned done = 0xFF00u | ((1u << (8 - length)) - 1) << 4;
    return gather_16(_mm_cvtsi64_si128(static_cast<long long>(low)), done, out, n);
  }
  if (length < 16) {
    const __m128i x = _mm_set_epi64x(static_cast<long long>(load(length - 8, 8)), static_cast<long long>(load(0, 8)));
    return gather_16(x, ((1u << (16 - length)) - 1) << 8, out, n);
  }
  std::size_t k = 0;
  for (; k + 16 <= length; k += 16) n = gather_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), 0, out, n);
  // The field's last sixteen bytes, those already gathered left out.
  if (k < length)
    n = gather_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + length - 16)), (1u << (16 - (length - k))) - 1,
                  out, n);
  return n;
}
#endif

// The hash of the bytes compared: each field's bytes that are not skipped
// gathered back to back and hashed eight at a time, with the places where
// the fields end, so that bytes moved from one field to the next hash
// otherwise.  A record's fields hold kRecordSize bytes at the most.
template <class FieldAt>
std::uint64_t exact_hash_of(FieldAt field) {
  std::uint8_t gathered[kRecordSize + 8];
#if defined(__x86_64__)
  const bool sixteen = __builtin_cpu_supports("ssse3");
#endif
  std::size_t n = 0;
  std::uint64_t ends = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto [p, length] = field(i);
    const std::size_t room = std::min(length, kRecordSize - n);
#if defined(__x86_64__)
    n = sixteen ? gather_exact_16(p, room, gathered, n) : gather_exact(p, room, gathered, n);
#else
    n = gather_exact(p, room, gathered, n);
#endif
    ends = ends << 8 | n;
  }
  std::memset(gathered + n, 0, 8);
  std::uint64_t h = ends * 0x9E3779B97F4A7C15ull;
  for (std::size_t at = 0; at < n; at += 8) {
    std::uint64_t w;
    std::memcpy(&w, gathered + at, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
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


}  // namespace

namespace {

// Each byte as a word of the grouping holds it: letters in lower case,
// digits and bytes past ASCII as they are; kSkip for "." and "'", which
// are dropped inside a word; 0 for the rest, which end a word.
constexpr char kSkip = 1;
constexpr std::array<char, 256> make_word_bytes() {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    t[static_cast<std::size_t>(b)] = c == '.' || c == '\'' ? kSkip : alnum_or_high(c) ? ascii_lower(c) : '\0';
  }
  return t;
}
constexpr auto kWordBytes = make_word_bytes();

// The normalised form of a field into `out`, whose memory is reused.
void normalise_into(std::string_view bytes, bool street_words, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    // One word: its letters and digits, "." and "'" inside it dropped.
    char word[kRecordSize];
    std::size_t n = 0;
    for (; i < bytes.size(); ++i) {
      const char c = kWordBytes[static_cast<unsigned char>(bytes[i])];
      if (c == kSkip) continue;
      if (c == '\0') break;
      word[n++] = c;
    }
    ++i;
    if (n == 0) continue;
    if (!out.empty()) out += ' ';
    std::string_view w(word, n);
    out.append(street_words ? canonical_word(w) : w);
  }
}

}  // namespace

std::string normalised_form(std::string_view bytes, bool street_words) {
  std::string out;
  normalise_into(bytes, street_words, out);
  return out;
}

bool ExactDuplicates::add(std::uint32_t n) { return add(n, exact_hash(record_(n).data())); }

namespace {

// A slot keeps 32 bits of a hash, the low and the high half folded: its
// low bits choose the slot, the rest tell most other hashes apart.
std::uint32_t folded(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

}  // namespace

bool ExactDuplicates::add(std::uint32_t n, std::uint64_t hash) {
  if (2 * (used_ + 1) > slots_.size()) grow(slots_.empty() ? 1024 : 2 * slots_.size());
  const std::uint32_t h = folded(hash);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.number == kEmpty) {
      slot = {h, n};
      ++used_;
      return true;
    }
    // The records themselves are looked at only when the hashes agree.
    if (slot.hash == h && exact_equal(record_(slot.number).data(), record_(n).data())) return false;
  }
}

std::uint32_t ExactDuplicates::find(std::uint64_t hash, const std::uint8_t* record) const {
  if (slots_.empty()) return kNone;
  const std::uint32_t h = folded(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.number == kEmpty) return kNone;
    if (slot.hash == h && exact_equal(record_(slot.number).data(), record)) return slot.number;
  }
}

void ExactDuplicates::prefetch(std::uint64_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[folded(hash) & (slots_.size() - 1)]);
}

void ExactDuplicates::reserve(std::size_t count) {
  std::size_t size = 1024;
  while (size < 2 * count) size *= 2;
  if (size > slots_.size()) grow(size);
}

void ExactDuplicates::grow(std::size_t size) {
  std::vector<Slot> slots(size, Slot{0, kEmpty});
  for (const Slot& slot : slots_) {
    if (slot.number == kEmpty) continue;
    for (std::size_t i = slot.hash & (size - 1);; i = (i + 1) & (size - 1)) {
      if (slots[i].number == kEmpty) {
        slots[i] = slot;
        break;
      }
    }
  }
  slots_.swap(slots);
}

namespace {

// What two records must share to meet: the name and the street, or the
// name and the phone.
enum class Evidence { street, phone };

// A hash of the text, eight bytes at a time, after `seed`.
std::uint64_t text_hash(std::string_view s, std::uint64_t seed) {
  std::uint64_t h = seed ^ (s.size() * 0x9E3779B97F4A7C15ull);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// The text records meet by (none when a record gives no evidence of the
// kind): the normalised name (a record without one is known by its
// company), then the normalised street or the phone's digits.  Its
// strings are reused from record to record.
struct MeetingKey {
  std::string evidence, name;
  std::uint64_t name_hash = 0;
  const std::uint8_t* named = nullptr;  // the record `name` is of

  // Takes the key of a record; false when it gives no evidence of the kind.
  bool of(const std::uint8_t* rec, Evidence kind) {
    if (kind == Evidence::street) {
      normalise_into(field_bytes(rec, FieldId::street), true, evidence);
    } else {
      evidence.clear();
      for (char c : field_bytes(rec, FieldId::phone))
        if (c >= '0' && c <= '9') evidence += c;
    }
    if (evidence.empty()) return false;
    if (named != rec) {
      named = rec;
      normalise_into(field_bytes(rec, FieldId::name), false, name);
      if (name.empty()) {
        name = '\1';
        std::string company;
        normalise_into(field_bytes(rec, FieldId::company), false, company);
        name += company;
      }
      name_hash = text_hash(name, 0);
    }
    return true;
  }
  std::uint64_t hash() const { return text_hash(evidence, name_hash); }
  bool operator==(const MeetingKey& other) const { return name == other.name && evidence == other.evidence; }
};

// Where a record is: its town (with its state) and the first five
// characters of its ZIP, each empty when the line gives none.  A line that
// is none of the City-State-Zip forms is the town as it stands.
struct Place {
  std::string town, zip;

  Place() = default;
  explicit Place(const std::uint8_t* rec) {
    std::string line(field_bytes(rec, FieldId::city_state_zip));
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (auto csz = parse_city_state_zip(line)) {
      normalise_into(csz->city + ' ' + csz->state, false, town);
      normalise_into(csz->zip.substr(0, 5), false, zip);
    } else {
      normalise_into(line, false, town);
      // A ZIP alone is a ZIP.
      if (town.size() >= 5 && town.find_first_not_of("0123456789 ") == std::string::npos) {
        town.erase(std::remove(town.begin(), town.end(), ' '), town.end());
        zip = town.substr(0, 5);
        town.clear();
      }
    }
  }
  // Whether two records can be at one address: the town or the ZIP agrees
  // where both records have it, or neither is there to compare.
  bool agrees(const Place& o) const {
    const bool towns = !town.empty() && !o.town.empty(), zips = !zip.empty() && !o.zip.empty();
    return (towns && town == o.town) || (zips && zip == o.zip) || (!towns && !zips);
  }
  // What a group learns of its place from a record that joins it.
  void fill(const Place& o) {
    if (town.empty()) town = o.town;
    if (zip.empty()) zip = o.zip;
  }
};

}  // namespace

// Sorts the keys: each is moved into the bucket of its top bits, in place
// (one pass to count, one to move), then the buckets, small enough for the
// cache, are sorted on `workers` threads.
void sort_keys(std::vector<std::uint64_t>& keys, int workers) {
  constexpr int kBits = 12;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  auto bucket = [](std::uint64_t k) { return static_cast<std::size_t>(k >> (64 - kBits)); };
  std::vector<std::size_t> start(kBuckets + 1, 0);
  for (std::uint64_t k : keys) ++start[bucket(k) + 1];
  for (std::size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t b = 0; b < kBuckets; ++b) {
    while (next[b] < start[b + 1]) {
      std::uint64_t k = keys[next[b]];
      // Each key taken out goes to its bucket, and the one there comes back.
      for (std::size_t d = bucket(k); d != b; d = bucket(k)) std::swap(k, keys[next[d]++]);
      keys[next[b]++] = k;
    }
  }
  run_shares(workers, [&](int share, int shares) {
    const Share mine = share_of(kBuckets, share, shares);
    for (std::size_t b = mine.first; b < mine.last; ++b)
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(start[b]), keys.begin() + static_cast<std::ptrdiff_t>(start[b + 1]));
  });
}

std::vector<std::vector<std::size_t>> group_duplicates(const std::uint8_t* records, std::size_t count) {
  // Each record's keys are hashed, the hashes sorted, and the records of
  // equal hashes joined once their keys are seen to be equal: memory for
  // a few numbers a record, whatever the records hold.
  std::vector<std::uint32_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&parent](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto join = [&](std::uint32_t a, std::uint32_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  // A key for each record and kind of evidence: the top half a hash of
  // its text, the bottom half its number; one without evidence is kNoKey,
  // which sorts last and is cut off.  Equal texts have equal hashes; the
  // few unequal texts whose hashes meet are told apart below.
  constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
  std::vector<std::uint64_t> by_street(count), by_phone(count);
  const int workers = worker_count(count * kRecordSize);
  run_shares(workers, [&](int share, int shares) {
    MeetingKey own;
    const Share mine = share_of(count, share, shares);
    auto key_of = [&own](const std::uint8_t* rec, Evidence kind, std::uint64_t k) {
      if (!own.of(rec, kind)) return kNoKey;
      return std::min<std::uint64_t>(own.hash() >> 32, 0xFFFFFFFEu) << 32 | k;
    };
    for (std::size_t k = mine.first; k < mine.last; ++k) {
      by_street[k] = key_of(records + k * kRecordSize, Evidence::street, k);
      by_phone[k] = key_of(records + k * kRecordSize, Evidence::phone, k);
    }
  });
  MeetingKey key, other;
  // The first record of each text in a run, and the place of its group:
  // the same name and street in another town is another address (the same
  // name and phone is one person, who may have moved).
  struct First {
    std::uint32_t number;
    Place place;
  };
  std::vector<First> firsts;
  for (Evidence evidence : {Evidence::street, Evidence::phone}) {
    std::vector<std::uint64_t>& keys = evidence == Evidence::street ? by_street : by_phone;
    sort_keys(keys, workers);
    while (!keys.empty() && keys.back() == kNoKey) keys.pop_back();
    auto hash = [&keys](std::size_t i) { return keys[i] >> 32; };
    auto number = [&keys](std::size_t i) { return static_cast<std::uint32_t>(keys[i]); };
    for (std::size_t run = 0, end; run < keys.size(); run = end) {
      end = run + 1;
      while (end < keys.size() && hash(end) == hash(run)) ++end;
      if (end - run < 2) continue;
      // Within a run of equal hashes, each record joins the first of the
      // run whose text is its own, or is the first of a text of its own.
      firsts.clear();
      for (std::size_t i = run; i < end; ++i) {
        const std::uint8_t* rec = records + std::size_t{number(i)} * kRecordSize;
        (void)key.of(rec, evidence);
        Place place = evidence == Evidence::street ? Place(rec) : Place();
        auto same = std::find_if(firsts.begin(), firsts.end(), [&](const First& f) {
          return (evidence != Evidence::street || f.place.agrees(place)) && other.of(records + std::size_t{f.number} * kRecordSize, evidence) &&
                 key == other;
        });
        if (same == firsts.end()) {
          firsts.push_back({number(i), std::move(place)});
        } else {
          join(same->number, number(i));
          same->place.fill(place);
        }
      }
    }
    keys = {};
  }
  // The groups of two or more, in the order of their first records.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> size(count, 0), group(count, kNone);
  for (std::size_t k = 0; k < count; ++k) ++size[find(static_cast<std::uint32_t>(k))];
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t root = find(static_cast<std::uint32_t>(k));
    if (size[root] < 2) continue;
    if (group[root] == kNone) {
      group[root] = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back();
    }
    groups[group[root]].push_back(k);
  }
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
