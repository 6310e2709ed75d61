// What the interchange formats (CSV, vCard, LDIF) share: the five field
// texts of a record, the record bytes, the readers of address book files,
// and the one place that brings in the field table and the code page 437
// glyph table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/record/cp437.h"
#include "core/record/record.h"

namespace maillist {

inline constexpr std::size_t kFieldCount = kFields.size();

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One thing for each of the five fields, in field order, taken by the
// field's FieldId or by its place.
template <class T>
struct ByField : std::array<T, kFieldCount> {
  using std::array<T, kFieldCount>::operator[];
  constexpr T& operator[](FieldId id) { return (*this)[static_cast<std::size_t>(id)]; }
  constexpr const T& operator[](FieldId id) const { return (*this)[static_cast<std::size_t>(id)]; }
};

// The five field texts of one record.
using FieldTexts = ByField<std::string>;
using RecordBytes = std::array<std::uint8_t, kRecordSize>;
// The five fields' texts, or their code page 437 bytes without the padding,
// where they stand.
using FieldViews = ByField<std::string_view>;

// The bytes of field `i` of a 128-byte record, without its trailing blanks
// and NUL padding.
std::string_view field_bytes(const std::uint8_t* record, std::size_t i);
inline std::string_view field_bytes(const std::uint8_t* record, FieldId id) {
  return field_bytes(record, static_cast<std::size_t>(id));
}

// The text without the blanks it ends in.
inline std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The characters of a text: of UTF-8 ones when `utf8`, else one a byte.
std::size_t character_count(std::string_view s, bool utf8);

// `at`, or the nearest place before it where a UTF-8 character begins, so
// that a cut there splits no character (0 at the least).
std::size_t utf8_cut(std::string_view s, std::size_t at);

// The non-empty parts joined by single blanks ("ANN", "", "ADAMS": "ANN ADAMS").
std::string join_words(std::initializer_list<std::string_view> parts);

// The fields' names as the export's header and the import's report write them.
inline constexpr ByField<std::string_view> kFieldTitles = {"Company", "Name", "Street", "City State Zip", "Phone"};

// One record as an address book file (vCard, LDIF) gives it, as UTF-8 text.
struct TextRecord {
  long line = 0;      // the line its card or entry begins on
  FieldTexts fields;
  std::string error;  // why it cannot be stored ("Name is not valid ISO-8859-1")
  std::string note;   // what the report says of it, though it is stored
  std::string country;  // the address's country, as written
  bool group = false;   // a contact group or mailing list, no address of its own
};

// Why an address book file was refused, with the line where it went wrong.
struct TextProblem {
  bool unterminated = false;  // a card or entry that never ends
  std::string message;        // empty when the file was read whole
  explicit operator bool() const { return !message.empty(); }
};

// A reader of an address book format: its text in pieces, each record handed
// to the sink as soon as it is whole.
class TextRecordReader {
 public:
  using Sink = std::function<void(const TextRecord&)>;
  virtual ~TextRecordReader() = default;
  // The next piece of the text; false once the text is refused.
  [[nodiscard]] virtual bool feed(std::string_view bytes) = 0;
  // The end of the text.
  [[nodiscard]] virtual TextProblem finish() = 0;
};

// `street` with `line` after a blank (no blank when `street` is empty), or
// nothing when together they pass the Street field's characters, counted
// as UTF-8 when `utf8`, else one a byte.
std::optional<std::string> street_with_line(std::string_view street, std::string_view line, bool utf8);

// The street that two UTF-8 address lines make: the second after a blank
// when both fit the Street field, else the first alone, with `dropped`
// set.  Either line alone is taken whole.
std::string join_street_lines(std::string_view line1, std::string_view line2, bool& dropped);

// Whether the text holds a line end (CR or LF).
bool has_line_break(std::string_view text);

// The lines of a text (ended by CR LF, LF or CR) on one line: joined by
// ", ", the blanks around each and the empty ones dropped.  A Street takes
// its lines while they fit the field's characters (counted as UTF-8 when
// `utf8`), and `left_out` gets the lines that did not, joined the same way.
std::string join_lines(std::string_view text);
std::string join_street_text(std::string_view text, bool utf8, std::string& left_out);

}  // namespace maillist
