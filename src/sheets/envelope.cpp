// The envelope sizes and where the addresses go on them.
#include "sheets/envelope.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace maillist::sheets {
namespace {

// Computes from an envelope's width and height where the two addresses go, and turns a size into a
// sheet template with one label. The sender's room is derived from the address block, so moving
// the block resizes that room too. The two text functions stand apart from the sizes and work on
// plain strings.
constexpr double kEdge = 0.5 * kPointsPerInch;           // the sender's corner and the address's right edge
constexpr double kBarcodeStrip = 0.625 * kPointsPerInch;  // kept clear at the bottom
constexpr double kGap = 0.25 * kPointsPerInch;            // between the sender's room and the address

constexpr std::array<EnvelopeSize, 5> kSizes = {{
    {"10", "na_number-10_4.125x9.5in", 9.5 * kPointsPerInch, 4.125 * kPointsPerInch},
    {"dl", "iso_dl_110x220mm", 220 * kPointsPerMm, 110 * kPointsPerMm},
    {"c5", "iso_c5_162x229mm", 229 * kPointsPerMm, 162 * kPointsPerMm},
    {"c6", "iso_c6_114x162mm", 162 * kPointsPerMm, 114 * kPointsPerMm},
    {"monarch", "na_monarch_3.875x7.5in", 7.5 * kPointsPerInch, 3.875 * kPointsPerInch},
}};

}  // namespace

std::span<const EnvelopeSize> envelope_sizes() { return kSizes; }

const EnvelopeSize* find_envelope(std::string_view name) {
  for (const EnvelopeSize& e : kSizes)
    if (e.name == name) return &e;
  return nullptr;
}

Box address_box(const EnvelopeSize& e) {
  // For "10", in inches: x = 4.75 - 0.95 = 3.8 and y = 2.0625 + 0.4125 = 2.475, which leaves a box
  // 5.2 wide and 1.025 high.
  const double x = e.width / 2 - e.width / 10;
  const double y = e.height / 2 + e.height / 10;
  return {x, y, e.width - kEdge - x, e.height - kBarcodeStrip - y};
}

Box return_address_box(const EnvelopeSize& e) {
  const Box address = address_box(e);
  return {kEdge, kEdge, address.x - kGap - kEdge, address.y - kGap - kEdge};
}

SheetTemplate envelope_sheet(const EnvelopeSize& e) {
  SheetTemplate t;
  t.name = "envelope " + std::string(e.name);
  t.paper = t.name;
  t.paper_width = t.label_width = e.width;
  t.paper_height = t.label_height = e.height;
  t.layouts = {{1, 1, 0, 0, e.width, e.height}};
  return t;
}

std::vector<std::string> return_address_lines(std::string_view raw) {
  // Decomposed accents, as macOS writes them, composed (NFC): a letter and
  // its accent are one character on the envelope, as in the addresses.
  std::string composed(raw);
  if (gchar* nfc = g_utf8_normalize(raw.data(), static_cast<gssize>(raw.size()), G_NORMALIZE_NFC)) {
    composed = nfc;
    g_free(nfc);
  }
  const std::string_view text = composed;
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escaped_break = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n';
    if (text[i] == '\n' || escaped_break) {
      i += escaped_break ? 1 : 0;
      lines.emplace_back();
    } else if (text[i] != '\r') {
      lines.back() += text[i];
    }
  }
  std::erase_if(lines, [](const std::string& l) { return l.find_first_not_of(" \t") == std::string::npos; });
  return lines;
}

std::size_t line_not_utf8(std::string_view text) {
  const gchar* end = nullptr;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return 0;
  // Counts the line feeds before the first bad byte: one after "a\nb" gives 2.
  return 1 + static_cast<std::size_t>(std::count(text.data(), end, '\n'));
}

}  // namespace maillist::sheets
