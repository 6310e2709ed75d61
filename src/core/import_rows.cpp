// Header mapping, field fitting, the batch of new records and the CSV and
// vCard inputs.
#include "core/import_rows.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "core/city_state_zip.h"
#include "core/parallel.h"
#include "core/vcard.h"

namespace maillist {
namespace {

// The start of the input held back before anything is parsed: enough to
// see a binary file's zero bytes and the whole first line of most files.
constexpr std::size_t kHeadLimit = 8192;

using Names = std::span<const std::string_view>;

// In this list and those below, up to the phones, an earlier name is preferred to a later one. All
// are in lower case because Header holds the file's headers that way.
constexpr std::string_view kCompanyNames[] = {"company", "organization", "org", "organization name", "organization 1 - name"};
constexpr std::string_view kNameNames[] = {"name", "full name"};
constexpr std::string_view kFirstNames[] = {"first name", "given name"};
constexpr std::string_view kMiddleNames[] = {"middle name", "additional name"};
constexpr std::string_view kLastNames[] = {"last name", "family name"};
constexpr std::string_view kStreetNames[] = {"street", "address", "address 1", "address 1 - street"};
constexpr std::string_view kStreet2Names[] = {"address 2", "address 1 - extended address"};
constexpr std::string_view kWholeNames[] = {"city state zip", "city, state, zip"};
constexpr std::string_view kCityNames[] = {"city", "address 1 - city"};
constexpr std::string_view kStateNames[] = {"state", "province", "region", "address 1 - region"};
constexpr std::string_view kZipNames[] = {"zip", "zip code", "postal code", "address 1 - postal code"};
// Unlike the lists above, every one of these found in the file is kept, in this order, and
// row_texts takes the first that is filled in.
constexpr std::string_view kPhoneNames[] = {"phone", "telephone", "mobile", "phone 1 - value", "business phone",
                               "home phone", "mobile phone", "primary phone"};

// Text for the error message of map_columns only; the matching is done with the lists above and
// the names written out in map_columns.
constexpr const char* kNamesAccepted =
    "Company, Organization, Org, Organization Name, Organization 1 - Name; "
    "Name, Full Name, First Name, Middle Name, Last Name, Given Name, Additional Name, Family Name; "
    "Street, Address, Address 1, Address 2, Address 1 - Street; "
    "City State Zip, \"City, State, Zip\", City, State, Province, Region, Zip, Postal Code, "
    "Address 1 - City, Address 1 - Region, Address 1 - Postal Code; "
    "Business Street, Business City, Business State, Business Postal Code and their Home forms; "
    "Phone, Telephone, Mobile, Phone 1 - Value, Business Phone, Home Phone, Mobile Phone, Primary Phone";

// Brings headers and field names to one form for comparison: " Zip Code" followed by a tab becomes
// "zip code".
std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string l(s);
  for (char& c : l) c = ascii_lower(c);
  return l;
}

// Removes blanks only, not tabs, since trailing blanks are what pads a field in a record.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return trim_end(s);
}

struct Header {
  std::vector<std::string> names;  // lower case, trimmed
  // The index of the leftmost column with this name, or -1. A second column with the same header
  // is therefore never found.
  int find(std::string_view name) const {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
  }
  // The order of the candidates decides, not that of the columns: with the headers Org, Company
  // the result for kCompanyNames is 1, because "company" is tried first.
  int find(Names candidates) const {
    for (auto n : candidates)
      if (int i = find(n); i >= 0) return i;
    return -1;
  }
};

bool any_column(const ColumnMap::Address& a) {
  return a.street >= 0 || a.street2 >= 0 || a.whole >= 0 || a.city >= 0 || a.state >= 0 || a.zip >= 0;
}

// Puts a column chosen by the operator in place of what was found by name. The columns that would
// compete with it are cleared: a chosen street drops the second address line, a chosen
// City-State-Zip drops the separate city, state and zip.
void apply_choice(ColumnMap& map, std::size_t field, int column) {
  switch (field) {
    case kCompany: map.company = column; break;
    case kName: map.name = column, map.first = map.middle = map.last = -1; break;
    case kStreet:
      // Without an address found by name the chosen column would have no place to go. With
      // several, each gets the same column, so the choice holds whichever address row_texts takes.
      if (map.addresses.empty()) map.addresses.emplace_back();
      for (auto& a : map.addresses) a.street = column, a.street2 = -1;
      break;
    case kCityStateZip:
      if (map.addresses.empty()) map.addresses.emplace_back();
      for (auto& a : map.addresses) a.whole = column, a.city = a.state = a.zip = -1;
      break;
    default: map.phones = {column};
  }
}

// Gives an empty text for an unmapped column (-1) and for a row shorter than the header, so
// callers need no check of their own. The view points into the row's text.
std::string_view column(std::span<const std::string_view> row, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < row.size() ? trim_end(row[static_cast<std::size_t>(i)])
                                                             : std::string_view();
}

// Counts characters, not bytes, in UTF-8 by leaving out continuation bytes (10xxxxxx): C3 A9
// counts once, as A9 & C0 is 80. Raw text has one byte a character.
std::size_t text_length(std::string_view s, bool raw) {
  if (raw) return s.size();
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The encoding as iconv names it; UTF-8 when none is given.
const char* charset_name(InputEncoding encoding) {
  switch (encoding) {
    case InputEncoding::cp1252: return "CP1252";
    case InputEncoding::latin1: return "ISO-8859-1";
    case InputEncoding::cp437: return "IBM437";
    case InputEncoding::automatic:
    case InputEncoding::utf8: break;
  }
  return "UTF-8";
}

// Why an input with a zero byte at `offset` is refused.
std::string zero_byte_message(std::size_t offset) {
  return "this is a binary file, not text (a zero byte at byte offset " + std::to_string(offset) + ")";
}

}  // namespace

// Takes FIELD=HEADER apart at the first equals sign, so the header itself may hold one: "csz=A=B"
// chooses the column "A=B" for City-State-Zip. Nothing is returned without an equals sign, with an
// empty header or for an unknown field.
std::optional<ColumnChoice> parse_column_choice(std::string_view text) {
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq + 1 == text.size()) return std::nullopt;
  std::string field = lower_trimmed(text.substr(0, eq));
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (field == lower_trimmed(kFieldTitles[i]) || field == kFields[i].name ||
        (i == kCityStateZip && (field == "city, state, zip" || field == "csz")))
      return ColumnChoice{i, std::string(text.substr(eq + 1))};
  }
  return std::nullopt;
}

// Looks for the known names first, then lets the choices override them, and refuses the file when
// neither gives a column. Columns are indexes from 0, with -1 for none.
ColumnMapResult map_columns(const std::vector<std::string>& header_row, const std::vector<ColumnChoice>& choices) {
  Header h;
  for (const auto& n : header_row) h.names.push_back(lower_trimmed(n));
  ColumnMap m;
  m.company = h.find(kCompanyNames);
  m.name = h.find(kNameNames);
  // The parts of a name are looked up only when no column holds the whole name.
  if (m.name < 0) m.first = h.find(kFirstNames), m.middle = h.find(kMiddleNames), m.last = h.find(kLastNames);
  ColumnMap::Address plain{h.find(kStreetNames), h.find(kStreet2Names), h.find(kWholeNames),
                           h.find(kCityNames),   h.find(kStateNames),   h.find(kZipNames)};
  // The order here is the order of preference in row_texts: plain, then business, then home. An
  // address without a single column is left out, so that an empty list means the file has none.
  for (const ColumnMap::Address& a :
       {plain,
        ColumnMap::Address{h.find("business street"), h.find("business street 2"), -1, h.find("business city"),
                           h.find("business state"), h.find("business postal code")},
        ColumnMap::Address{h.find("home street"), h.find("home street 2"), -1, h.find("home city"),
                           h.find("home state"), h.find("home postal code")}})
    if (any_column(a)) m.addresses.push_back(a);
  for (auto n : kPhoneNames)
    if (int i = h.find(n); i >= 0) m.phones.push_back(i);

  for (const auto& c : choices) {
    // The header chosen is brought to the same form as the file's own, so case and outer blanks do
    // not matter. The message below quotes both as they were written.
    int i = h.find(lower_trimmed(c.header));
    if (i < 0) {
      std::string found;
      for (const auto& n : header_row) found += (found.empty() ? "\"" : ", \"") + n + "\"";
      // on_row tells a bad choice from a file without known columns by the "--map" this message
      // begins with, so the start of the text must stay as it is.
      return {std::nullopt, "--map " + std::string(kFieldTitles[c.field]) + "=" + c.header +
                                ": the file has no column \"" + c.header + "\"; its headers are " + found};
    }
    apply_choice(m, c.field, i);
  }
  // A choice applied above passes this test, so the refusal is met only when there are no choices
  // and no known header.
  bool any = m.company >= 0 || m.name >= 0 || m.first >= 0 || m.middle >= 0 || m.last >= 0 ||
             !m.addresses.empty() || !m.phones.empty();
  if (!any) {
    std::string found;
    for (const auto& n : header_row) found += (found.empty() ? "\"" : ", \"") + n + "\"";
    return {std::nullopt, "no column is one of the names accepted.\nHeaders found: " + found +
                              "\nNames accepted (in any case): " + kNamesAccepted +
                              "\nOr name the columns with --map FIELD=HEADER."};
  }
  return {m, {}};
}

// Without a header the columns are taken to be company, name, street, city-state-zip and phone, in
// that order, until a choice says otherwise.
ColumnMapResult map_columns_by_number(const std::vector<ColumnChoice>& choices) {
  ColumnMap m;
  m.company = 0;
  m.name = 1;
  // The order within an address is street, second line, whole City-State-Zip, city, state, zip; so
  // the third column is the street and the fourth the whole line.
  m.addresses.push_back({2, -1, 3, -1, -1, -1});
  m.phones = {4};
  for (const auto& c : choices) {
    char* end = nullptr;
    long n = std::strtol(c.header.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "3x" leaves end at the x and is
    // refused. The upper bound also catches numbers too large for long and keeps the cast to int
    // below in range.
    if (c.header.empty() || *end != '\0' || n < 1 || n > 100000)
      return {std::nullopt, "--map " + std::string(kFieldTitles[c.field]) + "=" + c.header +
                                ": without a header a column is named by its number, from 1"};
    // The operator counts from 1 and the map from 0: "3" becomes index 2.
    apply_choice(m, c.field, static_cast<int>(n - 1));
  }
  return {m, {}};
}

// Fills t from one row, in the input's own encoding and without regard to the limits, apart from
// the joined street; fit_record checks the lengths later. The strings in t are cleared and reused,
// not made anew.
void row_texts(const ColumnMap& map, std::span<const std::string_view> row, bool raw, FieldTexts& t) {
  for (auto& text : t) text.clear();
  t[kCompany] = column(row, map.company);
  t[kName] = map.name >= 0 ? std::string(column(row, map.name))
                           : join_words({column(row, map.first), column(row, map.middle), column(row, map.last)});
  // The first address with anything in it supplies both street and City-State-Zip. Parts of two
  // addresses are never mixed, and the remaining addresses are ignored.
  for (const auto& a : map.addresses) {
    std::string_view parts[6] = {column(row, a.street), column(row, a.street2), column(row, a.whole),
                                 column(row, a.city),   column(row, a.state),   column(row, a.zip)};
    if (std::all_of(std::begin(parts), std::end(parts), [](std::string_view p) { return p.empty(); })) continue;
    // The first line stands alone when the two do not fit together; the second is then left out
    // and the row is not refused for it.
    t[kStreet] = parts[0];
    // The second address line goes after a blank when both fit the field.
    if (!parts[1].empty() &&
        text_length(parts[0], raw) + 1 + text_length(parts[1], raw) <= static_cast<std::size_t>(kFields[kStreet].limit))
      t[kStreet] = join_words({parts[0], parts[1]});
    // A filled whole line wins over the separate parts. The parts are joined only when the whole
    // line is empty and the address has at least one column for them.
    t[kCityStateZip] = !parts[2].empty() || (a.city < 0 && a.state < 0 && a.zip < 0)
                           ? std::string(parts[2])
                           : join_city_state_zip(parts[3], parts[4], parts[5]);
    break;
  }
  for (int p : map.phones) {
    if (auto v = column(row, p); !v.empty()) {
      t[kPhone] = v;
      break;
    }
  }
}

// Turns the texts into a record of fixed fields, stopping at the first field that fails; the
// outcome then names that field and the reason. The record is filled with blanks first, so each
// field needs only its own text copied in.
RowOutcome fit_record(const FieldTexts& texts, bool raw) {
  RowOutcome out;
  out.record.fill(' ');
  std::string bytes;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    bytes.clear();
    // Trailing blanks go before the measuring, so that they cannot make a field too long.
    std::string_view text = trim_end(texts[i]);
    if (raw) {
      bytes = text;
    } else {
      Cp437Result r = utf8_to_cp437(text, bytes);
      if (r.outcome == Cp437Result::Outcome::invalid_utf8) {
        // For this kind length carries the offset of the bad byte within the field, from 0;
        // describe() adds 1 for the reader.
        out.kind = RowOutcome::Kind::invalid_utf8, out.field = i, out.length = r.offset;
        return out;
      }
      if (r.outcome == Cp437Result::Outcome::not_in_cp437) {
        out.kind = RowOutcome::Kind::not_in_cp437, out.field = i, out.ch = r.ch;
        return out;
      }
    }
    // The limit is compared with the converted bytes, one for each character, so an accented
    // letter of two UTF-8 bytes counts once.
    auto limit = static_cast<std::size_t>(kFields[i].limit);
    if (bytes.size() > limit && i == kPhone) {
      // "(555) 123-4567" is kept as 5551234567.
      std::string digits;
      // Only a phone over the limit comes here; one that fits keeps its punctuation.
      for (char c : bytes)
        if (c >= '0' && c <= '9') digits += c;
      // If the digits alone are still too many, or there are none, bytes stays as it was and the
      // row is refused below with its original length.
      if (!digits.empty() && digits.size() <= limit) bytes = digits;
    }
    if (bytes.size() > limit) {
      out.kind = RowOutcome::Kind::too_long, out.field = i, out.length = bytes.size();
      return out;
    }
    // The check above bounds this copy, so it must stay ahead of it.
    std::memcpy(out.record.data() + kFields[i].offset, bytes.data(), bytes.size());
  }
  return out;
}

std::string describe(const RowOutcome& o) {
  std::string field(kFieldTitles[o.field]);
  switch (o.kind) {
    case RowOutcome::Kind::too_long:
      return field + " is " + std::to_string(o.length) + " characters long, the limit is " +
             std::to_string(kFields[o.field].limit);
    case RowOutcome::Kind::not_in_cp437:
      return field + " holds " + describe_char(o.ch) + ", which code page 437 lacks";
    case RowOutcome::Kind::invalid_utf8:
      return field + " is not UTF-8 (byte " + std::to_string(o.length + 1) + " of the field)";
    case RowOutcome::Kind::ok: break;
  }
  return {};
}

// Stores a record as one length byte and the text for each field, without the padding. A record
// never runs over two blocks: when the rest of the block is too small it stays unused and a new
// block begins. at() reads the same layout back, so the two must change together.
void CompactRecords::push(const RecordBytes& record) {
  std::array<std::string_view, kFieldCount> texts;
  // Starts with the length bytes, one for each field; the loop adds the texts.
  std::size_t need = kFieldCount;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    std::string_view t(reinterpret_cast<const char*>(record.data()) + kFields[i].offset,
                       static_cast<std::size_t>(kFields[i].width));
    texts[i] = trim_end(t);
    need += texts[i].size();
  }
  if (used_ + need > kBlockSize) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    used_ = 0;
  }
  // The block's number goes in the upper 32 bits and the offset within it in the lower: a record
  // at offset 300 of block 2 is (2 << 32) | 300. The block must already be in blocks_ when this is
  // worked out.
  starts_.push_back((std::uint64_t{blocks_.size() - 1} << 32) | used_);
  char* p = blocks_.back().get() + used_;
  for (const auto& t : texts) {
    *p++ = static_cast<char>(t.size());
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  }
  used_ = static_cast<std::size_t>(p - blocks_.back().get());
}

// Moves the write position back to where the last record began, so the next push overwrites it.
// Blocks are kept even when emptied. There must be a record to remove.
void CompactRecords::pop() {
  used_ = static_cast<std::size_t>(starts_.back() & 0xFFFFFFFFu);
  starts_.pop_back();
}

// Rebuilds the full record by value. Everything not covered by a stored text comes back as a
// blank, which matches the blanks fit_record starts from.
RecordBytes CompactRecords::at(std::size_t i) const {
  RecordBytes r;
  r.fill(' ');
  const char* p = blocks_[starts_[i] >> 32].get() + (starts_[i] & 0xFFFFFFFFu);
  for (const Field& f : kFields) {
    auto n = static_cast<unsigned char>(*p++);
    std::memcpy(r.data() + f.offset, p, n);
    p += n;
  }
  return r;
}

// A row that does not fit is reported under its file line and leaves nothing in records_.
void ImportBatch::add(long line, const FieldTexts& texts, bool raw) {
  RowOutcome o = fit_record(texts, raw);
  if (o.kind != RowOutcome::Kind::ok) {
    reject(line, describe(o));
    return;
  }
  records_.push(o.record);
}

// Marks each new record equal to an existing one or to an earlier new one. The records stay where
// they are; only duplicate_ and duplicates_ change. Both sets share one numbering, existing
// records first: with count 3, number 4 is the new record 1.
void ImportBatch::skip_duplicates(const std::uint8_t* existing, std::size_t count) {
  // The table is far larger than the caches: each slot is asked for some
  // records ahead.
  constexpr std::size_t kAhead = 8;
  // The table knows records by number alone and calls this to get the bytes of one.
  ExactDuplicates seen([&](std::uint32_t n) {
    if (n >= count) return records_.at(n - count);
    RecordBytes r;
    std::memcpy(r.data(), existing + std::size_t{n} * kRecordSize, kRecordSize);
    return r;
  });
  // The hashes come first, shared out among the cores; the table is then
  // filled in order, so that the first of equal records is the one kept.
  std::vector<std::uint64_t> hashes(count + records_.size());
  run_shares(worker_count(hashes.size() * kRecordSize), [&](int part, int parts) {
    // Each part writes only the hashes of its own share, so the parts need no lock between them.
    const Share share = share_of(hashes.size(), part, parts);
    for (std::size_t n = share.first; n < share.last; ++n)
      hashes[n] = n < count ? exact_hash(existing + n * kRecordSize) : exact_hash(records_.at(n - count).data());
  });
  seen.reserve(hashes.size());
  // Existing records go in only to be compared against. Duplicates among themselves are not
  // counted, hence the unused result.
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) seen.prefetch(hashes[k + kAhead]);
    (void)seen.add(static_cast<std::uint32_t>(k), hashes[k]);
  }
  // Starting from a clean list lets the batch be checked again without counting twice.
  duplicate_.assign(records_.size(), false);
  duplicates_ = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (count + i + kAhead < hashes.size()) seen.prefetch(hashes[count + i + kAhead]);
    // add answers false when an equal record is already in the table.
    if (!seen.add(static_cast<std::uint32_t>(count + i), hashes[count + i])) {
      duplicate_[i] = true;
      ++duplicates_;
    }
  }
}

namespace {

// A row of the file's records into the batch; `texts` is scratch.
void take_row(std::span<const std::string_view> fields, long line, const ColumnMap& map, bool raw, FieldTexts& texts,
              ImportBatch& batch) {
  row_texts(map, fields, raw, texts);
  // Something stands in the row, but not in a mapped column: it is counted as empty and makes no
  // record. A row blank in every column does not meet the second condition and goes on to add().
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); }) &&
      std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return !trim(f).empty(); })) {
    batch.skip_empty();
    return;
  }
  batch.add(line, texts, raw);
}

}  // namespace

// Rows handed from the parser to the thread that makes them records, in
// chunks that go round: the parser fills one while the other thread empties
// another, and waits when a few are full.  A chunk holds its rows' fields
// back to back in one string, so that what goes from one core to the other
// is only the text, densely, and the parser's own row stays in its cache.
struct CsvImport::Pipeline {
  static constexpr std::size_t kChunkRows = 1024;
  static constexpr std::size_t kFullChunks = 4;
  // The rows (ab, c) and (empty, d) give bytes "abcd", field_ends 2 3 3 4 and row_ends 2 4. An
  // empty field is one whose end equals the end before it.
  struct Chunk {
    std::string bytes;                   // the fields, back to back
    std::vector<std::size_t> field_ends;  // where each field ends in `bytes`
    std::vector<std::size_t> row_ends;    // where each row's fields end in `field_ends`
    std::vector<long> lines;              // the line each row starts on
    // Empties the lists but keeps their room, which is why chunks are handed back and filled
    // again.
    void clear() {
      bytes.clear();
      field_ends.clear();
      row_ends.clear();
      lines.clear();
    }
  };

  // The map, the batch and the scratch texts are the worker's own from
  // here on; the parser's thread never touches them while it runs.
  Pipeline(const ColumnMap& map, bool raw, ImportBatch& batch) : map_(map), raw_(raw), batch_(batch) {
    // Started in the body, when every member already exists, since work() uses the mutex and the
    // queue at once. A failure to start a thread leaves as std::system_error, which on_row
    // catches.
    worker_ = std::thread([this] { work(); });
  }
  // The thread must be joined before worker_ is destroyed, or the program would be terminated.
  // Chunks already in the queue are still worked through.
  ~Pipeline() {
    filling_.clear();  // an import given up: the rows not handed on yet are dropped
    (void)end();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs on the parser's thread and needs no lock, because filling_ belongs to that thread until
  // hand_on moves it into the queue.
  void add(const CsvRow& row) {
    for (const std::string& field : row.fields) {
      filling_.bytes += field;
      filling_.field_ends.push_back(filling_.bytes.size());
    }
    filling_.row_ends.push_back(filling_.field_ends.size());
    filling_.lines.push_back(row.line);
    if (filling_.lines.size() == kChunkRows) hand_on();
  }

  // Hands on the rows held and waits until every row is in the batch; false
  // when the batch ran out of memory.
  bool end() {
    // finish() calls this and the destructor calls it again; the second time the thread is already
    // joined and only the result is given.
    if (worker_.joinable()) {
      if (!filling_.lines.empty()) hand_on();
      {
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      changed_.notify_all();
      worker_.join();
    }
    return !failed_;
  }

 private:
  void hand_on() {
    std::unique_lock lock(mutex_);
    // Holds the parser back while four chunks wait, which bounds the memory used when records are
    // made more slowly than rows are read.
    changed_.wait(lock, [this] { return full_.size() < kFullChunks; });
    full_.push_back(std::move(filling_));
    if (spare_.empty()) {
      filling_ = {};
    } else {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    filling_.clear();
    lock.unlock();
    // Both threads wait on the one condition variable, each for its own condition.
    changed_.notify_all();
  }

  // A single worker takes the chunks from the front of the queue, so the records enter the batch
  // in the order of the file.
  void work() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || ended_; });
        // Reached with an empty queue only after ended_ is set; chunks still queued at that time
        // are taken first.
        if (full_.empty()) return;
        chunk = std::move(full_.front());
        full_.pop_front();
      }
      // A place in the queue has come free, for which hand_on may be waiting.
      changed_.notify_all();
      // An exception that left the thread's function would end the program, so running out of
      // memory is noted for end() to report.
      try {
        std::size_t field = 0;
        // After a failure the chunks are still taken and returned, but their rows are passed over.
        // Without that the parser would wait for ever on a full queue.
        for (std::size_t r = 0; r < chunk.lines.size() && !failed_; ++r) {
          fields_.clear();
          for (; field < chunk.row_ends[r]; ++field) {
            // field runs on through the whole chunk, so a row's first field begins where the last
            // field of the row before ended.
            const std::size_t begin = field == 0 ? 0 : chunk.field_ends[field - 1];
            fields_.push_back(std::string_view(chunk.bytes).substr(begin, chunk.field_ends[field] - begin));
          }
          take_row(fields_, chunk.lines[r], map_, raw_, texts_, batch_);
        }
      } catch (const std::bad_alloc&) {
        failed_ = true;  // read by the parser's thread only after the join
      }
      // No notice is needed here: hand_on never waits for a spare chunk but makes a new one when
      // there is none.
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(chunk));
    }
  }

  // Each thread's own state lies on cache lines of its own, so that the
  // two threads do not take them from each other row after row.
  alignas(64) const ColumnMap map_;
  const bool raw_;
  // Not owned, and not to be read by others until end() has joined the worker.
  ImportBatch& batch_;
  FieldTexts texts_;
  std::vector<std::string_view> fields_;  // the row being taken
  bool failed_ = false;  // read by the parser's thread only after the join
  alignas(64) Chunk filling_;  // the parser's
  alignas(64) std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> full_;    // in the order of the file
  std::vector<Chunk> spare_;  // emptied, to be filled again
  bool ended_ = false;
  std::thread worker_;
};

CsvImport::CsvImport(CsvImportOptions options, ImportBatch& batch) : options_(std::move(options)), batch_(batch) {}

// Defined here because Pipeline is a complete type only in this file.
CsvImport::~CsvImport() = default;

// The first error is the one reported; those that follow may be mere results of it.
void CsvImport::fail(InputError::Kind kind, std::string message) {
  if (!error_) error_ = {kind, std::move(message)};
}

// Takes the file in pieces of any size; false means an error is held and finish() will give it.
// Pieces are gathered until 8192 bytes are there: after 5000 and 4000 bytes, start() gets all 9000
// at once.
bool CsvImport::feed(std::string_view bytes) {
  if (error_) return false;
  if (!started_) {
    head_.append(bytes);
    if (head_.size() < kHeadLimit) return true;
    std::string head = std::move(head_);
    head_.clear();
    return start(head);
  }
  return process(bytes, false);
}

// Settles the encoding from the option and the first bytes, once, before anything is parsed. Three
// ways follow: conversion through recode_, UTF-8 checked as it stands, or raw code page 437 bytes.
bool CsvImport::start(std::string_view first) {
  started_ = true;
  bool utf16 = false;
  switch (options_.encoding) {
    case InputEncoding::automatic:
    case InputEncoding::utf8:
      if (first.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        first.remove_prefix(kUtf8Bom.size());
        // The BOM is removed but still counted, so that offsets in messages are those of the file.
        offset_ = kUtf8Bom.size();
      } else if (options_.encoding == InputEncoding::automatic && first.size() >= 2 &&
                 ((first[0] == '\xFF' && first[1] == '\xFE') || (first[0] == '\xFE' && first[1] == '\xFF'))) {
        // This BOM stays in the text, as the converter needs it to tell the byte order.
        utf16 = true;
        recode_ = std::make_unique<ToUtf8>("UTF-16");
      }
      check_utf8_ = !utf16;
      break;
    case InputEncoding::cp1252:
    case InputEncoding::latin1: recode_ = std::make_unique<ToUtf8>(charset_name(options_.encoding)); break;
    case InputEncoding::cp437: raw_ = true; break;
  }
  if (recode_ && !recode_->usable()) {
    fail(InputError::Kind::bad_encoding, "this system's iconv cannot read the encoding");
    return false;
  }
  // Tells process() that zero bytes are normal in the input: the letter A is 41 00 or 00 41 in
  // UTF-16.
  utf16_ = utf16;
  return process(first, false);
}

// Checks or converts one block and feeds the result to the CSV reader, which calls on_row for each
// row that ends. last is true only in the call from finish(), when a character left incomplete can
// no longer be completed.
bool CsvImport::process(std::string_view block, bool last) {
  if (!utf16_ && !block.empty()) {
    if (const void* z = std::memchr(block.data(), '\0', block.size())) {
      std::size_t at = offset_ + static_cast<std::size_t>(static_cast<const char*>(z) - block.data());
      fail(InputError::Kind::binary, zero_byte_message(at));
      return false;
    }
  }
  std::string_view text = block;
  std::string joined;
  if (recode_) {
    utf8_.clear();
    ToUtf8::Result r = recode_->feed(block, utf8_, last);
    if (!r.ok) {
      fail(InputError::Kind::bad_encoding, "byte offset " + std::to_string(r.bad_offset) +
                                               " holds a byte that is no character of the encoding given");
      return false;
    }
    text = utf8_;
    // For UTF-16 the test for a binary file has to wait until here, where a zero byte means a real
    // zero character.
    if (utf16_ && std::memchr(text.data(), '\0', text.size())) {
      fail(InputError::Kind::binary, "this is a binary file, not text (a zero character)");
      return false;
    }
  } else if (check_utf8_) {
    // Carried bytes were counted with the block they came in, so the text to be checked begins
    // before this block: with offset_ 9000 and 2 bytes carried, at 8998.
    std::size_t start_offset = offset_ - carry_.size();
    if (!carry_.empty()) {
      joined = carry_ + std::string(block);
      carry_.clear();
      text = joined;
    }
    Utf8Check c = check_utf8(text);
    if (c.outcome == Utf8Check::Outcome::invalid || (c.outcome == Utf8Check::Outcome::incomplete && last)) {
      // The valid text before the bad byte is fed first, so that the reader's line count has
      // reached the place the message names. If that text already brings an error of its own,
      // fail() keeps that one.
      if (!reader_) start_reader(text.substr(0, c.valid));
      (void)reader_->feed(text.substr(0, c.valid));
      // Inside a row the line it starts on is given; between rows row_line() is 0 and the current
      // line is used.
      long line = reader_->row_line() ? reader_->row_line() : reader_->line();
      fail(InputError::Kind::invalid_utf8,
           "line " + std::to_string(line) + ": invalid UTF-8 at byte offset " + std::to_string(start_offset + c.valid) +
               " (is the file in another encoding? try --encoding cp1252)");
      return false;
    }
    if (c.outcome == Utf8Check::Outcome::incomplete) {
      // A character cut by the end of the block waits here for its remaining bytes in the next
      // one.
      carry_.assign(text.substr(c.valid));
      text = text.substr(0, c.valid);
    }
  }
  // Counts bytes of the file, not of the converted or shortened text.
  offset_ += block.size();
  if (!reader_) start_reader(text);
  if (!reader_->feed(text)) fail(InputError::Kind::out_of_memory, "out of memory");
  // on_row may have set an error during the feed, even when the reader itself succeeded.
  return !error_;
}

// A delimiter of zero in the options means that it is chosen from the first line of this text.
void CsvImport::start_reader(std::string_view start) {
  const char delimiter = options_.delimiter ? options_.delimiter : sniff_delimiter(start);
  reader_ = std::make_unique<CsvReader>(delimiter, [this](CsvRow& row) { on_row(row); });
}

void CsvImport::on_row(CsvRow& row) {
  // The reader goes on delivering the rows of the piece it was given, so those after an error are
  // dropped here.
  if (error_) return;
  // The header is counted as well, so a file of a header alone is not reported as empty.
  ++rows_;
  if (!map_) {
    ColumnMapResult r = options_.header ? map_columns(row.fields, options_.choices)
                                        : map_columns_by_number(options_.choices);
    if (!r.map) {
      bool choice = !options_.choices.empty() && r.error.rfind("--map", 0) == 0;
      fail(choice ? InputError::Kind::bad_choice : InputError::Kind::no_columns, r.error);
      return;
    }
    map_ = std::move(r.map);
    try {
      // The worker may start now because the map and raw_ are final: start() ran before the first
      // row was parsed.
      pipeline_ = std::make_unique<Pipeline>(*map_, raw_, batch_);
    } catch (const std::system_error&) {
      // No thread to be had: the rows become records here, as they come.
    }
    // The header has served its purpose; without one this first row is data and goes on below.
    if (options_.header) return;
  }
  if (pipeline_) pipeline_->add(row);
  else {
    const std::vector<std::string_view> fields(row.fields.begin(), row.fields.end());
    take_row(fields, row.line, *map_, raw_, texts_, batch_);
  }
}


// The order matters: start a short input, flush the last characters, end the reader, then end the
// pipeline. Each step may still produce rows for the next.
InputError CsvImport::finish() {
  // An input below 8192 bytes never reached start() in feed().
  if (!error_ && !started_) {
    std::string head = std::move(head_);
    head_.clear();
    (void)start(head);
  }
  if (!error_) (void)process({}, true);
  if (!error_ && reader_) {
    // Hands on a last row without a line end, so it must come before the pipeline is ended.
    CsvEnd end = reader_->finish();
    if (!end.ok)
      fail(InputError::Kind::unterminated_quote,
           "line " + std::to_string(end.quote_line) + ": a quoted field that begins here is never closed");
  }
  // Done after an error too, so that the worker has finished with the batch before the caller
  // looks at it.
  if (pipeline_ && !pipeline_->end()) fail(InputError::Kind::out_of_memory, "out of memory");
  if (!error_ && rows_ == 0) fail(InputError::Kind::empty, "the file is empty");
  return error_;
}

// Takes the whole file at once. A zero byte or an unterminated card refuses all of it before the
// batch is touched, while a card with bad text is rejected alone and the others go in.
InputError import_vcards(std::string_view text, InputEncoding encoding, ImportBatch& batch) {
  if (const void* z = std::memchr(text.data(), '\0', text.size()))
    return {InputError::Kind::binary,
            zero_byte_message(static_cast<std::size_t>(static_cast<const char*>(z) - text.data()))};
  VcardFile file = read_vcards(text, charset_name(encoding));
  if (!file.ok)
    return {InputError::Kind::unterminated_card,
            "line " + std::to_string(file.unterminated_line) + ": a BEGIN:VCARD without its END:VCARD"};
  if (file.cards.empty()) return {InputError::Kind::empty, "the file holds no vCard"};
  for (const VcardEntry& card : file.cards) {
    if (card.bad_text) {
      batch.reject(card.line, std::string(kFieldTitles[card.bad_field]) + " is not valid " + card.bad_charset);
      continue;
    }
    batch.add(card.line, card.fields, false);
  }
  return {};
}

}  // namespace maillist
