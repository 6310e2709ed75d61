// Envelopes: one address a page, on a landscape page the size of the
// envelope.  The address block's top-left corner stands a tenth of the
// envelope's width left of its centre and a tenth of its height below it,
// where the reading machines of the postal services look for it; it may
// reach to 0.5 in from the right edge and to 5/8 in from the bottom, the
// strip the sorting barcode is printed in.  The sender's address stands in
// the top-left corner, 0.5 in from both edges, at 0.8 of the address's size,
// and may reach to 0.25 in short of the address block either way.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/template.h"

namespace maillist::sheets {

struct EnvelopeSize {
  std::string_view name;   // as --envelope takes it: "10", "dl", ...
  std::string_view media;  // the PWG media name a CUPS job asks for
  double width = 0;        // points, the long edge
  double height = 0;
};

std::span<const EnvelopeSize> envelope_sizes();
const EnvelopeSize* find_envelope(std::string_view name);

// A rectangle of the page, in points from its top-left corner.
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Where the address block may go: its top-left corner first.
Box address_box(const EnvelopeSize& e);
// Where the sender's address may go.
Box return_address_box(const EnvelopeSize& e);

inline constexpr double kReturnAddressScale = 0.8;

// The envelope as a sheet of one label the size of the page.
SheetTemplate envelope_sheet(const EnvelopeSize& e);

// "A. Sender\n1 Road" (a line feed or the two characters \ and n between
// lines) as its lines, blank ones left out, decomposed accents composed.
std::vector<std::string> return_address_lines(std::string_view text);

// The line (from 1, counted by line feeds) where the text stops being
// UTF-8, or 0 when all of it is.
std::size_t line_not_utf8(std::string_view text);

}  // namespace maillist::sheets
