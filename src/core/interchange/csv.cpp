// CSV and TSV, written and read by hand.  The reader is a small state
// machine run over text already in memory: the fields that need no quotes
// undone are handed on where they stand.
#include "core/interchange/csv.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maillist {

bool csv_needs_quotes(std::string_view field, char delimiter) {
  if (field.empty()) return false;
  // Readers trim blanks at either end, and a NUL leaves as a blank.
  auto edge = [](char c) { return c == ' ' || c == '\0'; };
  if (edge(field.front()) || edge(field.back())) return true;
  for (char c : field)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

namespace {

bool formula_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Digits, blanks, + - . ( ) and at least one digit: a number or a phone,
// which a spreadsheet shows as it stands.
bool plain_number(std::string_view field) {
  bool digit = false;
  for (char c : field) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != ' ' && c != '+' && c != '-' && c != '.' && c != '(' && c != ')') {
      return false;
    }
  }
  return digit;
}

// Whether the field is quotes ' and then a character that starts a formula.
bool quoted_formula_start(std::string_view field) {
  const std::size_t at = field.find_first_not_of('\'');
  return at != std::string_view::npos && formula_start(field[at]);
}

}  // namespace

bool csv_needs_formula_guard(std::string_view field) {
  if (field.empty()) return false;
  if (formula_start(field.front())) return !plain_number(field);
  return field.front() == '\'' && quoted_formula_start(field);
}

std::string_view csv_unguarded(std::string_view field) {
  if (!field.empty() && field.front() == '\'' && quoted_formula_start(field)) field.remove_prefix(1);
  return field;
}

char* finish_csv_field(char* p, std::size_t n, char delimiter, bool guard) {
  if (guard && n > 0 && (formula_start(*p) || *p == '\'') && csv_needs_formula_guard({p, n})) {
    std::memmove(p + 1, p, n);
    *p = '\'';
    ++n;
  }
  if (!csv_needs_quotes({p, n}, delimiter)) return p + n;
  // Filled from the back: each quote doubled, the whole between quotes.
  const std::size_t quotes = static_cast<std::size_t>(std::count(p, p + n, '"'));
  char* const end = p + n + quotes + 2;
  char* to = end;
  *--to = '"';
  for (std::size_t i = n; i-- > 0;) {
    *--to = p[i];
    if (p[i] == '"') *--to = '"';
  }
  *--to = '"';
  return end;
}

void append_csv_field(std::string& out, std::string_view field, char delimiter, bool guard) {
  const std::size_t at = out.size();
  out.resize(at + 2 * field.size() + 3);
  if (!field.empty()) std::memcpy(out.data() + at, field.data(), field.size());
  char* end = finish_csv_field(out.data() + at, field.size(), delimiter, guard);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

namespace {

// The text from its first line that holds data: the blank lines before it skipped.
std::string_view from_first_data_line(std::string_view text) {
  const std::size_t start = text.find_first_not_of("\r\n");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace

char sniff_delimiter(std::string_view start) {
  std::size_t counts[3] = {0, 0, 0};
  const char kCandidates[3] = {',', ';', '\t'};
  bool quoted = false;
  for (char c : from_first_data_line(start)) {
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

bool first_data_line_whole(std::string_view text) {
  bool quoted = false;
  for (char c : from_first_data_line(text)) {
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == '\n' || c == '\r')) return true;
  }
  return false;
}

namespace {

// The first position at or after `pos` holding a, b or c; n when none does.
// Sixteen bytes are looked at a time where the processor can, the last
// sixteen of the n for the end (those before `pos` left out): nothing
// outside [s, s + n) is read.
[[gnu::always_inline]] inline std::size_t find_first_of3(const char* s, std::size_t pos, std::size_t n, char a, char b,
                                                        char c) {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    auto hits = [&](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; pos + 16 <= n; pos += 16)
      if (const unsigned mask = hits(pos)) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    if (pos == n) return n;
    const unsigned mask = hits(n - 16) >> (16 - (n - pos));
    return mask != 0 ? pos + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  while (pos < n && s[pos] != a && s[pos] != b && s[pos] != c) ++pos;
  return pos;
}

// The line ends in [from, to) of the n bytes at s: each LF, and each CR
// that no LF follows (a CR LF is one line end).  Most quoted fields hold
// none: the first is looked for sixteen bytes at a time.
long line_ends(const char* s, std::size_t from, std::size_t to, std::size_t n) {
  std::size_t lf = 0, cr = 0;
  for (std::size_t i = find_first_of3(s, from, to, '\n', '\r', '\n'); i < to; ++i) {
    lf += s[i] == '\n';
    cr += s[i] == '\r' && (i + 1 == n || s[i + 1] != '\n');
  }
  return static_cast<long>(lf + cr);
}

}  // namespace

CsvStop CsvParser::rows(std::string_view text, std::size_t from, std::size_t stop_at, bool last,
                        const RowHandler& on_row) {
  using Kind = CsvStop::Kind;
  const char* s = text.data();
  const std::size_t n = text.size();
  const char delimiter = delimiter_;
  std::size_t pos = from;
  long breaks = 0;
  for (;;) {
    // Line ends before a row are blank lines.  A CR that ends the text may
    // be the first half of a CR LF: it waits for the text to come.
    while (pos < n && (s[pos] == '\n' || s[pos] == '\r')) {
      if (s[pos] == '\r') {
        if (pos + 1 == n && !last) return {Kind::more, pos, breaks};
        if (pos + 1 < n && s[pos + 1] == '\n') ++pos;
      }
      ++pos;
      ++breaks;
    }
    if (pos >= n) return {last ? Kind::end : Kind::more, pos, breaks};
    if (pos >= stop_at) return {Kind::row_start, pos, breaks};
    const std::size_t row_start = pos;
    const long row_breaks = breaks;
    const CsvStop unfinished{Kind::more, row_start, row_breaks};
    fields_.clear();
    scratch_.clear();
    built_.clear();
    // One field a round; `pos` is at its first byte, which may be the end.
    for (;;) {
      if (pos < n && s[pos] == '"') {
        const std::size_t quote = pos;
        const long quote_breaks = breaks;
        std::size_t begin = ++pos;  // of the text not yet in the field
        bool built = false;
        std::size_t built_start = 0;
        for (;;) {
          // The line ends inside quotes are only counted, all those up to
          // the next quote at once.
          const void* q = std::memchr(s + pos, '"', n - pos);
          const std::size_t next = q ? static_cast<std::size_t>(static_cast<const char*>(q) - s) : n;
          if (next == n && !last) return unfinished;
          breaks += line_ends(s, pos, next, n);
          pos = next;
          if (pos == n) return CsvStop{Kind::open_quote, quote, quote_breaks};
          const std::size_t close = pos++;
          if (pos == n && !last) return unfinished;
          const bool field_ends = pos == n || s[pos] == delimiter || s[pos] == '\n' || s[pos] == '\r';
          if (field_ends && !built) {
            fields_.push_back(text.substr(begin, close - begin));
            break;
          }
          if (!built) {
            built = true;
            built_start = scratch_.size();
          }
          if (field_ends) {
            scratch_.append(s + begin, close - begin);
            built_.push_back({fields_.size(), {built_start, scratch_.size() - built_start}});
            fields_.emplace_back();
            break;
          }
          // A doubled quote is one quote; a quote before anything else is
          // kept with what follows it, and the field goes on.
          scratch_.append(s + begin, close + 1 - begin);
          if (s[pos] == '"') ++pos;
          begin = pos;
        }
      } else {
        const std::size_t begin = pos;
        pos = find_first_of3(s, pos, n, delimiter, '\n', '\r');
        if (pos == n && !last) return unfinished;
        fields_.push_back(text.substr(begin, pos - begin));
      }
      if (pos < n && s[pos] == delimiter) {
        ++pos;
        if (pos < n) continue;
        if (!last) return unfinished;
        fields_.emplace_back();  // a delimiter at the very end: an empty last field
      }
      break;
    }
    for (const auto& [field, where] : built_) fields_[field] = std::string_view(scratch_).substr(where.first, where.second);
    if (unguard_)
      for (std::string_view& field : fields_) field = csv_unguarded(field);
    if (!on_row(CsvRowView{fields_, row_start, row_breaks})) return {Kind::stopped, pos, breaks};
  }
}

}  // namespace maillist
