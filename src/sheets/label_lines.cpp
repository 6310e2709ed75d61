// A sheet label shows what the printed label shows (the City-State-Zip line
// is its first 32 bytes there too), without the padding.
#include "sheets/label_lines.h"

#include <array>

#include "console/cp437.h"
#include "store/record.h"

namespace maillist::sheets {
namespace {

struct Source {
  LineKind kind;
  int field;  // index into the field table
  int width;  // bytes of the field on a label
};

constexpr std::array<Source, 4> kSources = {{
    {LineKind::company, 0, kFields[0].width},
    {LineKind::name, 1, kFields[1].width},
    {LineKind::street, 2, kFields[2].width},
    {LineKind::city, 3, kFields[3].width - 1},
}};

// Bytes that show as nothing: the blank, the zero byte, and 0xFF (what a
// short last record reads as).
constexpr bool blank(std::uint8_t b) { return b == ' ' || b == 0 || b == 0xFF; }

}  // namespace

std::string_view line_word(LineKind kind) {
  switch (kind) {
    case LineKind::company:
      return "company";
    case LineKind::name:
      return "name";
    case LineKind::street:
      return "street";
    case LineKind::city:
      return "city";
  }
  return "line";
}

std::vector<LabelLine> label_lines(std::span<const std::uint8_t> record, bool keep_blank_lines) {
  std::vector<LabelLine> lines;
  for (const Source& s : kSources) {
    const int offset = kFields[static_cast<std::size_t>(s.field)].offset;
    int end = offset + s.width;
    if (end > static_cast<int>(record.size())) end = static_cast<int>(record.size());
    while (end > offset && blank(record[static_cast<std::size_t>(end - 1)])) --end;
    if (end <= offset && !keep_blank_lines) continue;
    LabelLine line{s.kind, {}};
    for (int i = offset; i < end; ++i) append_utf8(line.text, cp437_to_unicode(record[static_cast<std::size_t>(i)]));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace maillist::sheets
