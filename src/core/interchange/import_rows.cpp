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

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return without_trailing_blanks(s);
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

std::string utf16_message(std::string_view order) {
  return "the file is UTF-16 (it begins with a " + std::string(order) + " byte order mark)";
}

}  // namespace

namespace {

// A held signal is asked for every so many rows: asking is a system call.
constexpr long kSignalEveryRows = 4096;

// Texts that hold line ends (a spreadsheet's Alt+Enter, a base64 value)
// made one line each, kept in `lines`: a label gets no line more than its
// record has fields.  What a Street left out is noted for the row.
void join_broken_lines(FieldViews& texts, bool raw, FieldTexts& lines, long line, ImportBatch& batch) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!has_line_break(texts[i])) continue;
    if (field_id(i) == FieldId::street) {
      std::string left_out;
      lines[i] = join_street_text(texts[i], !raw, left_out);
      if (!left_out.empty())
        batch.note(line, "Street: \"" + left_out + "\" does not fit beside \"" + lines[i] +
                             "\" in 34 characters and was left out");
    } else {
      lines[i] = join_lines(texts[i]);
    }
    texts[i] = lines[i];
  }
}

// A row of the file's records into the batch (`cp437`: the input's bytes
// are the records' own); `joined` is scratch, and the columns that feed no
// field and hold data are counted in `unused`.
void add_row(std::span<const std::string_view> fields, long line, const ColumnMap& map, bool raw, bool cp437,
             FieldTexts& joined, std::vector<std::uint32_t>& unused, ImportBatch& batch) {
  FieldViews texts;
  RowNotes notes;
  row_texts(map, fields, raw, joined, texts, &notes);
  count_unused(map, fields, unused);
  if (std::all_of(texts.begin(), texts.end(), [](std::string_view t) { return t.empty(); }) &&
      std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return !trim(f).empty(); })) {
    batch.skip_empty();
    return;
  }
  if (notes.street_line_left_out >= 0)
    batch.note(line, "Street: \"" + std::string(without_trailing_blanks(fields[static_cast<std::size_t>(
                                         notes.street_line_left_out)])) +
                         "\" does not fit beside the first line in 34 characters and was left out");
  // Code page 437 bytes are the record's own: a CR or LF there is a glyph.
  FieldTexts lines;
  if (!cp437) join_broken_lines(texts, raw, lines, line, batch);
  batch.add(line, texts, raw);
}

// How many of a row's fields are known column names or chosen ones.
std::size_t known_names(std::span<const std::string_view> fields, const std::vector<ColumnChoice>& choices) {
  std::size_t known = 0;
  for (std::string_view f : fields) {
    const std::string_view name = trim(f);
    bool chosen = false;
    for (const ColumnChoice& c : choices) chosen = chosen || ascii_iequals(name, trim(c.header));
    if (chosen || (name.size() <= 40 && known_column(name) != nullptr)) ++known;
  }
  return known;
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
    // The header is the first of the first rows that holds two known or
    // chosen names, else the first that holds one, else the first row:
    // an export may begin with notes (LinkedIn's does).
    constexpr std::size_t kRowsLooked = 10;
    struct Row {
      std::size_t start;
      long breaks;
      std::size_t known;
    };
    std::vector<Row> rows;
    CsvParser parser(delimiter_);
    CsvStop stop = parser.rows(text, 0, std::string_view::npos, last, [&](const CsvRowView& row) {
      rows.push_back({row.start, row.breaks, known_names(row.fields, options_.choices)});
      return rows.back().known < 2 && rows.size() < kRowsLooked;
    });
    if (stop.kind == CsvStop::Kind::open_quote) {
      fail(InputError::Kind::unterminated_quote, quote_message(line_ + stop.breaks));
      return false;
    }
    // Nothing but blank lines yet, or too few rows to choose from.
    if (rows.empty() || (stop.kind == CsvStop::Kind::more && rows.back().known < 2)) return false;
    std::size_t header = 0;
    while (header < rows.size() && rows[header].known < 2) ++header;
    if (header == rows.size()) {
      header = 0;
      while (header < rows.size() && rows[header].known == 0) ++header;
      if (header == rows.size()) header = 0;
    }
    stop = parser.rows(text, rows[header].start, std::string_view::npos, last, [&](const CsvRowView& row) {
      r = map_columns(row.fields, options_.choices);
      return false;
    });
    any_row_ = true;
    skipped_lines_ = header > 0 ? rows[header].breaks : 0;
    from = stop.at;
    breaks = rows[header].breaks + stop.breaks;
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
  map_->home = options_.home;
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
  parser.take_off_formula_guards();
  // Text all of ASCII is its own code page 437, as raw bytes are.
  const bool raw = raw_ || is_ascii(text.substr(from));
  const long first_line = line_ + breaks;
  long rows = 0;
  bool interrupted = false;
  CsvStop stop;
  try {
    stop = parser.rows(text, from, std::string_view::npos, last, [&](const CsvRowView& row) {
      add_row(row.fields, first_line + row.breaks, *map_, raw, raw_, joined_, unused_, batch_);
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
  // A DOS end-of-file byte ends the text; it is no row.
  if (!error_ && !window_.empty() && window_.back() == '\x1A') {
    window_.pop_back();
    checked_ = std::min(checked_, window_.size());
  }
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

std::vector<std::string> CsvImport::report() const {
  std::vector<std::string> lines;
  if (skipped_lines_ > 0)
    lines.push_back(std::to_string(skipped_lines_) + (skipped_lines_ == 1 ? " line" : " lines") +
                    " before the header skipped");
  if (!map_) return lines;
  for (std::string& line : describe_sources(*map_)) lines.push_back(std::move(line));
  if (std::string unused = describe_unused(*map_, unused_); !unused.empty()) lines.push_back(std::move(unused));
  return lines;
}

std::optional<TextFormat> sniff_text_format(std::string_view start) {
  if (utf16_byte_order(start)) {
    // Told by the start of its UTF-8 form; a character the start cuts waits.
    ToUtf8 recode("UTF-16");
    std::string utf8;
    if (!recode.usable()) return std::nullopt;
    (void)recode.feed(start.substr(0, std::min<std::size_t>(start.size(), kHeadLimit) & ~std::size_t{1}), utf8,
                      false);
    return utf16_byte_order(utf8) ? std::nullopt : sniff_text_format(utf8);
  }
  if (looks_like_vcard(start)) return TextFormat::vcard;
  if (looks_like_ldif(start)) return TextFormat::ldif;
  return std::nullopt;
}

TextRecordImport::TextRecordImport(TextFormat format, InputEncoding encoding, ImportBatch& batch, bool without_phone,
                                   HomeCountry home)
    : format_(format), encoding_(encoding), batch_(batch), without_phone_(without_phone), home_(std::move(home)) {
  auto sink = [this](const TextRecord& r) {
    ++records_;
    if (r.group) {
      batch_.skip_group();
      return;
    }
    if (!r.error.empty()) {
      batch_.reject(r.line, r.error);
      return;
    }
    FieldViews texts;
    std::copy(r.fields.begin(), r.fields.end(), texts.begin());
    // A card's country and phone by the same rules as a row's.
    if (!r.country.empty()) {
      texts_[FieldId::city_state_zip] = line_with_country(r.fields[FieldId::city_state_zip], r.country, home_);
      texts[FieldId::city_state_zip] = texts_[FieldId::city_state_zip];
    }
    texts[FieldId::phone] = exported_phone(texts[FieldId::phone], north_american(r.country, home_));
    if (without_phone_) texts[FieldId::phone] = {};
    FieldTexts lines;
    join_broken_lines(texts, false, lines, r.line, batch_);
    batch_.add(r.line, texts, false);
    if (!r.note.empty()) batch_.note(r.line, r.note);
  };
  reader_ = format == TextFormat::vcard ? make_vcard_reader(charset_name(encoding), sink)
                                        : make_ldif_reader(charset_name(encoding), sink);
}

TextRecordImport::~TextRecordImport() = default;

bool TextRecordImport::feed(std::string_view bytes) {
  if (error_) return false;
  if (offset_ == 0) {
    // The first two bytes are held until a byte order mark can be told.
    head_.append(bytes);
    if (head_.size() < 2) return true;
    const std::string head = std::move(head_);
    head_.clear();
    return feed_start(head);
  }
  return feed_start(bytes);
}

bool TextRecordImport::feed_start(std::string_view bytes) {
  if (auto order = offset_ == 0 ? utf16_byte_order(bytes) : std::nullopt) {
    if (encoding_ != InputEncoding::automatic) {
      error_ = {InputError::Kind::bad_encoding,
                utf16_message(*order) + ", not the encoding given; leave out --encoding to read it"};
      return false;
    }
    // iconv's UTF-16 reads the mark, either byte order, and drops it.
    utf16_ = std::make_unique<ToUtf8>("UTF-16");
    if (!utf16_->usable()) {
      error_ = {InputError::Kind::bad_encoding, "this system's iconv cannot read UTF-16"};
      return false;
    }
  }
  if (utf16_) {
    utf8_.clear();
    const ToUtf8::Result r = utf16_->feed(bytes, utf8_, false);
    offset_ += bytes.size();
    if (!r.ok) {
      error_ = {InputError::Kind::bad_encoding,
                "byte offset " + std::to_string(r.bad_offset) + " holds a byte that is no UTF-16 character"};
      return false;
    }
    if (std::memchr(utf8_.data(), '\0', utf8_.size())) {
      error_ = {InputError::Kind::binary, "this is a binary file, not text (a zero character)"};
      return false;
    }
    return feed_text(utf8_);
  }
  if (const void* z = std::memchr(bytes.data(), '\0', bytes.size())) {
    error_ = {InputError::Kind::binary,
              zero_byte_message(offset_ + static_cast<std::size_t>(static_cast<const char*>(z) - bytes.data()))};
    return false;
  }
  offset_ += bytes.size();
  return feed_text(bytes);
}

bool TextRecordImport::feed_text(std::string_view text) {
  if (!reader_->feed(text)) {
    (void)finish();
    return false;
  }
  return true;
}

InputError TextRecordImport::finish() {
  if (error_) return error_;
  if (!head_.empty()) {
    const std::string head = std::move(head_);
    head_.clear();
    if (!feed_start(head)) return error_;
  }
  if (utf16_) {
    utf8_.clear();
    if (!utf16_->feed({}, utf8_, true).ok) {
      error_ = {InputError::Kind::bad_encoding, "the file ends inside a UTF-16 character"};
      return error_;
    }
    // A line too long is told by the reader's finish.
    if (!utf8_.empty()) (void)reader_->feed(utf8_);
    utf16_.reset();
  }
  TextProblem p = reader_->finish();
  if (p)
    error_ = {p.unterminated ? InputError::Kind::unterminated_card : InputError::Kind::malformed, p.message};
  else if (records_ == 0)
    error_ = {InputError::Kind::empty, format_ == TextFormat::vcard ? "the file holds no vCard" : "the file holds no LDIF entry"};
  return error_;
}

InputError import_text_records(TextFormat format, std::string_view text, InputEncoding encoding, ImportBatch& batch,
                               bool without_phone, HomeCountry home) {
  TextRecordImport cards(format, encoding, batch, without_phone, std::move(home));
  (void)cards.feed(text);
  return cards.finish();
}

}  // namespace maillist
