// Poppler's tools and Python read the files; nothing here uses the program's
// own rendering code.
#include "sheets/readback.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

// Decoding goes entity by entity with &amp; last, because an ampersand it uncovers must stay text:
// "&amp;lt;" becomes "&lt;" and is not turned into "<" afterwards.
std::string entity_decoded(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // Each replacement is one character long, so resuming at p + 1 steps just past it. That is why
    // "&amp;amp;" ends as "&amp;" and not as a bare ampersand.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) {
      s.replace(p, std::string(from).size(), to);
    }
  }
  return s;
}

// A tool that exits with anything but 0 raises an exception, so the parsers below see the output
// of successful runs only.
RunResult checked(const std::vector<std::string>& argv) {
  RunResult r = run(argv);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
  return r;
}

}  // namespace

std::vector<PdfWord> pdf_words(const std::string& pdf) {
  const RunResult r = checked({"pdftotext", "-bbox", pdf, "-"});
  std::vector<PdfWord> words;
  // The text group can stop at the next "<" because a literal one inside a word arrives as an
  // entity, which entity_decoded restores.
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  int page = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    if (std::regex_search(line, m, word)) {
      words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), entity_decoded(m[5])});
    }
  }
  return words;
}

std::map<std::string, std::string> pdf_info(const std::string& pdf) {
  const RunResult r = checked({"pdfinfo", pdf});
  std::map<std::string, std::string> info;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first colon, so a value with colons of its own, such as a time of day,
    // stays whole. A key that comes twice keeps its last value.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    info[line.substr(0, colon)] = line.substr(v);
  }
  return info;
}

// Collects whatever page-*.pgm files work_dir holds once pdftoppm is done, so the directory must
// have none left from an earlier rendering. A directory that cannot be opened gives an empty
// result.
std::vector<GreyPage> pdf_pages(const std::string& pdf, int dpi, const std::string& work_dir) {
  const std::string prefix = work_dir + "/page";
  checked({"pdftoppm", "-gray", "-r", std::to_string(dpi), pdf, prefix});
  std::vector<std::string> names;
  DIR* d = opendir(work_dir.c_str());
  for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.rfind("page-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".pgm") names.push_back(n);
  }
  if (d != nullptr) closedir(d);
  // page-1.pgm ... page-9.pgm, or page-01.pgm ...: the same width, so the names sort.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<GreyPage> pages;
  for (const std::string& n : names) {
    std::istringstream in(read_file(work_dir + "/" + n));
    std::string magic;
    int maxval = 0;
    GreyPage p;
    in >> magic >> p.width >> p.height >> maxval;
    // Exactly one byte separates the header from the pixels. Skipping whitespace in general would
    // also swallow leading pixels whose grey value happens to be 10 or 32.
    in.get();
    if (magic != "P5" || maxval != 255) throw std::runtime_error(n + " is not an 8-bit PGM");
    p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
    in.read(reinterpret_cast<char*>(p.pixels.data()), static_cast<std::streamsize>(p.pixels.size()));
    pages.push_back(std::move(p));
  }
  return pages;
}

std::pair<int, int> png_size(const std::string& png) {
  const std::string bytes = read_file(png);
  // The 24 bytes are the signature (8), the first chunk's length (4) and type (4), then width and
  // height (4 each), which is as far as be32 reads.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    throw std::runtime_error(png + " is not a PNG");
  }
  auto be32 = [&](std::size_t at) {
    // The casts keep bytes above 127 from turning negative: 00 00 09 F6 gives 9 * 256 + 246 =
    // 2550.
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// A pixel counts as ink when the darkest of its first three samples is below 128, so pale edges
// stay out and so does the alpha of an RGBA image. Rows are unfiltered top down because a filter
// may refer to the restored row above, with zeros in place of a row above the first.
long png_ink(const std::string& png) {
  // Inflates the image data, undoes the row filters, counts non-white pixels.
  static constexpr const char* kScript = R"py(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
pos, idat, w, h, depth, ctype = 8, b'', 0, 0, 0, 0
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
bpp = {0: 1, 2: 3, 4: 2, 6: 4}[ctype] * depth // 8
raw, stride, prev, ink, i = zlib.decompress(idat), w * bpp, bytearray(w * bpp), 0, 0
for y in range(h):
    f, row = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = row[x - bpp] if x >= bpp else 0
        b, c = prev[x], prev[x - bpp] if x >= bpp else 0
        if f == 1: row[x] = (row[x] + a) & 255
        elif f == 2: row[x] = (row[x] + b) & 255
        elif f == 3: row[x] = (row[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    ink += sum(1 for x in range(0, stride, bpp) if min(row[x:x + min(bpp, 3)]) < 128)
    prev = row
print(ink)
)py";
  const RunResult r = checked({"/usr/bin/python3", "-c", kScript, png});
  return std::stol(r.out);
}

}  // namespace maillist::test
