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
  if (options_.without_phone) map_->phones.clear();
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

InputError import_vcards(std::string_view text, InputEncoding encoding, ImportBatch& batch, bool without_phone) {
  if (auto order = utf16_byte_order(text))
    return {InputError::Kind::bad_encoding,
            utf16_message(*order) + "; vCards are read as UTF-8: convert it first (iconv -f UTF-16 -t UTF-8)"};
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
    FieldViews texts;
    std::copy(card.fields.begin(), card.fields.end(), texts.begin());
    if (without_phone) texts[kPhone] = {};
    batch.add(card.line, texts, false);
  }
  return {};
}

}  // namespace maillist
