// The room for a label's text in each shape of label.
#include "sheets/text_fit.h"

#include <algorithm>
#include <cmath>

namespace maillist::sheets {
namespace {

// The widest block of `height` that the label holds, or a negative width
// when none of that height fits.
double widest_block(const SheetTemplate& t, double height) {
  const double m = t.margin;
  switch (t.shape) {
    case Shape::rectangle:
      return height <= std::max(t.label_height - 2 * m, 1.0) ? t.label_width - 2 * m : -1;
    case Shape::round:
    case Shape::ellipse: {
      const double a = t.label_width / 2;
      const double b = t.label_height / 2;
      const double half = height / 2 + m;
      if (half >= b) return -1;
      return 2 * (a * std::sqrt(1 - (half / b) * (half / b)) - m);
    }
    case Shape::cd: {
      // From the hole up, in the disc and in its box.
      const double top = t.hole + height + 2 * m;
      if (top > std::min(t.radius, t.label_height / 2)) return -1;
      return 2 * (std::min(std::sqrt(t.radius * t.radius - top * top), t.label_width / 2) - m);
    }
  }
  return -1;
}

// The block's top-left corner, for a block `width` x `height`.
void place(const SheetTemplate& t, double width, double height, TextFit& fit) {
  const double cx = t.label_width / 2;
  const double cy = t.label_height / 2;
  switch (t.shape) {
    case Shape::rectangle:
      fit.x = t.margin;
      fit.y = (t.label_height - height) / 2;
      return;
    case Shape::round:
    case Shape::ellipse:
      fit.x = cx - width / 2;
      fit.y = cy - height / 2;
      return;
    case Shape::cd: {
      // Centred in the band between the hole and the disc's edge (or its
      // box's) at the block's width.
      const double half = std::min(width / 2 + t.margin, t.radius);
      const double top = std::min(std::sqrt(t.radius * t.radius - half * half), cy);
      const double middle = (t.hole + top) / 2;
      fit.x = cx - width / 2;
      fit.y = cy - middle - height / 2;
      return;
    }
  }
}

bool fits(const SheetTemplate& t, double widest, double height) { return widest <= widest_block(t, height); }

}  // namespace

TextFit fit_text(const SheetTemplate& t, const std::vector<double>& widths, double line_height, double least) {
  TextFit fit;
  fit.keep = widths.size();
  const double widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
  const double height = static_cast<double>(widths.size()) * line_height;
  if (t.shape == Shape::rectangle) {
    const double room_w = t.label_width - 2 * t.margin;
    const double room_h = std::max(t.label_height - 2 * t.margin, 1.0);
    if (widest > room_w) fit.scale = room_w / widest;
    if (height * fit.scale > room_h) fit.scale = room_h / height;
  } else if (!fits(t, widest, height)) {
    // The block's fit shrinks as it grows: the largest scale that fits, by halves.
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      (fits(t, widest * mid, height * mid) ? lo : hi) = mid;
    }
    fit.scale = lo;
  }
  if (fit.scale < least) {
    fit.scale = least;
    fit.shortened = true;
    while (fit.keep > 1 && widest_block(t, static_cast<double>(fit.keep) * line_height * fit.scale) < 0) --fit.keep;
  }
  const double block_height = static_cast<double>(fit.keep) * line_height * fit.scale;
  // A rectangle's room is its width between the margins, however many
  // lines it holds; a shape's is its width at the block's height.
  fit.room = t.shape == Shape::rectangle ? t.label_width - 2 * t.margin : std::max(widest_block(t, block_height), 1.0);
  place(t, std::min(widest * fit.scale, fit.room), block_height, fit);
  return fit;
}

TextFit fit_in_box(double width, double height, const std::vector<double>& widths, double line_height, double scale,
                   double least, bool centred) {
  TextFit fit;
  fit.keep = widths.size();
  fit.scale = scale;
  fit.room = width;
  const double widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
  if (widest * fit.scale > width) fit.scale = width / widest;
  if (static_cast<double>(fit.keep) * line_height * fit.scale > height)
    fit.scale = height / (static_cast<double>(fit.keep) * line_height);
  if (fit.scale < least) {
    fit.scale = least;
    fit.shortened = true;
    while (fit.keep > 1 && static_cast<double>(fit.keep) * line_height * fit.scale > height) --fit.keep;
  }
  if (centred) fit.y = (height - static_cast<double>(fit.keep) * line_height * fit.scale) / 2;
  return fit;
}

}  // namespace maillist::sheets
