// Code page 437: the byte values of the PC character set and the Unicode
// characters they stand for on a UTF-8 terminal.  Data files made on PCs hold
// these bytes; the screen shows each cell's byte as its glyph, and a typed
// character is delivered as the byte that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace maillist {

// The glyph of one byte as a Unicode code point (0 and 32 both show as a blank).
char32_t cp437_to_unicode(std::uint8_t byte);

// The byte that shows as this character, if code page 437 holds it.  Control
// characters below 32 and DEL map to themselves: they are keys, not glyphs.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t ch);

}  // namespace maillist
