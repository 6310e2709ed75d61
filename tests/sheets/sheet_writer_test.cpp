// Label sheets read back by poppler and Python: pages, page size, where each
// record's words stand, shrinking and ellipsizing, PNG and SVG pages.
#include "sheets/sheet_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

#include "sheets/readback.h"
#include "support/files.h"

namespace maillist::sheets {
namespace {

using test::PdfWord;
using test::TempDir;

// The line's kind, a hyphen and the record's number, as "Comp-3". With no blank inside, it reads
// back as one word, and the hyphen keeps records apart: "Comp-11" does not end in "-1".
std::string tag(int record, const char* line) { return std::string(line) + "-" + std::to_string(record); }

// Record n (from 1): one word a line, each naming its record.
std::string record(int n) {
  return test::make_record(tag(n, "Comp"), tag(n, "Name"), tag(n, "Street"), tag(n, "City"));
}

// The span points into the string and owns nothing, so the string must outlive its use. A
// temporary, as in w.add(bytes(record(1))), lives just to the end of that full expression.
std::span<const std::uint8_t> bytes(const std::string& r) {
  return {reinterpret_cast<const std::uint8_t*>(r.data()), r.size()};
}

SheetOptions options_for(const char* name) {
  SheetOptions o;
  // The result is dereferenced unchecked, so the name must be a built-in sheet's; for an unknown
  // one find_builtin gives a value that tests false.
  o.sheet = *find_builtin(name);
  o.title = "Labels from MAILDAT";
  o.creator = "maillist test";
  return o;
}

// Writes the records' labels; the lines each record had shortened.
std::vector<std::vector<LineKind>> write(const SheetOptions& o, const std::vector<std::string>& records,
                                         const std::string& out) {
  SheetWriter w(o, out);
  // EXPECT and not ASSERT, here and below: gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_FALSE(w.failed()) << w.error();
  std::vector<std::vector<LineKind>> shortened;
  // One entry a record, in order and from 0, so shortened[2] belongs to the third record. An empty
  // entry means that no line of that record was cut.
  for (const std::string& r : records) shortened.push_back(w.add(bytes(r)));
  EXPECT_TRUE(w.finish()) << w.error();
  return shortened;
}

std::vector<PdfWord> words_with(const std::vector<PdfWord>& all, const std::string& suffix) {
  std::vector<PdfWord> found;
  for (const PdfWord& w : all) {
    // The size test must come first: for a word shorter than the suffix the subtraction would wrap
    // round and compare would throw. Matches keep the order they have in the input.
    if (w.text.size() >= suffix.size() && w.text.compare(w.text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(w);
    }
  }
  return found;
}

// The built-in sheets as their makers give them: labels of a size in a grid
// with a gap across and none down, the grid centred on the paper.
struct MakersSheet {
  const char* name;
  double paper_width, paper_height;  // points
  double width, height, gap;         // the label's size, the gap between columns
  int nx, ny;
  // The top left corner of a slot, counted from 0 on one page, row by row. On avery-5160 x0 is
  // (612 - 3 * 189 - 2 * 9) / 2 = 13.5 and y0 is (792 - 720) / 2 = 36, so slot 4, column 1 of row
  // 1, stands at 211.5, 108.
  Position cell(int slot) const {
    const double x0 = (paper_width - nx * width - (nx - 1) * gap) / 2;
    const double y0 = (paper_height - ny * height) / 2;
    return {x0 + (slot % nx) * (width + gap), y0 + (slot / nx) * height};
  }
};

// PDF lengths are in points, 72 to the inch and so to 25.4 mm: in(2.625) is 189 and mm(210) is
// 595.276.
constexpr double in(double inches) { return inches * 72; }
constexpr double mm(double millimetres) { return millimetres * 72 / 25.4; }

// The expected cells come from these sizes and not from positions(), so a wrong number in a
// built-in sheet shows up as a difference.
constexpr MakersSheet kAvery5160{"avery-5160", in(8.5), in(11), in(2.625), in(1), in(0.125), 3, 10};
constexpr MakersSheet kAvery5163{"avery-5163", in(8.5), in(11), in(4), in(2), in(0.1875), 2, 5};
constexpr MakersSheet kAveryL7160{"avery-l7160", mm(210), mm(297), mm(63.5), mm(38.1), mm(2.54), 3, 7};
constexpr MakersSheet kAveryL7163{"avery-l7163", mm(210), mm(297), mm(99.1), mm(38.1), mm(2.5), 2, 7};

TEST(SheetWriter, EveryRecordStandsInItsOwnCellAndMargins) {
  // `first` is the position, from 1, of the first label. Each case but avery-5163 from 4 runs on
  // to a second sheet, so both the skipped start and the page break are covered.
  const struct {
    MakersSheet sheet;
    int first;
    int records;
  } cases[] = {{kAvery5160, 1, 35},  {kAvery5160, 7, 30},  {kAvery5163, 1, 12}, {kAvery5163, 4, 3},
               {kAveryL7160, 1, 22}, {kAveryL7160, 20, 5}, {kAveryL7163, 13, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sheet.name) + " from " + std::to_string(c.first));
    TempDir dir;
    SheetOptions o = options_for(c.sheet.name);
    o.first = c.first;
    std::vector<std::string> records;
    for (int n = 1; n <= c.records; ++n) records.push_back(record(n));
    const auto shortened = write(o, records, dir.file("out.pdf"));
    for (const auto& s : shortened) EXPECT_TRUE(s.empty());

    const int per_sheet = c.sheet.nx * c.sheet.ny;
    // The positions skipped on the first sheet count as used. From 7 with 30 records that is 6 +
    // 30 = 36 slots, and (36 + 29) / 30 rounds up to 2 pages.
    const int slots = c.first - 1 + c.records;
    const auto info = test::pdf_info(dir.file("out.pdf"));
    EXPECT_EQ(info.at("Pages"), std::to_string((slots + per_sheet - 1) / per_sheet));
    // Letter is 612 points wide and A4 595.276, so 600 tells them apart. rfind from 0 compares the
    // start alone, since pdfinfo may add the paper's name after the size.
    EXPECT_EQ(info.at("Page size").rfind(c.sheet.paper_width < 600 ? "595.276 x 841.89 pts" : "612 x 792 pts", 0), 0u)
        << info.at("Page size");
    EXPECT_EQ(info.at("Title"), "Labels from MAILDAT");
    EXPECT_EQ(info.at("Creator"), "maillist test");

    const std::vector<PdfWord> all = test::pdf_words(dir.file("out.pdf"));
    EXPECT_EQ(all.size(), 4u * c.records);
    for (int n = 1; n <= c.records; ++n) {
      // The slot counts from 0 through all sheets. With first = 7, record 25 has slot 6 + 24 = 30,
      // which is cell 0 of page 2.
      const int slot = c.first - 1 + n - 1;
      const Position cell = c.sheet.cell(slot % per_sheet);
      const std::vector<PdfWord> mine = words_with(all, "-" + std::to_string(n));
      // This has to stop the test, as the lines below index the four words.
      ASSERT_EQ(mine.size(), 4u) << "record " << n;
      double top = 1e9, bottom = 0;
      for (const PdfWord& w : mine) {
        EXPECT_EQ(w.page, slot / per_sheet + 1) << w.text;
        EXPECT_NEAR(w.x_min, cell.x + in(0.1), 1.0) << w.text;  // left-aligned at the margin
        // Text may not reach into the right margin either: in the first cell of avery-5160 it ends
        // by 13.5 + 189 - 7.2 = 195.3.
        EXPECT_LE(w.x_max, cell.x + c.sheet.width - in(0.1)) << w.text;
        EXPECT_GE(w.y_min, cell.y) << w.text;
        EXPECT_LE(w.y_max, cell.y + c.sheet.height) << w.text;
        top = std::min(top, w.y_min);
        bottom = std::max(bottom, w.y_max);
      }
      EXPECT_EQ(mine[0].text, tag(n, "Comp"));  // company, name, street, city, top down
      EXPECT_LT(mine[0].y_max, mine[1].y_max);
      EXPECT_LT(mine[2].y_max, mine[3].y_max);
      // The block of four lines is centred as a whole: its top and bottom average to the cell's
      // middle, 36 + 36 = 72 in the first row of avery-5160.
      EXPECT_NEAR((top + bottom) / 2, cell.y + c.sheet.height / 2, 2.0) << "record " << n << " is not centred";
    }
  }
}

// The company and the street are empty. Closed up, name and city are neighbours; kept, they are
// the second and the fourth line, so their distance doubles.
TEST(SheetWriter, EmptyLinesCloseUpUnlessKept) {
  TempDir dir;
  const std::vector<std::string> records = {test::make_record("", "Solo-1", "", "Town-1")};
  SheetOptions o = options_for("avery-5160");
  write(o, records, dir.file("closed.pdf"));
  o.keep_blank_lines = true;
  write(o, records, dir.file("kept.pdf"));
  const auto closed = test::pdf_words(dir.file("closed.pdf"));
  const auto kept = test::pdf_words(dir.file("kept.pdf"));
  ASSERT_EQ(closed.size(), 2u);
  ASSERT_EQ(kept.size(), 2u);
  const double line = closed[1].y_min - closed[0].y_min;  // one line apart when closed up
  EXPECT_NEAR(kept[1].y_min - kept[0].y_min, 2 * line, 0.5);
  // The first cell runs from 36 to 108, so its middle is 72. Top plus bottom of centred text is
  // twice that, 144.
  EXPECT_NEAR(closed[0].y_min + closed[1].y_max, 36 + 36 + 72, 2.0);  // the two lines centred
}

TEST(SheetWriter, TheTextReadsBackAsTheRecordHoldsIt) {
  TempDir dir;
  // Code page 437 bytes, and letters that a font would join into ligatures.
  const std::string r = test::make_record("Caf\x82 M\x81ller", "Griffin Office", "5 Fifth Ave. floor", "\x9c 10");
  // In code page 437, 0x82 is é, 0x81 is ü and 0x9c is £; they must come back as UTF-8. A hex
  // escape in the literal ends at the first character that is no hex digit, here a blank or an l.
  write(options_for("avery-5160"), {r}, dir.file("out.pdf"));
  std::vector<std::string> words;
  for (const PdfWord& w : test::pdf_words(dir.file("out.pdf"))) words.push_back(w.text);
  EXPECT_EQ(words, (std::vector<std::string>{"Café", "Müller", "Griffin", "Office", "5", "Fifth", "Ave.", "floor", "£",
                                             "10"}));
}

TEST(SheetWriter, AListOfDistinctWordsKeepsEveryLabelWhole) {
  // Far more distinct words than the writer keeps shaped: it forgets them
  // between labels, and every label still shows its own words.
  TempDir dir;
  std::vector<std::string> records;
  // 48000 different words on 400 sheets of 30 labels.
  for (int n = 1; n <= 12000; ++n) records.push_back(record(n));
  write(options_for("avery-5160"), records, dir.file("out.pdf"));
  const auto all = test::pdf_words(dir.file("out.pdf"));
  ASSERT_EQ(all.size(), 4u * records.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Words are expected in record order, four to a record: word 5 is the "Name" of record 2. The
    // ASSERT below stops at the first difference instead of printing thousands.
    const int n = static_cast<int>(i / 4) + 1;
    ASSERT_EQ(all[i].text, tag(n, i % 4 == 0 ? "Comp" : i % 4 == 1 ? "Name" : i % 4 == 2 ? "Street" : "City"));
  }
}

TEST(SheetWriter, CopiesRepeatEachRecordInTurn) {
  TempDir dir;
  SheetOptions o = options_for("avery-5163");
  o.copies = 3;
  write(o, {record(1), record(2)}, dir.file("out.pdf"));
  const auto all = test::pdf_words(dir.file("out.pdf"));
  const auto cells = positions(o.sheet);
  // 2 records by 3 copies by 4 words.
  ASSERT_EQ(all.size(), 24u);
  std::vector<int> cell_of_word;
  for (const PdfWord& w : all) {
    // One word stands for its label, so six of the 24 are looked up.
    if (w.text.rfind("Comp-", 0) != 0) continue;
    const auto at = std::find_if(cells.begin(), cells.end(), [&](const Position& p) {
      return w.x_min > p.x && w.x_max < p.x + o.sheet.label_width && w.y_min > p.y &&
             w.y_max < p.y + o.sheet.label_height;
    });
    ASSERT_NE(at, cells.end());
    // Copies of one record are neighbours: cells 0 to 2 hold record 1 and cells 3 to 5 record 2.
    EXPECT_EQ(w.text, at - cells.begin() < 3 ? "Comp-1" : "Comp-2");
    cell_of_word.push_back(static_cast<int>(at - cells.begin()));
  }
  // Sorted, the list must be 0 to 5 exactly, which shows that no cell was used twice or left out,
  // whatever order the words came in.
  std::sort(cell_of_word.begin(), cell_of_word.end());
  EXPECT_EQ(cell_of_word, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(SheetWriter, ALongLineShrinksAndOnlyAnOverlongOneIsCutAndReported) {
  TempDir dir;
  SheetOptions o = options_for("avery-5160");
  const std::vector<std::string> records = {
      record(1),
      test::make_record("Comp-2", "Name-2", "12345 Featherstonehaugh Boulevard", "City-2"),
      // 24 W fit at 6 pt and only shrink; 34 W do not fit even there.
      test::make_record(std::string(24, 'W'), "Name-3", std::string(34, 'W'), "City-3"),
  };
  const auto shortened = write(o, records, dir.file("out.pdf"));
  EXPECT_TRUE(shortened[0].empty());
  EXPECT_TRUE(shortened[1].empty());
  EXPECT_EQ(shortened[2], std::vector<LineKind>{LineKind::street});

  const auto all = test::pdf_words(dir.file("out.pdf"));
  // A word that is not found has height 0, so the check that `full` is above 0 also proves that
  // the lookup works.
  auto height = [&](const std::string& text) {
    const auto w = std::find_if(all.begin(), all.end(), [&](const PdfWord& x) { return x.text == text; });
    return w == all.end() ? 0.0 : w->y_max - w->y_min;
  };
  const double full = height("Name-1");
  EXPECT_GT(full, 0);
  // Name-2 is short and would fit at full size. It is smaller because the long street shrinks all
  // lines of its label together.
  EXPECT_LT(height("Name-2"), 0.95 * full);
  EXPECT_GT(height("Name-2"), 0.6 * full);
  EXPECT_NEAR(height("Name-3"), 0.6 * full, 0.05 * full);  // down to 6 pt of 10, no less
  // The right edge of the third column, 13.5 + 198 + 198 + 189, with a point to spare.
  for (const PdfWord& w : all) EXPECT_LE(w.x_max, 13.5 + 198 + 198 + 189 + 1) << w.text;

  // pdftotext reads back the whole cut text, so the cut is checked on the
  // rendered page: no ink outside the labels' text areas.
  const auto pages = test::pdf_pages(dir.file("out.pdf"), 72, dir.path());
  ASSERT_EQ(pages.size(), 1u);
  const auto cells = positions(o.sheet);
  long ink = 0;
  for (int y = 0; y < pages[0].height; ++y) {
    for (int x = 0; x < pages[0].width; ++x) {
      // Lighter greys are taken for paper, so the faint edges of smoothed letters do not count as
      // ink.
      if (pages[0].at(x, y) > 160) continue;
      ++ink;
      const bool inside = std::any_of(cells.begin(), cells.end(), [&](const Position& p) {
        return x + 1 >= p.x + o.sheet.margin - 1 && x <= p.x + o.sheet.label_width - o.sheet.margin + 1 &&
               y + 1 >= p.y && y <= p.y + o.sheet.label_height;
      });
      ASSERT_TRUE(inside) << "ink at " << x << ", " << y;
    }
  }
  // A blank page would pass the loop above, so some ink is required.
  EXPECT_GT(ink, 100);
}

TEST(SheetWriter, OutlinesDrawEveryLabelBorderAndNothingElse) {
  TempDir dir;
  SheetOptions o = options_for("avery-l7160");
  o.outline = true;
  write(o, {record(1)}, dir.file("out.pdf"));
  const auto pages = test::pdf_pages(dir.file("out.pdf"), 144, dir.path());
  ASSERT_EQ(pages.size(), 1u);
  const double px = 2;  // pixels a point
  // One record is written, but the borders are looked for at all 21 positions.
  for (const Position& p : positions(o.sheet)) {
    const int mid_x = static_cast<int>((p.x + o.sheet.label_width / 2) * px);
    // A quarter point below the label's top edge, on its border. Two pixels higher is a point
    // above the edge, where the paper must be white.
    const int top = static_cast<int>((p.y + 0.25) * px);
    EXPECT_LT(pages[0].at(mid_x, top), 200) << "no border at " << p.x << ", " << p.y;
    EXPECT_EQ(pages[0].at(mid_x, top - 2), 255) << "ink above the label at " << p.x << ", " << p.y;
  }
}

TEST(SheetWriter, PngAndSvgWriteOneFileAPage) {
  TempDir dir;
  SheetOptions o = options_for("avery-5160");
  std::vector<std::string> records;
  // Thirty labels fill the first page and the 31st opens the second.
  for (int n = 1; n <= 31; ++n) records.push_back(record(n));

  o.format = Format::png;
  write(o, records, dir.file("sheet.png"));
  for (const char* page : {"sheet-1.png", "sheet-2.png"}) {
    // 8.5 by 11 in at 300 dpi, the resolution when none is set. At 40 dpi, below, the same paper
    // is 340 by 440.
    EXPECT_EQ(test::png_size(dir.file(page)), (std::pair<int, int>{2550, 3300})) << page;
  }
  EXPECT_FALSE(test::file_exists(dir.file("sheet-3.png")));
  o.dpi = 40;
  write(o, records, dir.file("small"));
  EXPECT_EQ(test::png_size(dir.file("small-1.png")), (std::pair<int, int>{340, 440}));
  EXPECT_GT(test::png_ink(dir.file("small-1.png")), 500);
  EXPECT_GT(test::png_ink(dir.file("small-2.png")), 10);

  o.format = Format::svg;
  write(o, records, dir.file("sheet.svg"));
  for (const char* page : {"sheet-1.svg", "sheet-2.svg"}) {
    const std::string svg = test::read_file(dir.file(page));
    // The dpi is still 40 here, yet an SVG page keeps its size in points.
    EXPECT_NE(svg.find("width=\"612pt\" height=\"792pt\""), std::string::npos) << page;
  }
  EXPECT_FALSE(test::file_exists(dir.file("sheet-3.svg")));
}

TEST(SheetWriter, AnUnwritableOutputIsReported) {
  TempDir dir;
  SheetWriter w(options_for("avery-5160"), dir.file("no/such/dir.pdf"));
  // A PDF's path fails in the constructor already. Calling add and finish afterwards must still
  // work, and finish must report the failure.
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.error(), dir.file("no/such/dir.pdf") + ": No such file or directory");
  (void)w.add(bytes(record(1)));
  EXPECT_FALSE(w.finish());

  SheetWriter full(options_for("avery-5160"), "/dev/full");  // a full disk
  // /dev/full opens like a file but refuses every write for want of space, so the error cannot
  // show before something is written.
  EXPECT_FALSE(full.failed());
  (void)full.add(bytes(record(1)));
  EXPECT_FALSE(full.finish());
  EXPECT_EQ(full.error(), "/dev/full: No space left on device");

  SheetOptions o = options_for("avery-5160");
  o.format = Format::png;
  SheetWriter png(o, dir.file("gone/sheet.png"));
  (void)png.add(bytes(record(1)));
  EXPECT_FALSE(png.finish());
  // PNG pages are files of their own, so the error names the page's file and not the name given.
  EXPECT_EQ(png.error(), dir.file("gone/sheet-1.png") + ": No such file or directory");
}

// Every change to the files failed in turn: each file the writer makes has
// its old bytes or its whole new ones, and no fresh file is left beside it.
TEST(SheetWriter, AFailedWriteLeavesTheOldFileWhole) {
  for (Format format : {Format::pdf, Format::png, Format::svg}) {
    SheetOptions o = options_for("avery-5160");
    o.format = format;
    o.dpi = 20;  // small pages: the loop makes many
    const std::string name = format == Format::pdf ? "out.pdf" : "out";
    const std::vector<std::string> files =
        format == Format::pdf
            ? std::vector<std::string>{"out.pdf"}
            : std::vector<std::string>{page_file_name(name, 1, format), page_file_name(name, 2, format)};
    // Round n fails the nth change. Once n is past the last change no fault is hit; that run must
    // succeed, and it ends the loop.
    long n = 1;
    for (;; ++n) {
      // A new folder each round, so nothing is left from the round before. The writer uses f.io
      // and is declared after f, so it is destroyed first.
      test::Files f;
      for (const std::string& file : files) f.put_file(file, "old " + file);
      f.io.inject({n, test::FaultyIo::Kind::error, EIO, false, test::FaultyIo::Counted::changes});
      SheetWriter w(o, name, f.io);
      for (int r = 1; r <= 31; ++r) (void)w.add(bytes(record(r)));  // two pages
      const bool ok = w.finish();
      if (!f.io.fault_hit()) {
        EXPECT_TRUE(ok) << w.error();
        break;
      }
      std::set<std::string> expected{files.begin(), files.end()};
      // Once the list of the pages has named the new ones, it stands, and
      // so do the new pages it names: the next run finishes what this one began.
      std::set<std::string> names = test::names_in(f.dir.path());
      if (format != Format::pdf && names.erase(page_list_name(name, format))) {
        const std::string list = f.file(page_list_name(name, format));
        // The tab before and the newline after make the whole name match, not a part of a longer
        // one.
        std::erase_if(names, [&](const std::string& n) { return list.find("\t" + n + "\n") != std::string::npos; });
      }
      EXPECT_EQ(names, expected) << "change " << n;
      for (const std::string& file : files) {
        const std::string now = f.file(file);
        // The old contents are a few bytes, as "old out.pdf" is 11, so more than 100 bytes can
        // only be a new page.
        EXPECT_TRUE(now == "old " + file || now.size() > 100) << file << " after change " << n;
      }
    }
    // n ends one past the number of changes, so this asks for at least three that were failed.
    EXPECT_GT(n, 3) << "the loop failed the writes, the sync and the rename";
  }
}

TEST(PageFileName, NumbersThePagesBeforeTheExtension) {
  EXPECT_EQ(page_file_name("sheet.png", 2, Format::png), "sheet-2.png");
  EXPECT_EQ(page_file_name("out/labels", 1, Format::svg), "out/labels-1.svg");
  // A dot in a folder's name or at the start of the file's name, as in the next case, begins no
  // extension.
  EXPECT_EQ(page_file_name("my.dir/labels", 3, Format::png), "my.dir/labels-3.png");
  EXPECT_EQ(page_file_name(".hidden", 1, Format::png), ".hidden-1.png");
  // Another format's ending gives way; any other ending stays.
  EXPECT_EQ(page_file_name("out.svg", 1, Format::png), "out-1.png");
  EXPECT_EQ(page_file_name("out.PDF", 2, Format::svg), "out-2.svg");
  EXPECT_EQ(page_file_name("notes.v2", 1, Format::png), "notes-1.v2");
}

}  // namespace
}  // namespace maillist::sheets
