// Field access shared by the interchange formats.
#include "core/interchange/interchange.h"

namespace maillist {

std::string_view field_bytes(const std::uint8_t* record, std::size_t i) {
  const auto* p = reinterpret_cast<const char*>(record) + kFields[i].offset;
  std::size_t n = static_cast<std::size_t>(kFields[i].width);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return {p, n};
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

}  // namespace maillist
