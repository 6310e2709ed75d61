// A sheet label shows what the printed label shows (the City-State-Zip line
// is its first 32 bytes there too), without the padding.
#include "sheets/label_lines.h"

#include <algorithm>
#include <array>

#include "core/record/cp437.h"
#include "core/store/label_output.h"
#include "core/record/record.h"

namespace maillist::sheets {
namespace {

// One row of the table that label_lines walks: a record's field and the line it becomes. The width
// is kept apart from the field's own because a label may show fewer bytes than the record holds.
struct Source {
  LineKind kind;
  FieldId field;
  int width;  // bytes of the field on a label
};

// A field that runs past the first kLabelSourceBytes bytes of the record is cut there; a field
// that ends before them keeps its full width.
constexpr int label_width(FieldId id) {
  return std::min(field(id).width, static_cast<int>(kLabelSourceBytes) - field(id).offset);
}

// The rows stand in the order the lines are returned; the assertion below relies on the city row
// being at index 3.
constexpr std::array<Source, 4> kSources = {{
    {LineKind::company, FieldId::company, label_width(FieldId::company)},
    {LineKind::name, FieldId::name, label_width(FieldId::name)},
    {LineKind::street, FieldId::street, label_width(FieldId::street)},
    {LineKind::city, FieldId::city_state_zip, label_width(FieldId::city_state_zip)},
}};
static_assert(kSources[3].width == 32, "the printed label's City-State-Zip is its first 32 bytes");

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
    const int offset = field(s.field).offset;
    int end = offset + s.width;
    // A record shorter than the field's end is read no further than its last byte. If it stops
    // before the field begins, end falls below offset, neither loop runs, and the line counts as
    // empty.
    if (end > static_cast<int>(record.size())) end = static_cast<int>(record.size());
    while (end > offset && is_blank_byte(record[static_cast<std::size_t>(end - 1)])) --end;
    if (end <= offset && !keep_blank_lines) continue;
    LabelLine line{s.kind, {}};
    // Blanks are cut while the text is still one byte a character; after decoding, a character may
    // take several bytes.
    for (int i = offset; i < end; ++i) append_utf8(line.text, cp437_to_unicode(record[static_cast<std::size_t>(i)]));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace maillist::sheets
