// Header mapping, and the CSV and vCard inputs read into a batch of new
// records.
#include "core/interchange/import_rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "core/interchange/city_state_zip.h"
#include "core/store/huge_pages.h"
#include "core/store/parallel.h"
#include "core/interchange/ldif.h"
#include "core/interchange/vcard.h"

namespace maillist {
namespace {

// The start of the input held back before anything is parsed: enough to
// see a binary file's zero bytes and the whole first line of most files.
constexpr std::size_t kHeadLimit = 8192;

using Names = std::span<const std::string_view>;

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
constexpr std::string_view kPhoneNames[] = {"phone", "telephone", "mobile", "phone 1 - value", "business phone",
                               "home phone", "mobile phone", "primary phone"};

constexpr const char* kNamesAccepted =
    "Company, Organization, Org, Organization Name, Organization 1 - Name; "
    "Name, Full Name, First Name, Middle Name, Last Name, Given Name, Additional Name, Family Name; "
    "Street, Address, Address 1, Address 2, Address 1 - Street; "
    "City State Zip, \"City, State, Zip\", City, State, Province, Region, Zip, Postal Code, "
    "Address 1 - City, Address 1 - Region, Address 1 - Postal Code; "
    "Business Street, Business City, Business State, Business Postal Code and their Home forms; "
    "Phone, Telephone, Mobile, Phone 1 - Value, Business Phone, Home Phone, Mobile Phone, Primary Phone";

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string l(s);
  for (char& c : l) c = ascii_lower(c);
  return l;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return without_trailing_blanks(s);
}

struct Header {
  std::vector<std::string> names;  // lower case, trimmed
  int find(std::string_view name) const {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
  }
  int find(Names candidates) const {
    for (auto n : candidates)
      if (int i = find(n); i >= 0) return i;
    return -1;
  }
};

bool any_column(const ColumnMap::Address& a) {
  return a.street >= 0 || a.street2 >= 0 || a.whole >= 0 || a.city >= 0 || a.state >= 0 || a.zip >= 0;
}

void apply_choice(ColumnMap& map, std::size_t field, int column) {
  switch (field) {
    case kCompany: map.company = column; break;
    case kName: map.name = column, map.first = map.middle = map.last = -1; break;
    case kStreet:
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

std::string_view column(std::span<const std::string_view> row, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < row.size() ? without_trailing_blanks(row[static_cast<std::size_t>(i)])
                                                             : std::string_view();
}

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

// Why an input whose quoted field opened on `line` is refused.
std::string quote_message(long line) {
  return "line " + std::to_string(line) + ": a quoted field that begins here is never closed";
}

// Why an input with a zero byte at `offset` is refused.
std::string zero_byte_message(std::size_t offset) {
  return "this is a binary file, not text (a zero byte at byte offset " + std::to_string(offset) + ")";
}

}  // namespace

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

ColumnMapResult map_columns(const std::vector<std::string>& header_row, const std::vector<ColumnChoice>& choices) {
  Header h;
  for (const auto& n : header_row) h.names.push_back(lower_trimmed(n));
  ColumnMap m;
  m.company = h.find(kCompanyNames);
  m.name = h.find(kNameNames);
  if (m.name < 0) m.first = h.find(kFirstNames), m.middle = h.find(kMiddleNames), m.last = h.find(kLastNames);
  ColumnMap::Address plain{h.find(kStreetNames), h.find(kStreet2Names), h.find(kWholeNames),
                           h.find(kCityNames),   h.find(kStateNames),   h.find(kZipNames)};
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
    int i = h.find(lower_trimmed(c.header));
    if (i < 0) {
      std::string found;
      for (const auto& n : header_row) found += (found.empty() ? "\"" : ", \"") + n + "\"";
      return {std::nullopt, "--map " + std::string(kFieldTitles[c.field]) + "=" + c.header +
                                ": the file has no column \"" + c.header + "\"; its headers are " + found};
    }
    apply_choice(m, c.field, i);
  }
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

ColumnMapResult map_columns_by_number(const std::vector<ColumnChoice>& choices) {
  ColumnMap m;
  m.company = 0;
  m.name = 1;
  m.addresses.push_back({2, -1, 3, -1, -1, -1});
  m.phones = {4};
  for (const auto& c : choices) {
    char* end = nullptr;
    long n = std::strtol(c.header.c_str(), &end, 10);
    if (c.header.empty() || *end != '\0' || n < 1 || n > 100000)
      return {std::nullopt, "--map " + std::string(kFieldTitles[c.field]) + "=" + c.header +
                                ": without a header a column is named by its number, from 1"};
    apply_choice(m, c.field, static_cast<int>(n - 1));
  }
  return {m, {}};
}

void row_texts(const ColumnMap& map, std::span<const std::string_view> row, bool raw, FieldTexts& joined,
               FieldViews& t) {
  t = {};
  t[kCompany] = column(row, map.company);
  if (map.name >= 0) {
    t[kName] = column(row, map.name);
  } else {
    joined[kName] = join_words({column(row, map.first), column(row, map.middle), column(row, map.last)});
    t[kName] = joined[kName];
  }
  for (const auto& a : map.addresses) {
    std::string_view parts[6] = {column(row, a.street), column(row, a.street2), column(row, a.whole),
                                 column(row, a.city),   column(row, a.state),   column(row, a.zip)};
    if (std::all_of(std::begin(parts), std::end(parts), [](std::string_view p) { return p.empty(); })) continue;
    t[kStreet] = parts[0];
    // The second address line goes after a blank when both fit the field.
    if (!parts[1].empty() &&
        text_length(parts[0], raw) + 1 + text_length(parts[1], raw) <= static_cast<std::size_t>(kFields[kStreet].limit)) {
      joined[kStreet] = join_words({parts[0], parts[1]});
      t[kStreet] = joined[kStreet];
    }
    if (!parts[2].empty() || (a.city < 0 && a.state < 0 && a.zip < 0)) {
      t[kCityStateZip] = parts[2];
    } else {
      joined[kCityStateZip] = join_city_state_zip(parts[3], parts[4], parts[5]);
      t[kCityStateZip] = joined[kCityStateZip];
    }
    break;
  }
  for (int p : map.phones) {
    if (auto v = column(row, p); !v.empty()) {
      t[kPhone] = v;
      break;
    }
  }
}


namespace {

// A row of the file's records into a part; `joined` is scratch.
void take_row(std::span<const std::string_view> fields, long line, const ColumnMap& map, bool raw, FieldTexts& joined,
              ImportPart& part) {
  FieldViews texts;
  row_texts(map, fields, raw, joined, texts);
  if (std::all_of(texts.begin(), texts.end(), [](std::string_view t) { return t.empty(); }) &&
      std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return !trim(f).empty(); })) {
    ++part.empty;
    return;
  }
  part.add(line, texts, raw);
}

}  // namespace

CsvImport::CsvImport(CsvImportOptions options, ImportBatch& batch) : options_(std::move(options)), batch_(batch) {}

CsvImport::~CsvImport() = default;

void CsvImport::share_out(std::size_t parts, const WorkerPool::Work& work) {
  if (parts <= 1) {
    work(0, 1);
    return;
  }
  // The threads are started once, for the first window that needs them.
  if (!pool_) pool_ = std::make_unique<WorkerPool>(static_cast<int>(parts) - 1);
  pool_->run(static_cast<int>(parts), work);
}

void CsvImport::fail(InputError::Kind kind, std::string message) {
  if (!error_) error_ = {kind, std::move(message)};
}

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

bool CsvImport::start(std::string_view first) {
  started_ = true;
  bool utf16 = false;
  switch (options_.encoding) {
    case InputEncoding::automatic:
    case InputEncoding::utf8:
      if (first.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        first.remove_prefix(kUtf8Bom.size());
        offset_ = kUtf8Bom.size();
      } else if (options_.encoding == InputEncoding::automatic && first.size() >= 2 &&
                 ((first[0] == '\xFF' && first[1] == '\xFE') || (first[0] == '\xFE' && first[1] == '\xFF'))) {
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
  utf16_ = utf16;
  return process(first, false);
}

bool CsvImport::process(std::string_view block, bool last) {
  if (!recode_) {
    // Text as it comes: checked for zero bytes and UTF-8 in the window, on
    // all the cores.
    if (window_.empty()) window_offset_ = offset_;
    offset_ += block.size();
    take_text(block);
  } else {
    if (!utf16_ && !block.empty()) {
      if (const void* z = std::memchr(block.data(), '\0', block.size())) {
        std::size_t at = offset_ + static_cast<std::size_t>(static_cast<const char*>(z) - block.data());
        fail(InputError::Kind::binary, zero_byte_message(at));
        return false;
      }
    }
    utf8_.clear();
    ToUtf8::Result r = recode_->feed(block, utf8_, last);
    if (!r.ok) {
      fail(InputError::Kind::bad_encoding, "byte offset " + std::to_string(r.bad_offset) +
                                               " holds a byte that is no character of the encoding given");
      return false;
    }
    if (utf16_ && std::memchr(utf8_.data(), '\0', utf8_.size())) {
      fail(InputError::Kind::binary, "this is a binary file, not text (a zero character)");
      return false;
    }
    offset_ += block.size();
    take_text(utf8_);
  }
  if (window_.size() >= options_.window) parse_window(false);
  return !error_;
}

std::size_t CsvImport::check_window(bool last, std::size_t parts) {
  if (recode_) return window_.size();  // the encoder's own text
  const std::string_view text = window_;
  const std::size_t begin = checked_, end = text.size();
  // The shares begin on the first byte of a character.
  std::vector<std::size_t> bounds(parts + 1, end);
  bounds[0] = begin;
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t b = std::max(begin + (end - begin) * i / parts, bounds[i - 1]);
    while (b < end && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) ++b;
    bounds[i] = b;
  }
  constexpr std::size_t kNone = std::string_view::npos;
  struct Found {
    std::size_t zero = kNone, invalid = kNone, unfinished = kNone;
  };
  std::vector<Found> found(parts);
  share_out(parts, [&](int part, int) {
    const auto i = static_cast<std::size_t>(part);
    const std::string_view share = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    Found& f = found[i];
    if (const void* z = std::memchr(share.data(), '\0', share.size()))
      f.zero = bounds[i] + static_cast<std::size_t>(static_cast<const char*>(z) - share.data());
    if (!check_utf8_) return;
    const Utf8Check c = check_utf8(share);
    // A character cut by the end of a share that is not the window's last
    // is cut for good: the next share begins with a character of its own.
    if (c.outcome == Utf8Check::Outcome::invalid ||
        (c.outcome == Utf8Check::Outcome::incomplete && (last || i + 1 < parts)))
      f.invalid = bounds[i] + c.valid;
    else if (c.outcome == Utf8Check::Outcome::incomplete)
      f.unfinished = bounds[i] + c.valid;
  });
  auto first = [&](std::size_t Found::*which) {
    std::size_t at = kNone;
    for (const Found& f : found) at = std::min(at, f.*which);
    return at;
  };
  if (const std::size_t zero = first(&Found::zero); zero != kNone) {
    fail(InputError::Kind::binary, zero_byte_message(window_offset_ + zero));
    return 0;
  }
  if (const std::size_t invalid = first(&Found::invalid); invalid != kNone) {
    fail(InputError::Kind::invalid_utf8, "line " + std::to_string(unfinished_line(invalid)) +
                                             ": invalid UTF-8 at byte offset " +
                                             std::to_string(window_offset_ + invalid) +
                                             " (is the file in another encoding? try --encoding cp1252)");
    return 0;
  }
  checked_ = std::min(first(&Found::unfinished), end);
  return checked_;
}

void CsvImport::take_text(std::string_view text) {
  if (!delimiter_) delimiter_ = options_.delimiter ? options_.delimiter : sniff_delimiter(text);
  // Room for a whole window and the piece that fills it, taken once.
  if (window_.capacity() < options_.window) {
    window_.reserve(options_.window + (options_.window >> 3));
    advise_huge_pages(window_.data(), window_.capacity());
  }
  window_.append(text);
}

struct CsvImport::Stretch {
  ImportPart part;
  CsvStop stop;
  long rows = 0;
  bool failed = false;  // out of memory
};

void CsvImport::parse_stretch(std::string_view text, std::size_t from, std::size_t stop_at, bool last,
                              Stretch& out) const {
  try {
    CsvParser parser(delimiter_);
    FieldTexts texts;
    out.stop = parser.rows(text, from, stop_at, last, [&](const CsvRowView& row) {
      ++out.rows;
      take_row(row.fields, row.breaks, *map_, raw_, texts, out.part);
      return true;
    });
  } catch (const std::bad_alloc&) {
    out.failed = true;
  }
}

bool CsvImport::take_header(std::string_view text, bool last, std::size_t& from, long& breaks) {
  ColumnMapResult r;
  if (options_.header) {
    CsvParser parser(delimiter_);
    std::vector<std::string> header;
    const CsvStop stop = parser.rows(text, 0, std::string_view::npos, last, [&](const CsvRowView& row) {
      header.assign(row.fields.begin(), row.fields.end());
      return false;
    });
    if (stop.kind == CsvStop::Kind::open_quote) {
      fail(InputError::Kind::unterminated_quote, quote_message(line_ + stop.breaks));
      return false;
    }
    // Not whole yet, or nothing but blank lines.
    if (stop.kind != CsvStop::Kind::stopped) return false;
    any_row_ = true;
    from = stop.at;
    breaks = stop.breaks;
    r = map_columns(header, options_.choices);
  } else {
    if (text.find_first_not_of("\r\n") == std::string_view::npos) return false;
    r = map_columns_by_number(options_.choices);
  }
  if (!r.map) {
    bool choice = !options_.choices.empty() && r.error.rfind("--map", 0) == 0;
    fail(choice ? InputError::Kind::bad_choice : InputError::Kind::no_columns, r.error);
    return false;
  }
  map_ = std::move(r.map);
  return true;
}

void CsvImport::parse_window(bool last) {
  // Stretches of at least kLeastStretch bytes, each beginning after a line
  // end: where a row or blank lines begin, unless that line end was inside
  // a quoted field.
  constexpr std::size_t kLeastStretch = std::size_t{64} << 10;
  auto parts_for = [&](std::size_t bytes) {
    const std::size_t parts = options_.workers > 0
                                  ? static_cast<std::size_t>(options_.workers)
                                  : std::min(static_cast<std::size_t>(worker_count(offset_)), bytes / kLeastStretch);
    return std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(bytes, 1));
  };
  const std::size_t checked = check_window(last, parts_for(window_.size() - checked_));
  if (error_) return;
  const std::string_view text = std::string_view(window_).substr(0, checked);
  std::size_t from = 0;
  long breaks = 0;
  if (!map_ && !take_header(text, last, from, breaks)) {
    if (last) window_.clear();
    return;
  }
  const std::size_t n = text.size();
  const std::size_t parts = parts_for(n - from);
  std::vector<std::size_t> starts(parts + 1, n);
  starts[0] = from;
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t at = text.find_first_of("\r\n", std::max(from + (n - from) * i / parts, starts[i - 1]));
    if (at != std::string_view::npos) at = text.find_first_not_of("\r\n", at);
    starts[i] = at == std::string_view::npos ? n : at;
  }
  // Each share keeps its records in a store of its own from window to
  // window; what a share found in vain is given back.
  while (stores_.size() < parts) stores_.push_back(std::make_shared<RecordStore>());
  std::vector<Stretch> stretches(parts);
  std::vector<RecordStore::Mark> marks(parts);
  auto begin_stretch = [&](std::size_t i) {
    stretches[i].part.store = stores_[i];
    marks[i] = stores_[i]->mark();
  };
  for (std::size_t i = 0; i < parts; ++i) begin_stretch(i);
  share_out(parts, [&](int part, int) {
    const auto i = static_cast<std::size_t>(part);
    parse_stretch(text, starts[i], starts[i + 1], last, stretches[i]);
  });
  auto give_back = [&](std::size_t i) {
    stretches[i] = Stretch{};
    stores_[i]->rewind(marks[i]);
  };
  // The stretches are taken in order from where the rows truly are: one
  // that began elsewhere (inside a quoted field) is read again from there.
  CsvStop at{CsvStop::Kind::row_start, from, 0};
  long line = line_ + breaks;  // the line `at` is on
  std::size_t taken = 0;
  for (; taken < parts && at.kind == CsvStop::Kind::row_start; ++taken) {
    const std::size_t i = taken;
    Stretch& stretch = stretches[i];
    if (at.at != starts[i]) {
      give_back(i);
      begin_stretch(i);
      parse_stretch(text, at.at, starts[i + 1], last, stretch);
    }
    if (stretch.failed) {
      fail(InputError::Kind::out_of_memory, "out of memory");
      return;
    }
    any_row_ = any_row_ || stretch.rows > 0;
    batch_.append(std::move(stretch.part), line);
    at = stretch.stop;
    if (at.kind == CsvStop::Kind::open_quote) {
      fail(InputError::Kind::unterminated_quote, quote_message(line + at.breaks));
      return;
    }
    line += at.breaks;
  }
  for (std::size_t i = taken; i < parts; ++i) give_back(i);
  // The repeats among this window's records are looked for while the next
  // window is read.
  batch_.mark_repeats(parts > 1);
  // What is left is the start of a row that the text to come ends.
  const std::size_t done = at.kind == CsvStop::Kind::more ? at.at : window_.size();
  window_.erase(0, done);
  window_offset_ += done;
  checked_ -= std::min(checked_, done);
  line_ = line;
}

long CsvImport::unfinished_line(std::size_t end) {
  CsvParser parser(delimiter_ ? delimiter_ : ',');
  const CsvStop stop = parser.rows(std::string_view(window_).substr(0, end), 0, std::string_view::npos, false, [](const CsvRowView&) { return true; });
  return line_ + stop.breaks;
}

InputError CsvImport::finish() {
  if (!error_ && !started_) {
    std::string head = std::move(head_);
    head_.clear();
    (void)start(head);
  }
  if (!error_) (void)process({}, true);
  if (!error_) parse_window(true);
  if (!error_ && !any_row_) fail(InputError::Kind::empty, "the file is empty");
  return error_;
}

std::optional<TextFormat> sniff_text_format(std::string_view start) {
  if (looks_like_vcard(start)) return TextFormat::vcard;
  if (looks_like_ldif(start)) return TextFormat::ldif;
  return std::nullopt;
}

namespace {

// Records are handed on to be checked for repeats in runs of this many,
// so that a large file's are written while the rest are read.
constexpr std::size_t kRecordsPerRun = std::size_t{1} << 16;

}  // namespace

TextRecordImport::TextRecordImport(TextFormat format, InputEncoding encoding, ImportBatch& batch)
    : format_(format), batch_(batch) {
  auto sink = [this](const TextRecord& r) {
    ++records_;
    if (!part_.store) part_.store = store_;
    if (!r.error.empty()) {
      part_.rejected.push_back({r.line, r.error});
    } else {
      FieldViews texts;
      std::copy(r.fields.begin(), r.fields.end(), texts.begin());
      part_.add(r.line, texts, false);
      if (!r.note.empty()) batch_.note(r.line, r.note);
    }
    if (records_ % kRecordsPerRun == 0) hand_on();
  };
  reader_ = format == TextFormat::vcard ? make_vcard_reader(charset_name(encoding), sink)
                                        : make_ldif_reader(charset_name(encoding), sink);
}

TextRecordImport::~TextRecordImport() = default;

void TextRecordImport::hand_on() {
  batch_.append(std::move(part_), 0);
  batch_.mark_repeats(true);
}

bool TextRecordImport::feed(std::string_view bytes) {
  if (error_) return false;
  if (const void* z = std::memchr(bytes.data(), '\0', bytes.size())) {
    error_ = {InputError::Kind::binary,
              zero_byte_message(offset_ + static_cast<std::size_t>(static_cast<const char*>(z) - bytes.data()))};
    return false;
  }
  offset_ += bytes.size();
  if (!reader_->feed(bytes)) {
    (void)finish();
    return false;
  }
  return true;
}

InputError TextRecordImport::finish() {
  if (error_) return error_;
  TextProblem p = reader_->finish();
  hand_on();
  if (p)
    error_ = {p.unterminated ? InputError::Kind::unterminated_card : InputError::Kind::malformed, p.message};
  else if (records_ == 0)
    error_ = {InputError::Kind::empty, format_ == TextFormat::vcard ? "the file holds no vCard" : "the file holds no LDIF entry"};
  return error_;
}

InputError import_text_records(TextFormat format, std::string_view text, InputEncoding encoding, ImportBatch& batch) {
  TextRecordImport cards(format, encoding, batch);
  (void)cards.feed(text);
  return cards.finish();
}

}  // namespace maillist
