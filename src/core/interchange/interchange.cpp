// Field access shared by the interchange formats.
#include "core/interchange/interchange.h"

#include <algorithm>

namespace maillist {

std::string_view field_bytes(const std::uint8_t* record, std::size_t i) {
  const auto* p = reinterpret_cast<const char*>(record) + kFields[i].offset;
  std::size_t n = static_cast<std::size_t>(kFields[i].width);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return {p, n};
}

std::size_t character_count(std::string_view s, bool utf8) {
  if (!utf8) return s.size();
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string join_words(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += ' ';
    s.append(p);
  }
  return s;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string join_street_lines(std::string_view line1, std::string_view line2, bool& dropped) {
  dropped = false;
  if (line1.empty()) return std::string(line2);
  if (line2.empty()) return std::string(line1);
  if (utf8_length(line1) + 1 + utf8_length(line2) <= static_cast<std::size_t>(field(FieldId::street).limit))
    return join_words({line1, line2});
  dropped = true;
  return std::string(line1);
}

}  // namespace maillist
