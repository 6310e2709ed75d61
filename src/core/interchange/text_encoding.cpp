// Code page 437, UTF-8 and the legacy encodings.
#include "core/interchange/text_encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace maillist {
namespace {

// Converts between code page 437 bytes and UTF-8, recognises encodings by name or byte order mark,
// and turns legacy streams into UTF-8 with iconv. decode_utf8() is the one strict decoder:
// check_utf8() and utf8_to_cp437() both walk their input through it and report the offset where it
// fails. The other direction, Cp437Decoder, looks bytes up in a table its constructor fills.
// ToUtf8 alone keeps state between calls, so its pieces must be fed in stream order.
std::string normalise_name(std::string_view name) {
  std::string s;
  for (char c : name)
    if (c != '-' && c != '_') s += ascii_lower(c);
  return s;
}

// Decodes one UTF-8 character at `s`; 0 when the bytes do not begin a valid
// one (overlong forms, surrogates and code points past U+10FFFF included),
// -1 when they are the valid start of one that is cut off.
int decode_utf8(const unsigned char* s, std::size_t n, char32_t& ch) {
  // `s` must hold at least one byte, as it is read before n is looked at. The lead byte gives the
  // length, the first payload bits and the smallest code point that length may carry. E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  unsigned char b = s[0];
  int len;
  char32_t min;
  if (b < 0x80) {
    ch = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, ch = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, ch = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, ch = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<std::size_t>(i) >= n) return -1;
    if ((s[i] & 0xC0) != 0x80) return 0;
    ch = (ch << 6) | (s[i] & 0x3F);
    // Reject overlong and out-of-range forms as soon as the second byte shows them.
    if (i == 1 && len > 2) {
      // Takes the bytes still to come as zero bits, which gives the lowest code point this start
      // can lead to. E0 80 gives 0, under 0x800; ED A0 gives 0xD800, a surrogate. Without this
      // test a stream cut after two such bytes would count as unfinished, not as invalid.
      char32_t top = ch << (6 * (len - 2));
      if (top < min || top > 0x10FFFF || (top >= 0xD800 && top <= 0xDFFF)) return 0;
    }
  }
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::optional<std::string_view> utf16_byte_order(std::string_view text) {
  if (text.substr(0, 2) == "\xFE\xFF") return "big-endian";
  if (text.substr(0, 2) == "\xFF\xFE") return "little-endian";
  return std::nullopt;
}

std::optional<Encoding> parse_encoding(std::string_view name) {
  std::string n = normalise_name(name);
  if (n == "utf8") return Encoding::utf8;
  if (n == "cp1252" || n == "windows1252") return Encoding::cp1252;
  if (n == "latin1" || n == "iso88591") return Encoding::latin1;
  if (n == "cp437" || n == "ibm437") return Encoding::cp437;
  return std::nullopt;
}

Cp437Decoder::Cp437Decoder() {
  for (int b = 0; b < 256; ++b) {
    std::string s;
    append_utf8(s, cp437_to_unicode(static_cast<std::uint8_t>(b)));
    glyphs_[b].length = static_cast<std::uint8_t>(s.size());
    std::memcpy(glyphs_[b].bytes.data(), s.data(), s.size());
  }
}

std::size_t Cp437Decoder::put(char* out, std::string_view bytes) const {
  char* p = out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    // Eight printable ASCII bytes at a time: they are their own UTF-8.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      // A byte below 0x20 borrows and so sets its high bit. The borrow can spill into the next
      // byte, but only from a byte that fails anyway, so the answer for the whole word is right.
      std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
      std::uint64_t above_tilde = ((w + kOnes * (127 - 0x7E)) | w) & kHigh;
      if ((below_space | above_tilde) == 0) {
        std::memcpy(p, s + i, 8);
        p += 8;
        i += 8;
        continue;
      }
    }
    unsigned char b = s[i++];
    if (b >= 0x20 && b < 0x7F) {
      *p++ = static_cast<char>(b);
      continue;
    }
    const Glyph& g = glyphs_[b];
    // Copies three bytes whatever the length, and the next character overwrites the surplus. This
    // stays in bounds because p never runs ahead of three bytes per input byte read.
    std::memcpy(p, g.bytes.data(), 3);
    p += g.length;
  }
  return static_cast<std::size_t>(p - out);
}

void Cp437Decoder::append(std::string& out, std::string_view bytes) const {
  std::size_t old = out.size();
  out.resize(old + 3 * bytes.size());
  out.resize(old + put(out.data() + old, bytes));
}

namespace {

// True when all eight bytes of w are printable ASCII (0x20 to 0x7E).
constexpr bool printable_ascii(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const std::uint64_t del = w ^ (kOnes * 0x7F);
  const std::uint64_t below_blank = (w - kOnes * 0x20) & ~w;
  // A DEL byte is zero in `del`, and only a zero byte borrows here.
  const std::uint64_t is_del = (del - kOnes) & ~del;
  return ((w | below_blank | is_del) & kHigh) == 0;
}

// A letter and a combining accent as the one letter of code page 437 they
// compose (NFC), as macOS writes "e" + U+0301 for "é"; 0 when they make none.
struct Composed {
  char32_t base, mark, letter;
};
constexpr Composed kComposed[] = {
      {U'C', 0x327, 0xC7}, {U'c', 0x327, 0xE7}, {U'u', 0x308, 0xFC}, {U'e', 0x301, 0xE9}, {U'a', 0x302, 0xE2},
      {U'a', 0x308, 0xE4}, {U'a', 0x300, 0xE0}, {U'a', 0x30A, 0xE5}, {U'e', 0x302, 0xEA}, {U'e', 0x308, 0xEB},
      {U'e', 0x300, 0xE8}, {U'i', 0x308, 0xEF}, {U'i', 0x302, 0xEE}, {U'i', 0x300, 0xEC}, {U'A', 0x308, 0xC4},
      {U'A', 0x30A, 0xC5}, {U'E', 0x301, 0xC9}, {U'o', 0x302, 0xF4}, {U'o', 0x308, 0xF6}, {U'o', 0x300, 0xF2},
      {U'u', 0x302, 0xFB}, {U'u', 0x300, 0xF9}, {U'y', 0x308, 0xFF}, {U'O', 0x308, 0xD6}, {U'U', 0x308, 0xDC},
      {U'a', 0x301, 0xE1}, {U'i', 0x301, 0xED}, {U'o', 0x301, 0xF3}, {U'u', 0x301, 0xFA}, {U'n', 0x303, 0xF1},
      {U'N', 0x303, 0xD1},
};

char32_t compose_accent(char32_t base, char32_t mark) {
  for (const Composed& c : kComposed)
    if (c.base == base && c.mark == mark) return c.letter;
  return 0;
}

}  // namespace

Cp437Result utf8_to_cp437(std::string_view utf8, std::string& out) {
  const std::size_t old = out.size();
  // A character becomes at most one byte, so the input's size is room enough. After a failure the
  // bytes converted before it stay appended.
  out.resize(old + utf8.size());
  std::size_t written = 0;
  const Cp437Result r = utf8_to_cp437(utf8, out.data() + old, written);
  out.resize(old + written);
  return r;
}

Cp437Result utf8_to_cp437(std::string_view utf8, char* out, std::size_t& written) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t n = utf8.size();
  char* const start = out;
  Cp437Result result;
  for (std::size_t i = 0; i < n;) {
    if (s[i] >= 0x20 && s[i] < 0x7F) {
      // A run of printable ASCII is its own code page 437: looked at eight
      // bytes at a time, and taken whole.
      std::size_t j = i + 1;
      for (std::uint64_t w; j + 8 <= n && (std::memcpy(&w, s + j, 8), printable_ascii(w));) j += 8;
      while (j < n && s[j] >= 0x20 && s[j] < 0x7F) ++j;
      std::memcpy(out, utf8.data() + i, j - i);
      out += j - i;
      i = j;
      continue;
    }
    char32_t ch;
    int len = decode_utf8(s + i, n - i, ch);
    if (len <= 0) {
      // The text is taken as complete, so a character cut off at its end is invalid here, where
      // check_utf8() calls it incomplete.
      result = {Cp437Result::Outcome::invalid_utf8, i, 0};
      break;
    }
    auto byte = unicode_to_cp437(ch);
    // Only a letter written by this call can take the accent; one that opens the text has nothing
    // to join.
    if (!byte && out > start) {
      // Decomposed text: the accent joins the letter written before it.
      if (const char32_t letter = compose_accent(cp437_to_unicode(static_cast<std::uint8_t>(out[-1])), ch)) {
        // Replaces the letter in place: "e" followed by CC 81 turns the 0x65 already written into
        // 0x82. The dereference relies on each letter in kComposed being in code page 437, so a
        // new entry must be too.
        out[-1] = static_cast<char>(*unicode_to_cp437(letter));
        i += static_cast<std::size_t>(len);
        continue;
      }
    }
    if (!byte) {
      result = {Cp437Result::Outcome::not_in_cp437, i, ch};
      break;
    }
    *out++ = static_cast<char>(*byte);
    i += static_cast<std::size_t>(len);
  }
  written = static_cast<std::size_t>(out - start);
  return result;
}

Utf8Check check_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Whole words of ASCII at a time: most of any address list is ASCII.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t ch;
    int len = decode_utf8(s + i, n - i, ch);
    // i has passed whole characters only. When the outcome is `incomplete`, the bytes from i on
    // are the ones to keep for the next piece.
    if (len == 0) return {Utf8Check::Outcome::invalid, i};
    if (len < 0) return {Utf8Check::Outcome::incomplete, i};
    i += static_cast<std::size_t>(len);
  }
  return {Utf8Check::Outcome::ok, n};
}

bool is_ascii(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Gathers the bits of all bytes and tests them once at the end. The tail's bytes land in the
  // lowest byte, which the mask covers too.
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    high |= w;
  }
  for (; i < n; ++i) high |= s[i];
  return (high & 0x8080808080808080ull) == 0;
}

std::string describe_char(char32_t ch) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
  std::string s = code;
  if (ch >= 0x20) {
    s += " \"";
    append_utf8(s, ch);
    s += '"';
  }
  return s;
}

// iconv_open() answers (iconv_t)-1 for a charset it does not know; ask usable() before calling
// feed().
ToUtf8::ToUtf8(const char* charset) : cd_(iconv_open("UTF-8", charset)) {}

ToUtf8::~ToUtf8() {
  if (usable()) iconv_close(cd_);
}

ToUtf8::Result ToUtf8::feed(std::string_view bytes, std::string& out, bool last) {
  std::string in = pending_;
  in.append(bytes);
  pending_.clear();
  char* src = in.data();
  std::size_t left = in.size();
  while (left > 0) {
    char buf[16384];
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t r = iconv(cd_, &src, &left, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The buffer was full. What it held is already in `out`, and the next round goes on from src.
    if (errno == E2BIG) continue;
    // consumed_ is the stream offset of the first byte of `in`, because bytes held back are not
    // counted yet. After a 5-byte piece with one byte held back it is 4, and the next `in` starts
    // with that byte.
    std::size_t at = consumed_ + static_cast<std::size_t>(src - in.data());
    // EINVAL means the input ends inside a character, which the next piece may finish. In the last
    // piece it is an error.
    if (errno == EINVAL && !last) {
      pending_.assign(src, left);
      break;
    }
    return {false, at};
  }
  consumed_ += in.size() - pending_.size();
  return {};
}

}  // namespace maillist
