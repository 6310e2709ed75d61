// Field formatting, and the test of a blank record.
#include "core/record/record.h"

#include <algorithm>
#include <cstring>

namespace maillist {

void format_field(std::uint8_t* dest, const char* text, int width) {
  // Looks at no more than width bytes, so n never exceeds width and the fill length below cannot
  // wrap.
  std::size_t n = strnlen(text, static_cast<std::size_t>(width));
  std::memcpy(dest, text, n);
  std::memset(dest + n, ' ', static_cast<std::size_t>(width) - n);
}

bool record_is_blank(std::span<const std::uint8_t> record) {
  // Bytes past the first 128 are ignored, and an empty span counts as blank.
  return std::all_of(record.begin(), record.begin() + std::min<std::size_t>(record.size(), kRecordSize), is_blank_byte);
}

std::array<std::uint8_t, kRecordSize> format_record(const char* const texts[5]) {
  std::array<std::uint8_t, kRecordSize> rec{};
  // The fields cover all 128 bytes, so none of the initial zeros remain.
  for (int i = 0; i < 5; ++i) format_field(rec.data() + kFields[i].offset, texts[i], kFields[i].width);
  return rec;
}

}  // namespace maillist
