// The room for a label's text: on a rectangle as it always was, and inside
// a circle, an ellipse and a CD's ring, whatever the block's size.
#include "sheets/text_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace maillist::sheets {
namespace {

SheetTemplate shape(Shape s, double width, double height, double radius = 0, double hole = 0) {
  SheetTemplate t;
  t.shape = s;
  t.label_width = width;
  t.label_height = height;
  t.radius = radius;
  t.hole = hole;
  t.margin = 5;
  return t;
}

TEST(TextFit, ARectangleHoldsTheBlockBetweenItsMarginsCentredTopToBottom) {
  SheetTemplate t = shape(Shape::rectangle, 189, 72);
  t.margin = 7.2;
  // Fits: drawn as it is, at the left margin, centred down.
  TextFit f = fit_text(t, {100, 150}, 12, 0.6);
  EXPECT_EQ(f.scale, 1);
  EXPECT_EQ(f.keep, 2u);
  EXPECT_DOUBLE_EQ(f.x, 7.2);
  EXPECT_DOUBLE_EQ(f.y, (72 - 24) / 2.0);
  // Too wide: scaled to the room.
  f = fit_text(t, {349.2}, 12, 0.4);
  EXPECT_DOUBLE_EQ(f.scale, 0.5);
  EXPECT_FALSE(f.shortened);
  // Far too wide and too many: the least scale, lines dropped, room kept.
  f = fit_text(t, {1000, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 12, 0.6);
  EXPECT_DOUBLE_EQ(f.scale, 0.6);
  EXPECT_TRUE(f.shortened);
  EXPECT_EQ(f.keep, 8u);  // 8 x 7.2 pt in 57.6 pt
  EXPECT_DOUBLE_EQ(f.room, 189 - 14.4);
}

// Whether the block of `fit` (`width` wide at scale 1) lies inside the shape,
// the margin kept.
bool inside(const SheetTemplate& t, const TextFit& fit, double width, double height) {
  const double w = std::min(width * fit.scale, fit.room);
  const double h = height * fit.scale;
  const double cx = t.label_width / 2, cy = t.label_height / 2;
  for (double x : {fit.x - t.margin, fit.x + w + t.margin}) {
    for (double y : {fit.y - t.margin, fit.y + h + t.margin}) {
      const double dx = x - cx, dy = y - cy;
      if (t.shape == Shape::cd) {
        if (std::hypot(dx, dy) > t.radius + 1e-6 || -dy < t.hole - 1e-6 || std::abs(dx) > cx + 1e-6) return false;
      } else if (std::pow(dx / cx, 2) + std::pow(dy / cy, 2) > 1 + 1e-6) {
        return false;
      }
    }
  }
  return true;
}

TEST(TextFit, ShapesHoldTheBlockInsideWhateverItsSize) {
  const SheetTemplate shapes[] = {
      shape(Shape::round, 108, 108), shape(Shape::ellipse, 144, 72), shape(Shape::cd, 332, 332, 166, 58),
      shape(Shape::cd, 171, 216, 108, 58),  // cut to a business card
  };
  for (const SheetTemplate& t : shapes) {
    for (double width : {10.0, 40.0, 80.0, 120.0, 200.0, 400.0}) {
      for (int lines : {1, 2, 4, 8}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(t.shape)) + ": " + std::to_string(width) + " x " +
                     std::to_string(lines));
        const std::vector<double> widths(static_cast<std::size_t>(lines), width);
        const TextFit f = fit_text(t, widths, 12, 0.6);
        EXPECT_LE(f.scale, 1);
        EXPECT_GE(f.scale, 0.6);
        const double height = static_cast<double>(f.keep) * 12;
        if (!f.shortened) {
          EXPECT_EQ(f.keep, widths.size());
          EXPECT_TRUE(inside(t, f, width, height));
          // As large as it may be: a little larger no longer fits.
          if (f.scale < 1) {
            TextFit larger = f;
            larger.scale *= 1.01;
            larger.room = 1e9;
            const double cx = t.label_width / 2;
            larger.x = cx - width * larger.scale / 2;
            EXPECT_FALSE(t.shape != Shape::cd && inside(t, larger, width, height));
          }
        } else if (f.keep > 1 || height * f.scale + 2 * t.margin < t.label_height) {
          EXPECT_TRUE(inside(t, f, width, height));
        }
      }
    }
  }
}

}  // namespace
}  // namespace maillist::sheets
