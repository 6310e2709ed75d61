// Key decoding for the terminal backend.
#include "console/key_decoder.h"

#include <curses.h>

#include "core/record/cp437.h"

namespace maillist {
namespace {

DecodedKey one(std::uint8_t b) {
  DecodedKey k;
  k.bytes[0] = b;
  k.count = 1;
  return k;
}

DecodedKey extended(std::uint8_t code) {
  DecodedKey k;
  k.bytes[1] = code;
  k.count = 2;
  return k;
}

}  // namespace

DecodedKey decode_key(bool is_function_key, unsigned code) {
  if (is_function_key) {
    if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(10)))
      return extended(static_cast<std::uint8_t>(59 + (code - KEY_F(1))));
    if (code == static_cast<unsigned>(KEY_F(11))) return extended(133);
    if (code == static_cast<unsigned>(KEY_F(12))) return extended(134);
    switch (code) {
      case KEY_UP: return extended(72);
      case KEY_DOWN: return extended(80);
      case KEY_LEFT: return extended(75);
      case KEY_RIGHT: return extended(77);
      case KEY_HOME: return extended(71);
      case KEY_END: return extended(79);
      case KEY_PPAGE: return extended(73);
      case KEY_NPAGE: return extended(81);
      case KEY_IC: return extended(82);
      case KEY_DC: return extended(83);
      case KEY_BACKSPACE: return one(8);
      case KEY_ENTER: return one(13);
      default: return DecodedKey{};
    }
  }
  if (code == 127 || code == 8) return one(8);
  if (code == '\n') return one('\n');  // Ctrl-J types a line feed; Enter sends 13
  auto byte = unicode_to_cp437(static_cast<char32_t>(code));
  if (!byte) {
    DecodedKey k;
    k.refused = true;
    return k;
  }
  return one(*byte);
}

}  // namespace maillist
