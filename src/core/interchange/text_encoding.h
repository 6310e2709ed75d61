// Text between the data file's code page 437 bytes and the encodings that
// other programs read and write.  UTF-8 goes through the screen's glyph
// table in both directions, so a control byte leaves as its glyph (byte 1 as
// U+263A) and the glyph comes back as the same byte.  The legacy encodings
// are turned into UTF-8 by glibc's iconv first.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/interchange/interchange.h"

namespace maillist {

// An ASCII letter in the other case; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The text with its ASCII capitals as small letters.
inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
// Whether two texts are the same but for the case of their ASCII letters.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

enum class Encoding { utf8, cp1252, latin1, cp437 };

// "big-endian" or "little-endian" when the text begins with a UTF-16 byte
// order mark (FE FF or FF FE), else nothing.
std::optional<std::string_view> utf16_byte_order(std::string_view text);

// "utf-8", "cp1252", "latin1" or "cp437" (and their common spellings).
std::optional<Encoding> parse_encoding(std::string_view name);

// Code page 437 bytes to UTF-8 through a table made once per decoder.
class Cp437Decoder {
 public:
  Cp437Decoder();
  // Appends the UTF-8 form of the bytes; a NUL becomes a blank.
  void append(std::string& out, std::string_view bytes) const;
  // Writes the UTF-8 form at `out`, which has room for 3 bytes per input
  // byte, and returns the bytes written.
  std::size_t put(char* out, std::string_view bytes) const;

 private:
  struct Glyph {
    std::uint8_t length;
    std::array<char, 3> bytes;
  };
  std::array<Glyph, 256> glyphs_{};
};

struct Cp437Result {
  enum class Outcome { ok, invalid_utf8, not_in_cp437 };
  Outcome outcome = Outcome::ok;
  std::size_t offset = 0;  // where the bad sequence or character begins
  char32_t ch = 0;         // the character code page 437 lacks
};

// Appends the code page 437 bytes of UTF-8 text to `out`.  A character the
// code page lacks is an error, never replaced.
[[nodiscard]] Cp437Result utf8_to_cp437(std::string_view utf8, std::string& out);
// The same into `out`, which has room for utf8.size() bytes (never more are
// needed); `written` tells how many were written.
[[nodiscard]] Cp437Result utf8_to_cp437(std::string_view utf8, char* out, std::size_t& written);

struct Utf8Check {
  enum class Outcome { ok, incomplete, invalid };
  Outcome outcome = Outcome::ok;
  std::size_t valid = 0;  // bytes of whole, valid characters from the start
};

// Checks that `bytes` is UTF-8.  `incomplete` means it ends inside a
// character, which the next piece of a stream may finish.
[[nodiscard]] Utf8Check check_utf8(std::string_view bytes);

// Whether every byte is below 0x80: such UTF-8 is its own code page 437.
[[nodiscard]] bool is_ascii(std::string_view bytes);

// "U+00E9" and the character itself, for messages.
std::string describe_char(char32_t ch);

// A stream in a legacy encoding turned into UTF-8 through iconv.
class ToUtf8 {
 public:
  // `charset` as iconv names it ("CP1252", "ISO-8859-1", "UTF-16").
  explicit ToUtf8(const char* charset);
  ~ToUtf8();
  ToUtf8(const ToUtf8&) = delete;
  ToUtf8& operator=(const ToUtf8&) = delete;

  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  struct Result {
    bool ok = true;
    std::size_t bad_offset = 0;  // offset in the whole stream of a byte the encoding lacks
  };
  // Appends the UTF-8 form of the next piece of the stream; `last` marks
  // the final piece (a character left unfinished is then an error).
  [[nodiscard]] Result feed(std::string_view bytes, std::string& out, bool last);

 private:
  iconv_t cd_;
  std::string pending_;  // an unfinished character from the previous piece
  std::size_t consumed_ = 0;
};

}  // namespace maillist
