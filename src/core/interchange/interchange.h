// What the interchange formats (CSV, vCard) share: the five field texts of a
// record, the record bytes, and the one place that brings in the field table
// and the code page 437 glyph table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/record/cp437.h"
#include "core/record/record.h"

namespace maillist {

inline constexpr std::size_t kFieldCount = kFields.size();

enum FieldIndex : std::size_t { kCompany = 0, kName = 1, kStreet = 2, kCityStateZip = 3, kPhone = 4 };

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The five field texts of one record, in field order.
using FieldTexts = std::array<std::string, kFieldCount>;
using RecordBytes = std::array<std::uint8_t, kRecordSize>;
// The five fields' texts, or their code page 437 bytes without the padding,
// where they stand.
using FieldViews = std::array<std::string_view, kFieldCount>;

// The bytes of field `i` of a 128-byte record, without its trailing blanks
// and NUL padding.
std::string_view field_bytes(const std::uint8_t* record, std::size_t i);

// The text without the blanks it ends in.
inline std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The characters of a text: of UTF-8 ones when `utf8`, else one a byte.
std::size_t character_count(std::string_view s, bool utf8);

// The non-empty parts joined by single blanks ("ANN", "", "ADAMS": "ANN ADAMS").
std::string join_words(std::initializer_list<std::string_view> parts);

// The fields' names as the export's header and the import's report write them.
inline constexpr std::array<std::string_view, kFieldCount> kFieldTitles = {"Company", "Name", "Street",
                                                                           "City State Zip", "Phone"};

}  // namespace maillist
