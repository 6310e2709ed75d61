// Reading label sheets back with programs that are not ours: poppler's
// pdfinfo, pdftotext -bbox and pdftoppm, and Python's zlib for PNG pixels.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace maillist::test {

// A word as pdftotext -bbox places it, in points from the page's top left.
struct PdfWord {
  int page = 0;  // from 1
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

std::vector<PdfWord> pdf_words(const std::string& pdf);

// pdfinfo's "Key: value" lines.
std::map<std::string, std::string> pdf_info(const std::string& pdf);

// A page rendered in grey by pdftoppm: one byte a pixel, 255 is white.
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
  unsigned char at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::vector<GreyPage> pdf_pages(const std::string& pdf, int dpi, const std::string& work_dir);

// The pixel size from a PNG's header, and how many of its pixels are not white.
std::pair<int, int> png_size(const std::string& png);
long png_ink(const std::string& png);

}  // namespace maillist::test
