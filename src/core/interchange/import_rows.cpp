// Header mapping, and the CSV and vCard inputs read into a batch of new
// records.
#include "core/interchange/import_rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/ldif.h"
#include "core/store/signal_hold.h"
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

// At least the longest of the names above, and of the Business and Home forms.
constexpr std::size_t kLongestKnownName = 40;
static_assert([] {
  for (Names names : {Names(kCompanyNames), Names(kNameNames), Names(kFirstNames), Names(kMiddleNames),
                      Names(kLastNames), Names(kStreetNames), Names(kStreet2Names), Names(kWholeNames),
                      Names(kCityNames), Names(kStateNames), Names(kZipNames), Names(kPhoneNames)})
    for (std::string_view name : names)
      if (name.size() + std::string_view("business ").size() > kLongestKnownName) return false;
  return true;
}());

// Without the blanks and tabs around it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower_trimmed(std::string_view s) {
  std::string l(trimmed(s));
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

void apply_choice(ColumnMap& map, FieldId field, int column) {
  switch (field) {
    case FieldId::company: map.company = column; break;
    case FieldId::name: map.name = column, map.first = map.middle = map.last = -1; break;
    case FieldId::street:
      if (map.addresses.empty()) map.addresses.emplace_back();
      for (auto& a : map.addresses) a.street = column, a.street2 = -1;
      break;
    case FieldId::city_state_zip:
      if (map.addresses.empty()) map.addresses.emplace_back();
      for (auto& a : map.addresses) a.whole = column, a.city = a.state = a.zip = -1;
      break;
    case FieldId::phone: map.phones = {column}; break;
  }
}

std::string_view column(std::span<const std::string_view> row, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < row.size() ? without_trailing_blanks(row[static_cast<std::size_t>(i)])
                                                             : std::string_view();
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

// The headers for a message, each in quotes: the first kHeadersShown, then
// how many more; a header longer than kHeaderShownBytes is cut with "...".
std::string headers_found(std::span<const std::string_view> header_row) {
  constexpr std::size_t kHeadersShown = 20;
  constexpr std::size_t kHeaderShownBytes = 60;
  std::string found;
  for (std::size_t i = 0; i < header_row.size() && i < kHeadersShown; ++i) {
    std::string_view name = header_row[i];
    bool cut = false;
    if (name.size() > kHeaderShownBytes) {
      std::size_t end = kHeaderShownBytes;
      while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;  // not inside a character
      name = name.substr(0, end);
      cut = true;
    }
    found += (found.empty() ? "\"" : ", \"") + std::string(name) + (cut ? "...\"" : "\"");
  }
  if (header_row.size() > kHeadersShown) found += " and " + std::to_string(header_row.size() - kHeadersShown) + " more";
  return found;
}

std::string utf16_message(std::string_view order) {
  return "the file is UTF-16 (it begins with a " + std::string(order) + " byte order mark)";
}

}  // namespace

std::optional<ColumnChoice> parse_column_choice(std::string_view text) {
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq + 1 == text.size()) return std::nullopt;
  std::string field = lower_trimmed(text.substr(0, eq));
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (field == lower_trimmed(kFieldTitles[i]) || field == kFields[i].name ||
        (field_id(i) == FieldId::city_state_zip && (field == "city, state, zip" || field == "csz")))
      return ColumnChoice{field_id(i), std::string(text.substr(eq + 1))};
  }
  return std::nullopt;
}

ColumnMapResult map_columns(std::span<const std::string_view> header_row, const std::vector<ColumnChoice>& choices) {
  // A header longer than every name looked for is kept as a blank, which
  // no name trimmed can be: a header of megabytes is never copied.
  std::size_t longest = kLongestKnownName;
  for (const auto& c : choices) longest = std::max(longest, lower_trimmed(c.header).size());
  Header h;
  h.names.reserve(header_row.size());
  for (std::string_view n : header_row) h.names.push_back(trimmed(n).size() <= longest ? lower_trimmed(n) : " ");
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
      return {std::nullopt, "--map " + std::string(kFieldTitles[c.field]) + "=" + c.header +
                                ": the file has no column \"" + c.header + "\"; its headers are " +
                                headers_found(header_row)};
    }
    apply_choice(m, c.field, i);
  }
  bool any = m.company >= 0 || m.name >= 0 || m.first >= 0 || m.middle >= 0 || m.last >= 0 ||
             !m.addresses.empty() || !m.phones.empty();
  if (!any) {
    return {std::nullopt, "no column is one of the names accepted.\nHeaders found: " + headers_found(header_row) +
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
  t[FieldId::company] = column(row, map.company);
  if (map.name >= 0) {
    t[FieldId::name] = column(row, map.name);
  } else {
    joined[FieldId::name] = join_words({column(row, map.first), column(row, map.middle), column(row, map.last)});
    t[FieldId::name] = joined[FieldId::name];
  }
  for (const auto& a : map.addresses) {
    std::string_view parts[6] = {column(row, a.street), column(row, a.street2), column(row, a.whole),
                                 column(row, a.city),   column(row, a.state),   column(row, a.zip)};
    if (std::all_of(std::begin(parts), std::end(parts), [](std::string_view p) { return p.empty(); })) continue;
    t[FieldId::street] = parts[0];
    // The second address line goes after a blank when both fit the field.
    if (!parts[1].empty() &&
        character_count(parts[0], !raw) + 1 + character_count(parts[1], !raw) <= static_cast<std::size_t>(field(FieldId::street).limit)) {
      joined[FieldId::street] = join_words({parts[0], parts[1]});
      t[FieldId::street] = joined[FieldId::street];
    }
    if (!parts[2].empty() || (a.city < 0 && a.state < 0 && a.zip < 0)) {
      t[FieldId::city_state_zip] = parts[2];
    } else {
      joined[FieldId::city_state_zip] = join_city_state_zip(parts[3], parts[4], parts[5], !raw);
      t[FieldId::city_state_zip] = joined[FieldId::city_state_zip];
    }
    break;
  }
  for (int p : map.phones) {
    if (auto v = column(row, p); !v.empty()) {
      t[FieldId::phone] = v;
      break;
    }
  }
}


namespace {

// A held signal is asked for every so many rows: asking is a system call.
constexpr long kSignalEveryRows = 4096;

// A row of the file's records into the batch; `joined` is scratch.
void add_row(std::span<const std::string_view> fields, long line, const ColumnMap& map, bool raw, FieldTexts& joined,
              ImportBatch& batch) {
  FieldViews texts;
  row_texts(map, fields, raw, joined, texts);
  if (std::all_of(texts.begin(), texts.end(), [](std::string_view t) { return t.empty(); }) &&
      std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return !trim(f).empty(); })) {
    batch.skip_empty();
    return;
  }
  batch.add(line, texts, raw);
}

}  // namespace

CsvImport::CsvImport(CsvImportOptions options, ImportBatch& batch)
    : options_(std::move(options)), batch_(batch), parse_at_(options_.window) {}

CsvImport::~CsvImport() = default;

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
      } else if (auto order = utf16_byte_order(first)) {
        if (options_.encoding == InputEncoding::utf8) {
          fail(InputError::Kind::bad_encoding, utf16_message(*order) + ", not UTF-8; leave out --encoding to read it");
          return false;
        }
        // iconv's UTF-16 reads the mark, either byte order, and drops it.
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
    // Text as it comes: checked for zero bytes and UTF-8 in the window.
    append_text(block);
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
    offset_ += block.size();
    if (!r.ok) {
      fail(InputError::Kind::bad_encoding, "byte offset " + std::to_string(r.bad_offset) +
                                               " holds a byte that is no character of the encoding given");
      return false;
    }
    if (utf16_ && std::memchr(utf8_.data(), '\0', utf8_.size())) {
      fail(InputError::Kind::binary, "this is a binary file, not text (a zero character)");
      return false;
    }
    append_text(utf8_);
  }
  return !error_;
}

void CsvImport::append_text(std::string_view text) {
  // The window is parsed when it holds exactly parse_at_ bytes, however the
  // input is cut into pieces: a file and a pipe are read alike.
  while (!text.empty() && !error_) {
    if (window_.empty()) window_offset_ = offset_;
    const std::size_t fits = std::min(text.size(), parse_at_ - std::min(parse_at_, window_.size()));
    // Grown as a string grows, but never past the size it is parsed at.
    if (window_.size() + fits > window_.capacity())
      window_.reserve(std::min(parse_at_, std::max(2 * window_.capacity(), window_.size() + fits)));
    window_.append(text.substr(0, fits));
    text.remove_prefix(fits);
    if (!recode_) offset_ += fits;
    if (window_.size() >= parse_at_) parse_window(false);
  }
}

std::size_t CsvImport::check_window(bool last) {
  if (recode_) return window_.size();  // the encoder's own text
  const std::string_view text = std::string_view(window_).substr(checked_);
  if (const void* z = std::memchr(text.data(), '\0', text.size())) {
    const auto at = checked_ + static_cast<std::size_t>(static_cast<const char*>(z) - text.data());
    fail(InputError::Kind::binary, zero_byte_message(window_offset_ + at));
    return 0;
  }
  if (check_utf8_) {
    const Utf8Check c = check_utf8(text);
    // A character cut by the window's end waits for the text to come.
    if (c.outcome == Utf8Check::Outcome::invalid || (c.outcome == Utf8Check::Outcome::incomplete && last)) {
      const std::size_t invalid = checked_ + c.valid;
      fail(InputError::Kind::invalid_utf8, "line " + std::to_string(unfinished_line(invalid)) +
                                               ": invalid UTF-8 at byte offset " +
                                               std::to_string(window_offset_ + invalid) +
                                               " (is the file in another encoding? try --encoding cp1252)");
      return 0;
    }
    checked_ += c.valid;
    return checked_;
  }
  checked_ = window_.size();
  return checked_;
}

bool CsvImport::guess_delimiter(std::string_view text, bool last) {
  if (!delimiter_) {
    if (options_.delimiter) delimiter_ = options_.delimiter;
    else if (first_data_line_whole(text) || last) delimiter_ = sniff_delimiter(text);
  }
  return delimiter_ != 0;
}

bool CsvImport::read_header(std::string_view text, bool last, std::size_t& from, long& breaks) {
  ColumnMapResult r;
  if (options_.header) {
    CsvParser parser(delimiter_);
    const CsvStop stop = parser.rows(text, 0, std::string_view::npos, last, [&](const CsvRowView& row) {
      r = map_columns(row.fields, options_.choices);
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
  if (options_.without_phone) map_->phones.clear();
  return true;
}

void CsvImport::parse_window(bool last) {
  const std::size_t checked = check_window(last);
  if (error_) return;
  const std::string_view text = std::string_view(window_).substr(0, checked);
  // What is not parsed now waits until the window has grown to twice its
  // size or to a window's worth, whichever is more: a row longer than the
  // window is looked at again only as often as its length doubles.
  parse_at_ = std::max(options_.window, 2 * window_.size());
  std::size_t from = 0;
  long breaks = 0;
  if (!guess_delimiter(text, last) || (!map_ && !read_header(text, last, from, breaks))) {
    if (last) window_.clear();
    return;
  }
  CsvParser parser(delimiter_);
  // Text all of ASCII is its own code page 437, as raw bytes are.
  const bool raw = raw_ || is_ascii(text.substr(from));
  const long first_line = line_ + breaks;
  long rows = 0;
  bool interrupted = false;
  CsvStop stop;
  try {
    stop = parser.rows(text, from, std::string_view::npos, last, [&](const CsvRowView& row) {
      add_row(row.fields, first_line + row.breaks, *map_, raw, joined_, batch_);
      if (++rows % kSignalEveryRows == 0 && pending_ending_signal()) interrupted = true;
      return !interrupted;
    });
  } catch (const std::bad_alloc&) {
    fail(InputError::Kind::out_of_memory, "out of memory");
    return;
  }
  if (interrupted) {
    fail(InputError::Kind::interrupted, "interrupted");
    return;
  }
  any_row_ = any_row_ || rows > 0;
  if (stop.kind == CsvStop::Kind::open_quote) {
    fail(InputError::Kind::unterminated_quote, quote_message(first_line + stop.breaks));
    return;
  }
  // What is left is the start of a row that the text to come ends.
  const std::size_t done = stop.kind == CsvStop::Kind::more ? stop.at : window_.size();
  if (done > 0) {
    window_.erase(0, done);
    window_offset_ += done;
    checked_ -= std::min(checked_, done);
    parse_at_ = std::max(options_.window, 2 * window_.size());
  }
  line_ = first_line + stop.breaks;
}

long CsvImport::unfinished_line(std::size_t end) {
  CsvParser parser(delimiter_ ? delimiter_ : ',');
  const CsvStop stop = parser.rows(std::string_view(window_).substr(0, end), 0, std::string_view::npos, false,
                                   [](const CsvRowView&) { return true; });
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

std::optional<InputEncoding> parse_input_encoding(std::string_view name) {
  if (name == "auto") return InputEncoding::automatic;
  const std::optional<Encoding> e = parse_encoding(name);
  if (!e) return std::nullopt;
  switch (*e) {
    case Encoding::utf8: return InputEncoding::utf8;
    case Encoding::cp1252: return InputEncoding::cp1252;
    case Encoding::latin1: return InputEncoding::latin1;
    case Encoding::cp437: return InputEncoding::cp437;
  }
  return std::nullopt;
}

std::optional<TextFormat> sniff_text_format(std::string_view start) {
  if (looks_like_vcard(start)) return TextFormat::vcard;
  if (looks_like_ldif(start)) return TextFormat::ldif;
  return std::nullopt;
}

TextRecordImport::TextRecordImport(TextFormat format, InputEncoding encoding, ImportBatch& batch, bool without_phone)
    : format_(format), batch_(batch), without_phone_(without_phone) {
  auto sink = [this](const TextRecord& r) {
    ++records_;
    if (!r.error.empty()) {
      batch_.reject(r.line, r.error);
      return;
    }
    FieldViews texts;
    std::copy(r.fields.begin(), r.fields.end(), texts.begin());
    if (without_phone_) texts[FieldId::phone] = {};
    batch_.add(r.line, texts, false);
    if (!r.note.empty()) batch_.note(r.line, r.note);
  };
  reader_ = format == TextFormat::vcard ? make_vcard_reader(charset_name(encoding), sink)
                                        : make_ldif_reader(charset_name(encoding), sink);
}

TextRecordImport::~TextRecordImport() = default;

bool TextRecordImport::feed(std::string_view bytes) {
  if (error_) return false;
  if (auto order = offset_ == 0 ? utf16_byte_order(bytes) : std::nullopt) {
    error_ = {InputError::Kind::bad_encoding,
              utf16_message(*order) + (format_ == TextFormat::vcard ? "; vCards" : "; LDIF files") +
                  " are read as UTF-8: convert it first (iconv -f UTF-16 -t UTF-8)"};
    return false;
  }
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
  if (p)
    error_ = {p.unterminated ? InputError::Kind::unterminated_card : InputError::Kind::malformed, p.message};
  else if (records_ == 0)
    error_ = {InputError::Kind::empty, format_ == TextFormat::vcard ? "the file holds no vCard" : "the file holds no LDIF entry"};
  return error_;
}

InputError import_text_records(TextFormat format, std::string_view text, InputEncoding encoding, ImportBatch& batch,
                               bool without_phone) {
  TextRecordImport cards(format, encoding, batch, without_phone);
  (void)cards.feed(text);
  return cards.finish();
}

}  // namespace maillist
