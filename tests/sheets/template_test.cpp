// Templates: the numbering of positions, the default for the locale's
// paper, the names of products, template files in the gLabels format (good,
// bad and hostile), and the library of folders they make.
#include "sheets/template.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sheets/template_library.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::sheets {
namespace {

using test::TempDir;
using test::write_file;

// Labels are numbered along the row first. The step across is 198 points, a label of 189 and a gap
// of 9; the step down is the label's height, 72, with no gap.
TEST(SheetTemplate, PositionsRunRowByRowFromTheTopLeft) {
  const SheetTemplate t = *find_builtin("avery-5160");
  const std::vector<Position> p = positions(t);
  // Three across by ten down; the test stops here if not, as the lines below index the list.
  ASSERT_EQ(p.size(), 30u);
  EXPECT_DOUBLE_EQ(p[0].x, 13.5);  // 0.1875 in
  EXPECT_DOUBLE_EQ(p[0].y, 36);    // 0.5 in
  EXPECT_DOUBLE_EQ(p[1].x, 13.5 + 198);
  EXPECT_DOUBLE_EQ(p[1].y, 36);
  EXPECT_DOUBLE_EQ(p[3].x, 13.5);  // position 4 opens the second row
  EXPECT_DOUBLE_EQ(p[3].y, 36 + 72);
  // The last label is in row 9 counted from 0, at 36 + 648 = 684.
  EXPECT_DOUBLE_EQ(p[29].y, 36 + 9 * 72);
}

TEST(SheetTemplate, TheLocalePaperChoosesTheDefault) {
  EXPECT_EQ(default_template_for_paper_height_mm(279).name, "avery-5160");   // Letter
  EXPECT_EQ(default_template_for_paper_height_mm(297).name, "avery-l7160");  // A4
  // A height of 0 falls to the A4 sheet, so there is a default even without a usable paper height.
  EXPECT_EQ(default_template_for_paper_height_mm(0).name, "avery-l7160");
}

// Brand and part are each compared whole, without regard to case, with exactly one blank or hyphen
// between them.
TEST(SheetTemplate, AProductIsNamedWhateverTheCaseAndTheGapBetweenBrandAndPart) {
  for (const char* name : {"Avery 5160", "avery-5160", "AVERY 5160", "aVeRy-5160"}) {
    EXPECT_TRUE(names_product(name, "Avery", "5160")) << name;
  }
  // Two blanks, no gap, an underscore and a missing brand all fail, and so does a part that is
  // only a beginning of the real one or runs past it.
  for (const char* name : {"Avery  5160", "Avery5160", "Avery_5160", "5160", "Avery 516", "Avery 51600"}) {
    EXPECT_FALSE(names_product(name, "Avery", "5160")) << name;
  }
  // A part with blanks and hyphens of its own.
  EXPECT_TRUE(names_product("brother-dk-1201", "Brother", "DK-1201"));
  EXPECT_TRUE(names_product("Begalabel M-200 (medium)", "Begalabel", "M-200 (medium)"));
  // The name cannot simply be split at its first blank or hyphen, as both brand and part may hold
  // some.
  EXPECT_TRUE(names_product("Cable Label Co-CLC-1", "Cable Label Co", "CLC-1"));
  // Built-in sheets are found by the same rule, and the result carries the sheet's own spelling.
  // An unknown name gives a result that tests false.
  EXPECT_EQ(find_builtin("Avery L7160")->name, "avery-l7160");
  EXPECT_FALSE(find_builtin("avery-9999"));
}

TEST(TemplateFile, ReadsEveryTemplateInItsUnits) {
  TempDir dir;
  write_file(dir.file("t.xml"), R"(<?xml version="1.0"?>
<Glabels-templates xmlns="http://glabels.org/xmlns/3.0/">
  <Template brand="Acme" part="42" size="Other" width="100mm" height="5in" _description="Tests &amp; trials">
    <Meta category="label"/>
    <Label-rectangle id="0" width="1in" height="36pt" round="2mm">
      <Markup-margin size="3pt"/>
      <Layout nx="2" ny="3" x0="10" y0="0.5in" dx="80pt" dy="40pt"/>
      <Layout nx="1" ny="1" x0="10" y0="200pt" dx="0" dy="0"/>
    </Label-rectangle>
  </Template>
  <Template brand="Acme" part="43" equiv="42"/>
  <Template brand="Acme" part="44" size="A4"/>
</Glabels-templates>
)");
  const TemplateFileResult r = read_template_file(dir.file("t.xml"));
  // The file counts as loaded although its third template is unusable. Such a fault stays with its
  // entry, and the others can still be used.
  ASSERT_EQ(r.outcome, TemplateFileOutcome::loaded) << r.message;
  ASSERT_EQ(r.entries.size(), 3u);
  const SheetTemplate& t = r.entries[0].sheet;
  EXPECT_EQ(t.name, "Acme 42");
  EXPECT_EQ(t.description, "Tests & trials");
  // 100 mm are 100 * 72 / 25.4 = 283.465 points and 5 in are 360; the radius of 2 mm below comes
  // to 5.669.
  EXPECT_NEAR(t.paper_width, 283.465, 0.001);
  EXPECT_DOUBLE_EQ(t.paper_height, 360);
  EXPECT_DOUBLE_EQ(t.label_width, 72);
  EXPECT_DOUBLE_EQ(t.label_height, 36);
  EXPECT_NEAR(t.round, 5.669, 0.001);
  EXPECT_DOUBLE_EQ(t.margin, 3);
  const std::vector<Position> p = positions(t);
  // Positions of several layouts follow one another: 2 by 3 from the first and 1 from the second.
  ASSERT_EQ(p.size(), 7u);
  // A number without a unit is in points: x0 is 10 and dx 80, so the second label starts at 90.
  // The third opens the next row, at 36 + 40 = 76.
  EXPECT_DOUBLE_EQ(p[1].x, 90);
  EXPECT_DOUBLE_EQ(p[2].y, 76);
  EXPECT_DOUBLE_EQ(p[6].y, 200);
  // Reading only notes which part an alias stands for; the geometry comes when the entries are
  // resolved, below.
  EXPECT_EQ(r.entries[1].equiv, "42");
  EXPECT_EQ(r.entries[2].fault, dir.file("t.xml") + ":12: Template: Label-rectangle is missing");

  // The alias takes its part's geometry under its own name.
  const std::vector<Product> products = resolve_entries(r.entries, nullptr);
  EXPECT_EQ(products[1].sheet.name, "Acme 43");
  EXPECT_EQ(products[1].alias_of, "Acme 42");
  // The alias has all seven positions, so both layouts came along.
  EXPECT_EQ(positions(products[1].sheet).size(), 7u);
}

// The box is what the other code lays out. A radius of 0.75 in is 54 points, so the round label's
// box is 108 by 108; a CD with a width of its own is cut to it, 150 by 200.
TEST(TemplateFile, ShapesGiveTheirBoxes) {
  const struct {
    const char* label;
    Shape shape;
    // Expected values in points. Radius and hole are set for CDs and stay 0 for the other two
    // shapes.
    double width, height, radius, hole;
  } cases[] = {
      {R"(<Label-round id="0" radius="0.75in">)", Shape::round, 108, 108, 0, 0},
      {R"(<Label-ellipse id="0" width="2in" height="1in">)", Shape::ellipse, 144, 72, 0, 0},
      {R"(<Label-cd id="0" radius="100" hole="20">)", Shape::cd, 200, 200, 100, 20},
      {R"(<Label-cd id="0" radius="100" hole="20" width="150">)", Shape::cd, 150, 200, 100, 20},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The element's name, needed for the closing tag, lies between the < and the first blank: in
    // <Label-round id= the blank is at 12, so 11 characters from 1 give Label-round.
    const std::string element = std::string(c.label).substr(1, std::string(c.label).find(' ') - 1);
    // dx is 200, as wide as the widest of the boxes, so two labels side by side never overlap, and
    // 400 points fit on A4.
    write_file(dir.file("t.xml"), std::string("<Template brand=\"A\" part=\"1\" size=\"A4\">") + c.label +
                                      "<Layout nx=\"2\" ny=\"1\" x0=\"0\" y0=\"0\" dx=\"200\" dy=\"0\"/></" + element +
                                      "></Template>");
    const TemplateFileResult r = read_template_file(dir.file("t.xml"));
    ASSERT_EQ(r.outcome, TemplateFileOutcome::loaded) << r.message;
    const SheetTemplate& t = r.entries.at(0).sheet;
    EXPECT_TRUE(r.entries[0].fault.empty()) << r.entries[0].fault;
    EXPECT_EQ(t.shape, c.shape) << c.label;
    EXPECT_DOUBLE_EQ(t.label_width, c.width) << c.label;
    EXPECT_DOUBLE_EQ(t.label_height, c.height) << c.label;
    EXPECT_DOUBLE_EQ(t.radius, c.radius) << c.label;
    EXPECT_DOUBLE_EQ(t.hole, c.hole) << c.label;
  }
}

TEST(TemplateFile, AMalformedTemplateNamesTheElementAndItsLine) {
  const std::string head = "<?xml version=\"1.0\"?>\n<Glabels-templates>\n";          // lines 1-2
  const std::string tmpl = "<Template brand=\"A\" part=\"1\" size=\"US-Letter\">\n";  // line 3
  const std::string rect = "<Label-rectangle width=\"2in\" height=\"1in\">\n";        // line 4
  const std::string tail = "</Label-rectangle>\n</Template>\n</Glabels-templates>\n";
  // Some faults need the sums: a label 2 in wide at x0 7 in ends at 648 points on paper of 612;
  // steps of 1 in are too small for labels 2 in wide; margins of 5 on both sides use up a label of
  // 10.
  const struct {
    std::string xml;
    std::string message;
  } cases[] = {
      {head + tmpl + rect + "<Layout nx=\"3\" x0=\"0\" y0=\"0\" dx=\"2in\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: ny is missing"},
      {head + tmpl + rect + "<Layout nx=\"3\" ny=\"2\" x0=\"0\" y0=\"0\" dx=\"2furlong\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: dx \"2furlong\" has an unknown unit (pt, in, mm, cm or pc)"},
      {head + tmpl + rect + "<Layout nx=\"1\" ny=\"1\" x0=\"7in\" y0=\"0\"/>\n" + tail,
       ":4: Label-rectangle: the labels run off the paper"},
      {head + tmpl + rect + "<Layout nx=\"2\" ny=\"1\" x0=\"0\" y0=\"0\" dx=\"1in\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: the labels overlap (dx, dy smaller than the label)"},
      {head + tmpl + "<Label-rectangle width=\"2in\">\n" + tail, ":4: Label-rectangle: height is missing"},
      {head + tmpl + "<Label-path d=\"M 0 0\"/>\n</Template>\n</Glabels-templates>\n",
       ":4: Label-path: labels of this shape are not supported (rectangles, circles, ellipses and CDs are)"},
      {head + tmpl + "<Label-cd radius=\"1in\" hole=\"2in\"/>\n</Template>\n</Glabels-templates>\n",
       ":4: Label-cd: the hole is as large as the disc"},
      {head + "<Template brand=\"A\" part=\"1\" size=\"Napkin\">\n</Template>\n</Glabels-templates>\n",
       ":3: Template: size \"Napkin\" needs width and height"},
      {head + tmpl + rect + tail, ":4: Label-rectangle: Layout is missing"},
      {head + "<Template brand=\"A\" part=\"2\" equiv=\"\"/>\n</Glabels-templates>\n",
       ":3: Template: equiv names no part"},
      // Narrower than the margins text keeps: an error, not a crash.
      {"<Template part=\"1\" size=\"A4\"><Label-rectangle width=\"1\" height=\"1\"/></Template>",
       ":1: Label-rectangle: the label is too narrow for the 0.1 in margins text keeps from its edges; a "
       "Markup-margin gives smaller ones"},
      {head + tmpl + "<Label-rectangle width=\"10\" height=\"10\"><Markup-margin size=\"5\"/>\n" + tail,
       ":4: Markup-margin: the margins leave no room"},
  };
  TempDir dir;
  const std::string path = dir.file("bad.xml");
  for (const auto& c : cases) {
    write_file(path, c.xml);
    const TemplateFileResult r = read_template_file(path);
    // A fault inside a template does not fail the file: it is loaded, with one entry that carries
    // the fault.
    ASSERT_EQ(r.outcome, TemplateFileOutcome::loaded) << r.message;
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].fault, path + c.message) << c.xml;
  }
}

TEST(TemplateFile, AFileThatIsNoTemplateFileSaysWhy) {
  // UTF-16 in little-endian order: each ASCII character is followed by a zero byte. The case below
  // appends the bytes 00 D8 00 00, the first half of a surrogate pair without its second, which no
  // decoder can read.
  const auto utf16le = [](std::string_view ascii) {
    std::string text;
    for (const char c : ascii) text += std::string{c, '\0'};
    return text;
  };
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a reader that
  // opened it like a file would hang the test.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(test::run({"mkfifo", fifo}).status, 0);
  const struct {
    std::string path;
    // Empty means that nothing is created or written, which leaves none.xml missing and the
    // device, folder and FIFO alone. The case empty.xml therefore holds one blank.
    std::string content;  // written unless empty
    TemplateFileOutcome outcome;
    std::string message;
  } cases[] = {
      {dir.file("none.xml"), "", TemplateFileOutcome::unreadable, ": No such file or directory"},
      {dir.file("folder"), "", TemplateFileOutcome::unreadable, ": a folder, not a template file"},
      // A device is never read: /dev/zero would fill memory.
      {"/dev/zero", "", TemplateFileOutcome::unreadable,
       ": not a plain file (a device, a FIFO or a socket); only files are read"},
      {fifo, "", TemplateFileOutcome::unreadable,
       ": not a plain file (a device, a FIFO or a socket); only files are read"},
      {dir.file("tags.xml"), "<a>\n<b>\n</a>\n", TemplateFileOutcome::malformed,
       ":3: Opening and ending tag mismatch: b line 2 and a"},
      {dir.file("paper.xml"), "<Glabels-paper-sizes>\n</Glabels-paper-sizes>\n", TemplateFileOutcome::no_templates,
       ":1: Glabels-paper-sizes: no Template in it"},
      {dir.file("empty.xml"), " ", TemplateFileOutcome::malformed, ":1: Start tag expected, '<' not found"},
      // A byte the decoder cannot read is the message, and nothing of
      // libxml2's own goes to stderr.
      {dir.file("utf16.xml"),
       utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a b=\"") + std::string("\0\xd8\0\0", 4),
       TemplateFileOutcome::malformed, ": input conversion failed due to input error, bytes 0x00 0xD8 0x00 0x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.content.empty()) write_file(c.path, c.content);
    // libxml2 prints its errors to stderr unless told otherwise. The capture starts before the
    // read and is taken right after it, so it holds the read's output alone.
    testing::internal::CaptureStderr();
    const TemplateFileResult r = read_template_file(c.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.outcome, c.outcome);
    // The path comes first in each message, and a line number follows only where the parser had
    // one to give.
    EXPECT_EQ(r.message, c.path + c.message);
  }
}

// Hostile files: each is refused with its reason, before it costs time or
// memory (each of these took seconds to minutes, or all memory, as plain
// libxml2 reads them).
TEST(TemplateFile, HostileFilesAreRefusedWithTheirReason) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Template [\n<!ENTITY a \"" + std::string(1000, 'a') +
                       "\">\n]>\n<Template part=\"";
  for (int i = 0; i < 8000; ++i) laughs += "&a;";
  laughs += "\" size=\"A4\"/>\n";
  std::string attributes = "<Template";
  // The names a0, a1 and so on all differ, as an attribute given twice would be an XML error of
  // its own.
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += "/>";
  // The text stops at about 15 MiB, under the bound on size, so it is the number of elements,
  // nearly 4 million of 4 bytes each, that gets the file refused.
  std::string nodes = "<Glabels-templates>\n";
  while (nodes.size() < (15u << 20)) nodes += "<a/>";
  nodes += "</Glabels-templates>";
  std::string deep;
  // None of the elements is closed, but the depth limit of 256 is reached long before the missing
  // end tags could matter.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  const struct {
    const char* what;
    std::string xml;
    std::string message;
  } cases[] = {
      {"an entity repeated", laughs, ":3: the DTD declares the entity \"a\"; entities are not read"},
      {"a parameter entity", "<!DOCTYPE a [<!ENTITY % p \"x\">]><a/>",
       ":1: the DTD declares the entity \"p\"; entities are not read"},
      {"an external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/dev/zero\">]><a>&e;</a>",
       ":1: the DTD declares the entity \"e\"; entities are not read"},
      {"attribute defaults", "<!DOCTYPE a [<!ATTLIST a b CDATA \"c\">]><a/>",
       ":1: the DTD declares the attribute \"b\" of a; attribute declarations are not read"},
      {"attributes by the hundred thousand", attributes, ":1: an element with more than 100 attributes"},
      {"elements by the million", nodes, ":2: more than 200000 elements and attributes; no template holds so many"},
      {"nesting", deep, ":1: Excessive depth in document: 256 use XML_PARSE_HUGE option"},
      {"more than the bound", std::string(kLargestTemplateFile + 1, ' '),
       ": larger than 16 MiB; no template file is so large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is parsed from memory; the second argument is the name that its messages begin
    // with.
    const TemplateFileResult r = read_template_text(c.xml, "t.xml");
    EXPECT_EQ(r.outcome, TemplateFileOutcome::malformed);
    EXPECT_EQ(r.message, "t.xml" + c.message);
  }
  // The predefined entities and character references stay.
  const TemplateFileResult r = read_template_text(
      "<Template brand=\"A&amp;B\" part=\"&#x31;&lt;\" size=\"A4\"><Label-round radius=\"10\"><Layout nx=\"1\" "
      "ny=\"1\"/></Label-round></Template>",
      "t.xml");
  ASSERT_EQ(r.outcome, TemplateFileOutcome::loaded) << r.message;
  // An entry's name is its brand, a blank and its part.
  EXPECT_EQ(r.entries.at(0).name(), "A&B 1<");
}

TEST(TemplateFile, GzippedFilesAndProjectsAreRead) {
  TempDir dir;
  // A complete template without an XML declaration, so it can be a file by itself and also stand
  // inside another element.
  const std::string one =
      "<Template brand=\"Acme\" part=\"7\" size=\"A4\"><Label-rectangle width=\"1in\" "
      "height=\"1in\"><Layout nx=\"1\" ny=\"1\"/></Label-rectangle></Template>";
  write_file(dir.file("t.xml"), one);
  // In a project the template sits inside a Glabels-document, next to elements that are not
  // templates.
  write_file(dir.file("p.glabels"), "<Glabels-document xmlns=\"http://glabels.org/xmlns/3.0/\">" + one +
                                        "<Objects id=\"0\" rotate=\"False\"/></Glabels-document>");
  // gzip replaces each file by one ending in .gz, so the plain files are gone and the reads below
  // must decompress.
  ASSERT_EQ(test::run({"gzip", dir.file("t.xml"), dir.file("p.glabels")}).status, 0);
  for (const char* name : {"t.xml.gz", "p.glabels.gz"}) {
    const TemplateFileResult r = read_template_file(dir.file(name));
    ASSERT_EQ(r.outcome, TemplateFileOutcome::loaded) << r.message;
    EXPECT_EQ(r.entries.at(0).name(), "Acme 7") << name;
  }
  // Cut short, or larger than the bound once decompressed.
  const std::string whole = test::read_file(dir.file("t.xml.gz"));
  // Half of a real gzip file: its header is in order and its data ends too early.
  write_file(dir.file("cut.gz"), whole.substr(0, whole.size() / 2));
  TemplateFileResult r = read_template_file(dir.file("cut.gz"));
  EXPECT_EQ(r.outcome, TemplateFileOutcome::malformed);
  EXPECT_EQ(r.message, dir.file("cut.gz") + ": damaged gzip data (cut short)");
  // One byte over the bound, all blanks, which gzip packs into a small file. The bound must
  // therefore apply to the decompressed size, and the message says so.
  write_file(dir.file("bomb"), std::string(kLargestTemplateFile + 1, ' '));
  ASSERT_EQ(test::run({"gzip", dir.file("bomb")}).status, 0);
  r = read_template_file(dir.file("bomb.gz"));
  EXPECT_EQ(r.outcome, TemplateFileOutcome::malformed);
  EXPECT_EQ(r.message, dir.file("bomb.gz") + ": larger than 16 MiB (decompressed); no template file is so large");
}

TEST(TemplateLibrary, FoldersComeFromThePathTheUsersOwnThenTheSystems) {
  TempDir dir;
  // The path's folders come first, and the empty piece between the two colons is dropped. Then
  // comes maillist/templates under the data folder, here /x, which replaces the one under the home
  // folder, and last the system's folder.
  EXPECT_EQ(library_folders("/a:/b::/c", "/x", "/home/u", dir.path()),
            (std::vector<std::string>{"/a", "/b", "/c", "/x/maillist/templates", dir.path()}));
  // Without a data folder the user's own is .local/share under the home folder. It is listed
  // whether or not it exists, while the system's folder, which does not exist here, is left out.
  EXPECT_EQ(library_folders(nullptr, nullptr, "/home/u", dir.file("none")),
            (std::vector<std::string>{"/home/u/.local/share/maillist/templates"}));
  // Empty strings count as not given, just as null does.
  EXPECT_EQ(library_folders("", "", "/home/u", ""),
            (std::vector<std::string>{"/home/u/.local/share/maillist/templates"}));
}

// A template of `part` with `nx` labels across, for a library.
std::string product(const std::string& brand, const std::string& part, int nx) {
  // ny is 2, so a sheet holds 2 * nx labels. The tests use that count to tell which template was
  // chosen.
  return "<Template brand=\"" + brand + "\" part=\"" + part +
         "\" size=\"A4\" _description=\"Test labels\"><Label-rectangle width=\"50mm\" height=\"20mm\"><Layout nx=\"" +
         std::to_string(nx) + "\" ny=\"2\" x0=\"0\" y0=\"0\" dx=\"50mm\" dy=\"20mm\"/></Label-rectangle></Template>";
}

TEST(TemplateLibrary, NamesFindProductsFilesAndPartsAndAliasesAreFollowed) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("mine"));
  std::filesystem::create_directories(dir.file("system"));
  // Part 9 is an alias of a part that only the other folder has, so aliases can be resolved only
  // once all files are read.
  write_file(dir.file("mine/own.xml"), "<Glabels-templates>" + product("Acme", "1", 1) +
                                           "<Template brand=\"Acme\" part=\"9\" equiv=\"2\"/>" +
                                           "</Glabels-templates>");
  write_file(dir.file("system/a-templates.xml"),
             "<Glabels-templates>" + product("Acme", "1", 3) + product("Acme", "2", 2) +
                 "<Template brand=\"Acme\" part=\"3\" equiv=\"2\"/>" +
                 "<Template brand=\"Acme\" part=\"4\" equiv=\"3\"/>" +
                 "<Template brand=\"Acme\" part=\"5\" equiv=\"6\"/>" +
                 "<Template brand=\"Acme\" part=\"6\" equiv=\"5\"/>" + "</Glabels-templates>");
  // A file without templates is passed over silently, whereas broken.xml, which cannot be parsed,
  // must be listed as a problem.
  write_file(dir.file("system/paper-sizes.xml"), "<Glabels-paper-sizes/>");
  write_file(dir.file("system/broken.xml"), "<a>");
  // This one lies outside both folders, so only its path can find it.
  write_file(dir.file("single.xml"), product("Solo", "X", 2));
  const std::vector<std::string> folders = {dir.file("mine"), dir.file("system")};

  const TemplateLibrary library = TemplateLibrary::read(folders);
  // Parts 1 and 9 come from the first folder and 2 to 6 from the second. Parts 5 and 6, aliases of
  // each other, count as well, though choosing one fails.
  EXPECT_EQ(library.products().size(), 7u);  // Acme 1 once: the first folder's
  EXPECT_EQ(library.problems(), (std::vector<std::string>{dir.file("system/broken.xml") + ":1: Premature end of "
                                                                                          "data in tag a line 1"}));

  // Acme 4 leads to 3 and then to 2, which has 2 * 2 = 4 labels. The user's Acme 1 has 2 labels
  // and hides the system's with 6, which can still be had as a-templates.xml:1.
  const struct {
    std::string name;
    // `usage` is for a name that picks nothing or more than one template, `failed` for one whose
    // template or file cannot be used.
    ChoiceOutcome outcome;
    std::size_t labels;  // on a sheet, when chosen
    std::string message;
  } cases[] = {
      {"avery-5163", ChoiceOutcome::chosen, 10, ""},
      {"Avery L7163", ChoiceOutcome::chosen, 14, ""},
      {"acme 1", ChoiceOutcome::chosen, 2, ""},  // the user's folder first
      {"ACME-2", ChoiceOutcome::chosen, 4, ""},
      {"Acme 4", ChoiceOutcome::chosen, 4, ""},  // an alias of an alias
      {"Acme 9", ChoiceOutcome::chosen, 4, ""},  // an alias in another file
      {dir.file("single.xml"), ChoiceOutcome::chosen, 4, ""},
      {"a-templates.xml:1", ChoiceOutcome::chosen, 6, ""},  // a file of the library by its name
      {dir.file("system/a-templates.xml") + ":acme 3", ChoiceOutcome::chosen, 4, ""},
      {"Acme 5", ChoiceOutcome::failed, 0,
       dir.file("system/a-templates.xml") + ":1: Template: equiv \"6\": a chain of aliases that does not end"},
      {"a-templates.xml", ChoiceOutcome::usage, 0,
       "--template a-templates.xml: 6 templates in it: Acme 1, Acme 2, Acme 3, Acme 4, Acme 5, Acme 6; name one as "
       "FILE:PART, as in --template a-templates.xml:1"},
      {"a-templates.xml:7", ChoiceOutcome::usage, 0,
       "--template a-templates.xml:7: no part 7 in a-templates.xml; its parts: Acme 1, Acme 2, Acme 3, Acme 4, Acme "
       "5, Acme 6; name one as FILE:PART, as in --template a-templates.xml:1"},
      {"Zenith 2", ChoiceOutcome::usage, 0,
       "--template Zenith 2: no such template, product or file\n  built in: avery-5160, avery-5163, avery-l7160, "
       "avery-l7163\n  products of that part: Acme 2\n  7 products in the template library: maillist labels "
       "--list-templates WORD finds them"},
      {"/dev/zero", ChoiceOutcome::failed, 0,
       "/dev/zero: not a plain file (a device, a FIFO or a socket); only files are read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders are passed and not the library read above.
    const TemplateChoice choice = choose_template(c.name, folders);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_EQ(choice.message, c.message);
    // Without a choice there is no sheet to compare, only the message.
    if (c.outcome == ChoiceOutcome::chosen) {
      EXPECT_EQ(positions(choice.sheet).size(), c.labels);
    }
  }
  // With no folders the message still lists the built-in sheets, but tells how to install a
  // library where it otherwise counts the products.
  EXPECT_EQ(choose_template("Zenith 2", {}).message,
            "--template Zenith 2: no such template, product or file\n  built in: avery-5160, avery-5163, avery-l7160, "
            "avery-l7163\n  no template library is installed; apt install glabels-data adds gLabels' some 1,700 "
            "products");
}

TEST(TemplateLibrary, TheListingGivesEachProductWithItsGeometryInEightyColumns) {
  TempDir dir;
  // A long description, a long name, a grid given twice, an alias.
  write_file(dir.file("a.xml"),
             "<Glabels-templates>" + product("Acme", "1", 3) +
                 "<Template brand=\"Acme\" part=\"2\" equiv=\"1\" _description=\"Other\"/>"
                 "<Template brand=\"Acme\" part=\"Extra Long Product Name 3\" size=\"A4\" _description=\"Labels for "
                 "jars, candles, soap, coffee and tea, each one as round as can be\"><Label-rectangle width=\"50mm\" "
                 "height=\"20mm\"><Layout nx=\"2\" ny=\"2\" x0=\"0\" y0=\"0\" dx=\"50mm\" dy=\"20mm\"/><Layout "
                 "nx=\"2\" ny=\"2\" x0=\"0\" y0=\"0\" dx=\"50mm\" dy=\"20mm\"/></Label-rectangle></Template>"
                 "</Glabels-templates>");
  // The folder is read after the file is written, and the built-in sheets are listed before the
  // library's products.
  const TemplateLibrary library = TemplateLibrary::read({dir.path()});
  // An empty word lists everything. Acme 2 has its alias's geometry and its own description, and
  // the grid given twice shows once, as 2 x 2. The last line is exactly 80 characters with its
  // three dots.
  EXPECT_EQ(product_listing(library, ""),
            "TEMPLATE     PAPER   LABELS  SIZE            DESCRIPTION\n"
            "avery-5160   Letter  3 x 10  2.625 x 1 in    Address Labels\n"
            "avery-5163   Letter  2 x 5   4 x 2 in        Shipping Labels\n"
            "avery-l7160  A4      3 x 7   63.5 x 38.1 mm  Address Labels\n"
            "avery-l7163  A4      2 x 7   99.1 x 38.1 mm  Address Labels\n"
            "Acme 1       A4      3 x 2   50 x 20 mm      Test labels\n"
            "Acme 2       A4      3 x 2   50 x 20 mm      as Acme 1: Other\n"
            // Wider than its column, the name pushes the rest along; the line is cut at 80.
            "Acme Extra Long Product Name 3  A4  2 x 2  50 x 20 mm  Labels for jars, candl...\n");
  // The word is looked for in the description too, whatever its case. Widths come from the rows
  // listed, so the first column shrinks to its heading.
  EXPECT_EQ(product_listing(library, "OTHER"),
            "TEMPLATE  PAPER  LABELS  SIZE        DESCRIPTION\n"
            "Acme 2    A4     3 x 2   50 x 20 mm  as Acme 1: Other\n");
  const std::string some = product_listing(library, "l716");
  // Only the two A4 sheets match l716, so the PAPER column is a character narrower than in the
  // full list, where Letter widens it.
  EXPECT_EQ(some.rfind("TEMPLATE     PAPER  LABELS", 0), 0u) << some;
  // The newline before the name makes sure that it starts a line.
  EXPECT_NE(some.find("\navery-l7160  A4 "), std::string::npos) << some;
  // Without a match there is no heading either, so a caller can test for an empty string.
  EXPECT_EQ(product_listing(library, "nothing"), "");
}

}  // namespace
}  // namespace maillist::sheets
