// CSV and TSV, written by hand and read through libcsv.
#include "core/csv.h"

#include <csv.h>

#include <cstring>

namespace maillist {

struct CsvReader::Parser {
  csv_parser p;
};

bool csv_needs_quotes(std::string_view field, char delimiter) {
  if (field.empty()) return false;
  if (field.front() == ' ' || field.back() == ' ') return true;
  for (char c : field)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

void append_csv_field(std::string& out, std::string_view field, char delimiter) {
  if (!csv_needs_quotes(field, delimiter)) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

char sniff_delimiter(std::string_view start) {
  std::size_t counts[3] = {0, 0, 0};
  const char kCandidates[3] = {',', ';', '\t'};
  bool quoted = false;
  for (char c : start) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (int i = 0; i < 3; ++i)
      if (c == kCandidates[i]) ++counts[i];
  }
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (counts[i] > counts[best]) best = i;
  return kCandidates[best];
}

namespace {
int no_spaces(unsigned char) { return 0; }
}  // namespace

CsvReader::CsvReader(char delimiter, RowHandler on_row)
    : parser_(std::make_unique<Parser>()), on_row_(std::move(on_row)) {
  // Blanks around an unquoted field are data: nothing is trimmed.
  csv_init(&parser_->p, CSV_STRICT_FINI);
  csv_set_delim(&parser_->p, static_cast<unsigned char>(delimiter));
  csv_set_space_func(&parser_->p, no_spaces);
}

CsvReader::~CsvReader() { csv_free(&parser_->p); }

void CsvReader::on_field(void* bytes, std::size_t n, void* self) {
  auto* r = static_cast<CsvReader*>(self);
  // The row's strings are kept from row to row, so that their room is reused.
  auto& fields = r->row_.fields;
  if (r->used_ == fields.size()) fields.emplace_back();
  fields[r->used_++].assign(static_cast<const char*>(bytes), n);
  r->field_line_ = r->line_;
}

void CsvReader::on_row_end(int, void* self) {
  auto* r = static_cast<CsvReader*>(self);
  r->row_.line = r->row_line_;
  r->row_.fields.resize(r->used_);
  r->on_row_(r->row_);
  r->used_ = 0;
  r->row_line_ = 0;
  r->field_line_ = 0;
}

bool CsvReader::parse(std::string_view segment) {
  if (row_line_ == 0 && segment.find_first_not_of("\r\n") != std::string_view::npos) {
    row_line_ = line_;
    field_line_ = line_;
  }
  std::size_t done = csv_parse(&parser_->p, segment.data(), segment.size(), on_field, on_row_end, this);
  return done == segment.size();
}

bool CsvReader::feed(std::string_view bytes) {
  // One line at a time: a row that ends during a call ends on that line.
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : bytes.size();
    if (!parse(bytes.substr(0, n))) return false;
    if (nl) ++line_;
    bytes.remove_prefix(n);
  }
  return true;
}

CsvEnd CsvReader::finish() {
  long began = field_line_ ? field_line_ : row_line_;
  // libcsv's state 2 is "inside a field"; a quoted field still open there
  // at the end of the file never met its closing quote.
  constexpr int kFieldBegun = 2;
  bool open_quote = parser_->p.pstate == kFieldBegun && parser_->p.quoted;
  if (csv_fini(&parser_->p, on_field, on_row_end, this) != 0 || open_quote) return {false, began};
  return {};
}

}  // namespace maillist
