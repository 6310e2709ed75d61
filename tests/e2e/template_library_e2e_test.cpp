// Products of the template library as people name them, through the built
// binary: each record's words read back by poppler stand in the cell that
// the template file gives, as Python reads the file (not the program's own
// reader); the listing; gzipped files and gLabels projects; round labels;
// hostile template files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sheets/readback.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

// The tests read this folder directly, through Python, while the program has to find it by itself;
// labels() gives it no hint of where the library is.
const std::string kLibrary = "/usr/share/libglabels-3.0/templates";

// One file stands for the whole library: when the Avery US templates are there, the others are
// taken to be installed too.
bool have_library() { return std::filesystem::exists(kLibrary + "/avery-us-templates.xml"); }

// This is a macro and not a function because GTEST_SKIP returns from the function it stands in,
// which must be the test body itself. It goes first in a test, before any file of the library is
// read.
#define NEEDS_LIBRARY() \
  if (!have_library()) GTEST_SKIP() << "no gLabels template library (Debian package glabels-data)"

// The binary in `dir`, C locale, the user's own folders kept out of it.
RunResult labels(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
  // The -u options must come before the assignments, since env stops reading options at the first
  // word that is not one. With both variables unset and HOME in the temporary folder, a
  // developer's own templates cannot change a result.
  std::vector<std::string> argv = {"env",           "-u",       "MAILLIST_TEMPLATE_PATH", "-u",
                                   "XDG_DATA_HOME", "LC_ALL=C", "HOME=" + dir.path()};
  // A test's own settings follow the defaults because env applies assignments in order and the
  // last one wins: a case that passes HOME= replaces the HOME above, and one may set
  // MAILLIST_TEMPLATE_PATH again after its -u. They must also precede the binary, as env takes the
  // first word without an equals sign as the command.
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kBinary);
  argv.push_back("labels");
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "", dir.path());
}

// Python's reading of a template file: the cells (x, y, width, height in
// points) of FILE's PART (or its only template), an alias followed in the
// same file, row by row from the top left, and the shape.
constexpr const char* kCells = R"(
import gzip, re, sys, xml.etree.ElementTree as ET
path, part = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
if data[:2] == b'\x1f\x8b':
    data = gzip.decompress(data)
root = ET.fromstring(data)
local = lambda e: e.tag.split('}')[-1]
units = {'pt': 1, 'in': 72, 'mm': 72 / 25.4, 'cm': 720 / 25.4, 'pc': 12, '': 1}
def length(s):
    m = re.fullmatch(r'\s*([0-9.eE+-]*)\s*([a-z]*)\s*', s or '0')
    return (float(m.group(1)) if m.group(1) else 0) * units[m.group(2)]
templates = [t for t in root.iter() if local(t) == 'Template']
def find(p):
    for t in templates:
        if t.get('part').lower() == p.lower():
            return t
t = find(part) if part else templates[0]
while t.get('equiv'):
    t = find(t.get('equiv'))
label = [c for c in t if local(c).startswith('Label-')][0]
kind = local(label)
if kind in ('Label-round', 'Label-cd'):
    w = h = 2 * length(label.get('radius'))
else:
    w, h = length(label.get('width')), length(label.get('height'))
print(kind, w, h)
cells = []
for l in label:
    if local(l) != 'Layout':
        continue
    nx, ny = int(l.get('nx')), int(l.get('ny'))
    x0, y0, dx, dy = (length(l.get(k)) for k in ('x0', 'y0', 'dx', 'dy'))
    cells += [(y0 + r * dy, x0 + c * dx) for r in range(ny) for c in range(nx)]
for y, x in sorted(cells, key=lambda c: (round(c[0], 2), c[1])):
    print(x, y)
)";

// What kCells prints, in points, with y growing downwards from the top of the sheet. The corners
// run row by row, the order in which labels are filled, so record k belongs at corners[k - 1]. For
// a round label width and height are both the diameter.
struct Cells {
  std::string kind;
  double width = 0, height = 0;
  std::vector<std::pair<double, double>> corners;  // top-left of each cell
};

// Runs the Python reader and parses its output: one line with kind, width and height, then one x y
// pair a line. An empty part takes the file's first template. A failed run is reported here but
// does not stop the caller, which then gets no corners.
Cells cells_of(const std::string& file, const std::string& part) {
  const RunResult r = run({"/usr/bin/python3", "-c", kCells, file, part});
  EXPECT_EQ(r.status, 0) << r.err;
  Cells c;
  std::istringstream in(r.out);
  in >> c.kind >> c.width >> c.height;
  // The pairs have no count before them; the loop ends when a read fails at the end of the output.
  for (double x, y; in >> x >> y;) c.corners.push_back({x, y});
  return c;
}

// Joins word and number without a blank, as in Street-12, so that the PDF reader gives it back as
// one word and the record number can be cut from its end.
std::string tag(int record, const char* line) { return std::string(line) + "-" + std::to_string(record); }

// `n` records, one word a line, each naming its record.
std::string records(int n) {
  // Numbers start at 1, as the program's own messages count records, so the number in a word is
  // one more than the index of its cell.
  std::string list;
  for (int k = 1; k <= n; ++k) list += make_record(tag(k, "Comp"), tag(k, "Name"), tag(k, "Street"), tag(k, "City"));
  return list;
}

// Every record's four words on the first page, inside the record's cell.
void expect_words_in_cells(const std::string& pdf, const Cells& cells, int n) {
  // Checks placement from the words alone: each word carries its record's number, and the number
  // picks the cell whose edges it must stay within. A failed ASSERT leaves this function but not
  // the test that called it.
  const std::vector<PdfWord> words = pdf_words(pdf);
  // Four words a record, no more and no less: a line left out, drawn twice or split at a blank
  // changes the total, which the checks on single words below would not notice.
  ASSERT_EQ(words.size(), 4u * n);
  for (const PdfWord& w : words) {
    // The number follows the first dash, so this works for tags whose word has no dash of its own,
    // such as those records() makes.
    const int k = std::stoi(w.text.substr(w.text.find('-') + 1));
    ASSERT_LE(k, static_cast<int>(cells.corners.size()));
    // On a sheet three labels wide, record 12 looks at index 11: the fourth row, third column.
    const auto [x, y] = cells.corners[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(w.page, 1) << w.text;
    EXPECT_GE(w.x_min, x) << w.text;
    EXPECT_LE(w.x_max, x + cells.width) << w.text;
    EXPECT_GE(w.y_min, y) << w.text;
    EXPECT_LE(w.y_max, y + cells.height) << w.text;
  }
}

// Each case goes through two independent readers: the program finds the product by the name given,
// Python by file and part, and the PDF must agree with Python's cells. The names vary in case,
// dash or blank, and in whether they point to a file.
TEST(TemplateLibraryEndToEnd, AProductByNameByFileAndPartAndByAliasStandsWhereItsFilePutsIt) {
  NEEDS_LIBRARY();
  const struct {
    std::string name;  // as --template gets it
    std::string file;  // where Python looks
    std::string part;
    std::string sheet;  // as the report names it
  } cases[] = {
      {"Herma 4283", "herma-iso-templates.xml", "4283", "Herma 4283"},
      {"herma-4283", "herma-iso-templates.xml", "4283", "Herma 4283"},
      // The library's own 5160 (not the built-in avery-5160, placed otherwise).
      {"avery-us-templates.xml:5160", "avery-us-templates.xml", "5160", "Avery 5160"},
      {"Avery 5260", "avery-us-templates.xml", "5260", "Avery 5260"},        // another name for 5160
      {"avery J8160", "avery-iso-templates.xml", "J8160", "Avery J8160"},    // for 7160
      {"AVERY-3274.2", "avery-us-templates.xml", "3274.2", "Avery 3274.2"},  // round
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Cells cells = cells_of(kLibrary + "/" + c.file, c.part);
    // No more records than one sheet holds, and at most 30, so that the report must say one page
    // and expect_words_in_cells, which wants page 1, applies to all of them.
    const int n = std::min<int>(static_cast<int>(cells.corners.size()), 30);
    write_file(dir.file("MAILDAT"), records(n));
    const RunResult r = labels(dir, {"--template", c.name, "-o", "out.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so a note about a shortened line would fail here as
    // well.
    EXPECT_EQ(r.err, "out.pdf: " + std::to_string(n) + " labels on 1 page of " + c.sheet + "\n");
    expect_words_in_cells(dir.file("out.pdf"), cells, n);
  }
  // The library's 5160 and the built-in differ: the built-in keeps its own.
  EXPECT_NE(cells_of(kLibrary + "/avery-us-templates.xml", "5160").corners[0].first, 13.5);
}

// Two records force two different cuts. The first has all four lines, so its company gives way;
// the second has no company and three lines, but its street is too wide. Both must be reported,
// and the run still succeeds.
TEST(TemplateLibraryEndToEnd, OnASmallLabelTheCompanyGoesFirstAndTheAddressStays) {
  NEEDS_LIBRARY();
  // Four lines do not fit half an inch at 6 pt; three do.
  const std::string list = make_record("Silver State Mining Co", "Ann Abel", "1 Peach St", "Reno, NV 89501") +
                           make_record("", "Bob Baker", "1234 Featherstonehaugh Boulevard West", "Elko, NV 89801");
  for (const std::string product : {"Avery 5167", "Avery 5267"}) {
    SCOPED_TRACE(product);
    TempDir dir;
    write_file(dir.file("MAILDAT"), list);
    // Without -o the output goes to labels.pdf in the current folder, which labels() makes the
    // temporary one.
    const RunResult r = labels(dir, {"--template", product, "--size", "12"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "record 1: company shortened\nrecord 2: street shortened\nlabels.pdf: 2 labels on 1 page of " +
                         product + "\n");
    std::vector<std::string> words;
    for (const PdfWord& w : pdf_words(dir.file("labels.pdf"))) words.push_back(w.text);
    // The street is cut at its right end; pdftotext reads back the text
    // under the cut, so only its start is sure.
    ASSERT_GE(words.size(), 13u);
    // The first eight words are record 1 without its company, so Ann coming first shows that
    // Silver State Mining Co is gone. The other four begin record 2, up to the part of the street
    // that is sure. The size check above, 12 words and the last zip, keeps this range inside the
    // vector.
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 12),
              (std::vector<std::string>{"Ann", "Abel", "1", "Peach", "St", "Reno,", "NV", "89501", "Bob", "Baker",
                                        "1234", "Featherstonehaugh"}));
    // The last line of record 2 is complete although the street above it was cut.
    EXPECT_EQ(words.back(), "89801");
  }
}

// Needs no library, since the template is written here. The label is 18 pt high; the margin of
// 0.02 in at top and bottom leaves 15.12 pt, and three lines at 6 pt take 18 pt even without space
// between them.
TEST(TemplateLibraryEndToEnd, AnAddressThatCannotFitIsAnErrorNamingTheRecordAndTheProduct) {
  TempDir dir;
  // A label a quarter of an inch high holds two lines at 6 pt, not three.
  write_file(dir.file("tiny.xml"),
             "<Glabels-templates><Template brand=\"Tiny\" part=\"18\" size=\"US-Letter\" description=\"x\">"
             "<Label-rectangle id=\"0\" width=\"2in\" height=\"0.25in\"><Markup-margin size=\"0.02in\"/>"
             "<Layout nx=\"1\" ny=\"1\" x0=\"1in\" y0=\"1in\" dx=\"2in\" dy=\"0.25in\"/></Label-rectangle>"
             "</Template></Glabels-templates>\n");
  // Record 1 has just a name and a city, two lines that fit, so the error must name record 2 and
  // not simply the first. Its company could be given up, but the three lines left are still one
  // too many.
  write_file(dir.file("MAILDAT"), make_record("", "Ann Abel", "", "Reno, NV 89501") +
                                      make_record("Co", "Bob Baker", "2 Broadway", "New York, NY 10001"));
  const RunResult r = labels(dir, {"--template", "tiny.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "maillist labels: record 2: the Name, Street and City-State-Zip do not fit "
            "on a label of Tiny 18, even at 6 pt\n");
  // Record 1 could be set, yet no file may be left behind: the run gives all labels or none.
  EXPECT_FALSE(file_exists(dir.file("labels.pdf")));
}

// If the repeated grid were counted, the sheet would seem to have more places than it has, and two
// records could land on top of each other.
TEST(TemplateLibraryEndToEnd, AGridDefinedTwiceIsOneLabelAPlace) {
  NEEDS_LIBRARY();
  const struct {
    std::string product;
    int places;  // a sheet, each grid of the file counted once
  } cases[] = {{"Sattleford VM-6356", 5}, {"Sattleford VM-5856", 5}, {"Sattleford VM-6700", 5},
               {"Your Design VM-6310", 8}, {"Your Design VM-6810", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    TempDir dir;
    write_file(dir.file("MAILDAT"), records(c.places));
    const RunResult r = labels(dir, {"--template", c.product});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "labels.pdf: " + std::to_string(c.places) + " labels on 1 page of " + c.product + "\n");
    // Every word once: no label drawn twice in one place.
    const std::vector<PdfWord> words = pdf_words(dir.file("labels.pdf"));
    std::set<std::string> distinct;
    for (const PdfWord& w : words) distinct.insert(w.text);
    // With five places there must be 20 words in all and 20 different ones; a label drawn twice
    // would raise the first number but not the second.
    EXPECT_EQ(words.size(), 4u * c.places);
    EXPECT_EQ(distinct.size(), 4u * c.places);
    // One past the last place is a usage error. On a sheet of five, --first 6 must be refused; a
    // grid counted twice would have a place 6 to offer.
    EXPECT_EQ(labels(dir, {"--template", c.product, "--first", std::to_string(c.places + 1)}).status, 2);
  }
}

// The exit status is 2, as for a --first beyond the sheet, while an address that does not fit
// gives 1: here the command line is at fault, not the data.
TEST(TemplateLibraryEndToEnd, AFileOfManyWithNoPartNamedIsAUsageError) {
  NEEDS_LIBRARY();
  TempDir dir;
  write_file(dir.file("MAILDAT"), records(1));
  const RunResult r = labels(dir, {"--template", kLibrary + "/avery-us-templates.xml"});
  EXPECT_EQ(r.status, 2);
  // rfind with position 0 looks at the start of the text alone, so this is a test for a prefix.
  // The number of templates that follows is left out of the checks, as it depends on the installed
  // library.
  EXPECT_EQ(r.err.rfind("maillist labels: --template " + kLibrary + "/avery-us-templates.xml: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" templates in it: Avery 3274.1, Avery 3111, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; name one as FILE:PART, as in --template " + kLibrary + "/avery-us-templates.xml:3274.1\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir.file("labels.pdf")));
}

TEST(TemplateLibraryEndToEnd, TheListingHoldsTheBuiltinsAndEveryProductOfTheLibrary) {
  NEEDS_LIBRARY();
  TempDir dir;
  const RunResult r = labels(dir, {"--list-templates"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Finds the line that starts with the name and two blanks, or gives an empty string. The blanks
  // end the name: without them Avery 5160 would also match a longer part number that begins the
  // same way.
  auto line_of = [&](const std::string& name) {
    const auto at =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name + "  ", 0) == 0; });
    return at == lines.end() ? std::string() : *at;
  };
  // The columns, each run of blanks between them as one bar, under their header.
  auto columns = [](const std::string& line) { return std::regex_replace(line, std::regex("  +"), " | "); };
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(columns(lines[0]), "TEMPLATE | PAPER | LABELS | SIZE | DESCRIPTION");
  ASSERT_GT(lines.size(), 5u);
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(lines[i].rfind("avery-", 0), 0u) << "the built-ins come first: " << lines[i];
  }
  EXPECT_EQ(columns(line_of("Avery 5160")), "Avery 5160 | Letter | 3 x 10 | 2.625 x 1 in | Address Labels");
  EXPECT_EQ(columns(line_of("Avery 3274.2")), "Avery 3274.2 | Letter | 4 x 5 | 1.5 in round | Small Round Labels");
  EXPECT_EQ(columns(line_of("Avery 5260")), "Avery 5260 | Letter | 3 x 10 | 2.625 x 1 in | as Avery 5160: Addre...");
  // Each of the columns starts where the header's does, on every line whose
  // entries fit them; and no line is wider than the screen.
  std::size_t aligned = 0;
  for (const std::string& line : lines) {
    std::size_t width = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are left
    // out, so a two-byte letter adds one to the width.
    for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(width, 80u) << line;
    // A line too short to reach the last column starts as false, and the && below then never
    // indexes it. Longer lines reach past every title's position, and PAPER lies far enough right
    // for at - 2 to exist.
    bool same = line.size() > lines[0].find("DESCRIPTION");
    for (const char* title : {"PAPER", "LABELS", "SIZE", "DESCRIPTION"}) {
      const std::size_t at = lines[0].find(title);
      same = same && line[at - 1] == ' ' && line[at - 2] == ' ' && line[at] != ' ';
    }
    aligned += same;
  }
  // A share and not all lines, because a long name or size pushes the columns after it to the
  // right. Of 1000 lines, more than 800 must line up.
  EXPECT_GT(aligned, lines.size() * 8 / 10);

  // Every Template of the library, as Python finds them, has its line but
  // one whose sheet lies off its paper.
  const RunResult names = run({"/usr/bin/python3", "-c", R"(
import glob, xml.etree.ElementTree as ET
for f in sorted(glob.glob('/usr/share/libglabels-3.0/templates/*.xml')):
    for t in ET.parse(f).getroot().iter():
        if t.tag.split('}')[-1] == 'Template':
            print(t.get('brand') + ' ' + t.get('part'))
)"});
  ASSERT_EQ(names.status, 0) << names.err;
  std::istringstream all(names.out);
  std::vector<std::string> missing;
  int count = 0;
  for (std::string name; std::getline(all, name); ++count) {
    // Aliases are Template elements too, so each one needs a line under its own name.
    if (line_of(name).empty()) missing.push_back(name);
  }
  // Guards the next check: if Python found no files, nothing would be missing and the comparison
  // would say little.
  EXPECT_GT(count, 1700);
  EXPECT_EQ(missing, std::vector<std::string>{"Endisch B200147A5"});
  // The 5 is the header and the four built-ins. With 1800 templates and one missing there must be
  // 1804 lines, so a product listed twice or made up fails here, though each name was found above.
  EXPECT_EQ(lines.size(), 5u + count - missing.size());

  // A word chooses by brand, part or description.
  const RunResult some = labels(dir, {"--list-templates", "5160"});
  EXPECT_EQ(some.status, 0);
  EXPECT_EQ(some.out.rfind("TEMPLATE  ", 0), 0u) << some.out;
  EXPECT_NE(some.out.find("\navery-5160  "), std::string::npos) << some.out;
  // The word may stand inside a part number: 5160 also chooses 15160.
  EXPECT_NE(some.out.find("\nAvery 15160  "), std::string::npos);
  const RunResult none = labels(dir, {"--list-templates", "no such word"});
  EXPECT_EQ(none.status, 1);
  // Not even the header is printed when nothing matches, and the status is 1, so a script can tell
  // an empty result from a listing.
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "maillist labels: --list-templates no such word: no product's brand, part or description "
            "holds it\n");
}

// A round template of the test's own: 1.5 in circles, 4 x 5 on Letter.
const std::string kRound =
    "<Template brand=\"Test\" part=\"R\" size=\"US-Letter\"><Label-round id=\"0\" radius=\"0.75in\">"
    "<Layout nx=\"4\" ny=\"5\" x0=\"0.5in\" y0=\"0.75in\" dx=\"2in\" dy=\"2in\"/></Label-round></Template>";

// The same template reaches the program in five ways: gzipped, inside a gzipped project, from a
// folder on the search path, and from the user's data folder by product name and by file name. As
// the grid is the same each time, one set of cells serves for all.
TEST(TemplateLibraryEndToEnd, GzippedFilesProjectsAndTheUsersFoldersAreRead) {
  TempDir dir;
  // Twenty records fill the 4 x 5 sheet, so every cell is checked.
  write_file(dir.file("MAILDAT"), records(20));
  write_file(dir.file("round.xml"), kRound);
  const Cells cells = cells_of(dir.file("round.xml"), "");
  ASSERT_EQ(run({"sh", "-c",
                 "gzip -c round.xml > round.xml.gz && "
                 "{ printf '<Glabels-document>'; cat round.xml; printf '<Objects id=\"0\" rotate=\"False\"/>"
                 "</Glabels-document>'; } | gzip > project.glabels"},
                "", dir.path())
                .status,
            0);
  std::filesystem::create_directories(dir.file("mine"));
  std::filesystem::copy_file(dir.file("round.xml"), dir.file("mine/mine.xml"));
  std::filesystem::create_directories(dir.file("home/.local/share/maillist/templates"));
  std::filesystem::copy_file(dir.file("round.xml"), dir.file("home/.local/share/maillist/templates/t.template"));
  const struct {
    // The first search folder in the Test R case does not exist; the search must go on to the
    // second. The HOME cases replace the HOME that labels() sets, which holds no template folder.
    std::string name;
    std::vector<std::string> env;
  } cases[] = {
      {"round.xml.gz", {}},
      {"project.glabels", {}},
      {"Test R", {"MAILLIST_TEMPLATE_PATH=" + dir.file("none") + ":" + dir.file("mine")}},
      {"test-r", {"HOME=" + dir.file("home")}},
      {"t.template", {"HOME=" + dir.file("home")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the same name, so the last PDF is removed first; otherwise a run that wrote
    // nothing could pass on the file of the one before.
    std::filesystem::remove(dir.file("out.pdf"));
    const RunResult r = labels(dir, {"--template", c.name, "-o", "out.pdf"}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "out.pdf: 20 labels on 1 page of Test R\n");
    expect_words_in_cells(dir.file("out.pdf"), cells, 20);
  }
}

TEST(TemplateLibraryEndToEnd, TheTextOfARoundLabelLiesInsideTheCircleAndTheOutlineIsTheCircle) {
  TempDir dir;
  // Short and long lines: the long ones shrink to stay in the circle.
  std::string list;
  for (int k = 1; k <= 20; ++k) {
    // Odd records get a short street, even ones a long one with dashes of its own, such as
    // Longer-Street-Name-2. The record number is therefore read after the last dash below, not
    // after the first.
    const std::string street = k % 2 ? tag(k, "Street") : tag(k, "Longer-Street-Name");
    list += make_record(tag(k, "Comp"), tag(k, "Name"), street, tag(k, "City"));
  }
  write_file(dir.file("MAILDAT"), list);
  write_file(dir.file("round.xml"), kRound);
  const Cells cells = cells_of(dir.file("round.xml"), "");
  ASSERT_EQ(cells.kind, "Label-round");
  const RunResult r = labels(dir, {"--template", "round.xml", "--outline", "-o", "out.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const double radius = cells.width / 2;
  for (const PdfWord& w : pdf_words(dir.file("out.pdf"))) {
    const int k = std::stoi(w.text.substr(w.text.rfind('-') + 1));
    const auto [x, y] = cells.corners[static_cast<std::size_t>(k - 1)];
    // For the first label the corner is (36, 54) and the radius 54 pt, which puts the centre at
    // (90, 108).
    const double cx = x + radius, cy = y + radius;
    for (double px : {w.x_min, w.x_max}) {
      for (double py : {w.y_min, w.y_max}) {
        // All four corners of a word's box must lie in the circle. Staying within the square cell
        // is not enough: its corners are outside the label.
        EXPECT_LE(std::hypot(px - cx, py - cy), radius) << w.text << " at " << px << ", " << py;
      }
    }
  }
  // The outline: ink on the circle left, right, top and bottom of each
  // label, none just outside it.
  const auto pages = pdf_pages(dir.file("out.pdf"), 72, dir.path());
  ASSERT_EQ(pages.size(), 1u);
  for (const auto& [x, y] : cells.corners) {
    const double cx = x + radius, cy = y + radius;
    for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      // Half a point inside the edge falls on the line. To the right of the first label that is 90
      // + 53.5, pixel 143; the point outside is 90 + 56, pixel 146. Circles are 36 pt apart, so
      // the outer point cannot touch a neighbour's outline.
      const int on_x = static_cast<int>(cx + dx * (radius - 0.5)), on_y = static_cast<int>(cy + dy * (radius - 0.5));
      // Below 200 and not black, since a thin line is smoothed to grey; the point outside must be
      // plain white, 255.
      EXPECT_LT(pages[0].at(on_x, on_y), 200) << "no outline at " << on_x << ", " << on_y;
      const int out_x = static_cast<int>(cx + dx * (radius + 2)), out_y = static_cast<int>(cy + dy * (radius + 2));
      EXPECT_EQ(pages[0].at(out_x, out_y), 255) << "ink outside at " << out_x << ", " << out_y;
    }
  }
}

// Each is timed, and its peak memory taken by /usr/bin/time.
TEST(TemplateLibraryEndToEnd, HostileTemplatesEndInAClearErrorInSecondsAndBoundedMemory) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), records(1));
  std::string laughs = "<!DOCTYPE Template [<!ENTITY a \"" + std::string(4000, 'a') + "\">]>\n<Template part=\"";
  // Some 28 kB of file would grow to 32 MB if the 8000 references to 4000 letters were expanded.
  // The error must come from the declaration, before any reference is followed.
  for (int i = 0; i < 8000; ++i) laughs += "&a;";
  write_file(dir.file("laughs.xml"), laughs + "\" size=\"A4\"/>");
  std::string attributes = "<Template";
  // The names are all different, because XML forbids the same attribute twice and the file would
  // otherwise be refused for that reason.
  for (int i = 0; i < 300000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  write_file(dir.file("attributes.xml"), attributes + "/>");
  // Filled with four-byte elements to just under 16 MiB, about four million of them. The 64 bytes
  // spared leave room for the closing tag, so the file passes the size limit and must be stopped
  // by the limit on elements.
  std::string nodes = "<Glabels-templates>";
  while (nodes.size() < (16u << 20) - 64) nodes += "<a/>";
  write_file(dir.file("nodes.xml"), nodes + "</Glabels-templates>");
  write_file(dir.file("narrow.xml"),
             "<Template part=\"1\" size=\"A4\"><Label-rectangle width=\"1\" height=\"1\"/></Template>");
  // 64 MiB of blanks shrink to a small file, so the limit has to apply to the decompressed size.
  // gzip replaces the file by zeros.gz, the name used in the cases.
  write_file(dir.file("zeros"), std::string(64u << 20, ' '));
  ASSERT_EQ(run({"gzip", dir.file("zeros")}).status, 0);
  // Nothing writes to this FIFO, so a plain open for reading would wait for ever; the program has
  // to see what it is without that.
  ASSERT_EQ(run({"mkfifo", dir.file("fifo")}).status, 0);
  const struct {
    std::string file;
    std::string err;  // after "maillist labels: FILE"
  } cases[] = {
      {"narrow.xml",
       ":1: Label-rectangle: the label is too narrow for the 0.1 in margins text keeps from its edges; "
       "a Markup-margin gives smaller ones\n"},
      {"laughs.xml", ":1: the DTD declares the entity \"a\"; entities are not read\n"},
      {"attributes.xml", ":1: an element with more than 100 attributes\n"},
      {"nodes.xml", ":1: more than 200000 elements and attributes; no template holds so many\n"},
      {"zeros.gz", ": larger than 16 MiB (decompressed); no template file is so large\n"},
      {"/dev/zero", ": not a plain file (a device, a FIFO or a socket); only files are read\n"},
      {"fifo", ": not a plain file (a device, a FIFO or a socket); only files are read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto start = std::chrono::steady_clock::now();
    // time writes the peak in kB to a file of its own, so that standard error holds the program's
    // message alone. env replaces itself with the program, so the figure is the program's.
    const RunResult r = run({"/usr/bin/time", "-f", "%M", "-o", dir.file("rss"), "env", "LC_ALL=C",
                             "HOME=" + dir.path(), kBinary, "labels", "--template", c.file, "-o", "out.pdf"},
                            "", dir.path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "maillist labels: " + c.file + c.err);
    EXPECT_LT(seconds, 10);
    const std::string rss = read_file(dir.file("rss"));  // a line of time's own first, on a failure
    // Takes the last line: the search starts before the final newline and stops at the one ahead
    // of the number. If there is a single line, rfind gives npos, and npos + 1 is 0, the start of
    // the text. The bound is 600 MiB in kB.
    EXPECT_LT(std::stol(rss.substr(rss.rfind('\n', rss.size() - 2) + 1)), 600 * 1024) << "kB at the peak";
    EXPECT_FALSE(file_exists(dir.file("out.pdf")));
  }
}

}  // namespace
}  // namespace maillist::test
