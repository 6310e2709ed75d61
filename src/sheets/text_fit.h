// Where a label's text goes.  The text is a block of lines, left-aligned;
// it is drawn at the chosen size when it fits, else scaled down to fit, to
// the least size at the most; what still does not fit then is shortened:
// lines dropped from the bottom, then lines too wide ellipsized.
//
// A rectangle holds the block between its margins, at the left margin and
// centred top to bottom.  A circle or an ellipse holds it in the largest
// rectangle of the block's proportions inside the shape, centred; a CD in
// the largest one above its hole.  The margin is kept on every side of it.
#pragma once

#include <cstddef>
#include <vector>

#include "sheets/template.h"

namespace maillist::sheets {

struct TextFit {
  double scale = 1;        // of the block as laid out at the chosen size
  std::size_t keep = 0;    // the lines drawn, from the top
  double room = 0;         // the widest a drawn line may be (points); a wider one is ellipsized
  bool shortened = false;  // whether lines may have to be cut (the block is at the least scale)
  double x = 0;            // the block's top-left corner, from the label box's
  double y = 0;
};

// `widths` are the lines' widths at the chosen size, `line_height` their
// pitch, `least` the smallest scale allowed.
TextFit fit_text(const SheetTemplate& t, const std::vector<double>& widths, double line_height, double least);

// The same in a plain box `width` x `height` (an envelope's address or
// return address), from `scale` of the chosen size down: at its left edge,
// centred up and down when `centred`, else from its top.
TextFit fit_in_box(double width, double height, const std::vector<double>& widths, double line_height, double scale,
                   double least, bool centred);

}  // namespace maillist::sheets
