// Templates: the numbering of positions, the default for the locale's
// paper, and template files in the gLabels format, good and bad.
#include "sheets/template.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace maillist::sheets {
namespace {

using test::TempDir;
using test::write_file;

TEST(SheetTemplate, PositionsRunRowByRowFromTheTopLeft) {
  const SheetTemplate t = *find_builtin("avery-5160");
  const std::vector<Position> p = positions(t);
  ASSERT_EQ(p.size(), 30u);
  EXPECT_DOUBLE_EQ(p[0].x, 13.5);  // 0.1875 in
  EXPECT_DOUBLE_EQ(p[0].y, 36);    // 0.5 in
  EXPECT_DOUBLE_EQ(p[1].x, 13.5 + 198);
  EXPECT_DOUBLE_EQ(p[1].y, 36);
  EXPECT_DOUBLE_EQ(p[3].x, 13.5);  // position 4 opens the second row
  EXPECT_DOUBLE_EQ(p[3].y, 36 + 72);
  EXPECT_DOUBLE_EQ(p[29].y, 36 + 9 * 72);
}

TEST(SheetTemplate, TheLocalePaperChoosesTheDefault) {
  EXPECT_EQ(default_template_for_paper_height_mm(279).name, "avery-5160");   // Letter
  EXPECT_EQ(default_template_for_paper_height_mm(297).name, "avery-l7160");  // A4
  EXPECT_EQ(default_template_for_paper_height_mm(0).name, "avery-l7160");
}

TEST(SheetTemplate, ListingGivesEachBuiltinWithItsGeometry) {
  EXPECT_EQ(describe(*find_builtin("avery-5160")),
            "avery-5160: Letter 8.5 x 11 in, 3 x 10 labels of 2.625 x 1 in, top 0.5 in, left 0.1875 in, "
            "pitch 2.75 x 1 in");
  EXPECT_EQ(describe(*find_builtin("avery-l7163")),
            "avery-l7163: A4 210 x 297 mm, 2 x 7 labels of 99.1 x 38.1 mm, top 15.15 mm, left 4.65 mm, "
            "pitch 101.6 x 38.1 mm");
  EXPECT_FALSE(find_builtin("avery-9999"));
}

TEST(TemplateFile, ReadsTheFirstTemplateInItsUnits) {
  TempDir dir;
  write_file(dir.file("t.xml"), R"(<?xml version="1.0"?>
<Glabels-templates>
  <Template brand="Acme" part="42" size="Other" width="100mm" height="5in" description="test">
    <Meta category="label"/>
    <Label-rectangle id="0" width="1in" height="36pt" round="2mm">
      <Markup-margin size="3pt"/>
      <Layout nx="2" ny="3" x0="10" y0="0.5in" dx="80pt" dy="40pt"/>
      <Layout nx="1" ny="1" x0="10" y0="200pt" dx="0" dy="0"/>
    </Label-rectangle>
  </Template>
  <Template brand="Acme" part="43" size="A4"/>
</Glabels-templates>
)");
  const TemplateFileResult r = load_template_file(dir.file("t.xml"));
  ASSERT_EQ(r.outcome, TemplateFileOutcome::loaded) << r.message;
  const SheetTemplate& t = r.sheet;
  EXPECT_EQ(t.name, "Acme 42");
  EXPECT_NEAR(t.paper_width, 283.465, 0.001);
  EXPECT_DOUBLE_EQ(t.paper_height, 360);
  EXPECT_DOUBLE_EQ(t.label_width, 72);
  EXPECT_DOUBLE_EQ(t.label_height, 36);
  EXPECT_NEAR(t.round, 5.669, 0.001);
  EXPECT_DOUBLE_EQ(t.margin, 3);
  const std::vector<Position> p = positions(t);
  ASSERT_EQ(p.size(), 7u);
  EXPECT_DOUBLE_EQ(p[1].x, 90);
  EXPECT_DOUBLE_EQ(p[2].y, 76);
  EXPECT_DOUBLE_EQ(p[6].y, 200);
}

TEST(TemplateFile, AMalformedFileNamesTheElementAndItsLine) {
  const std::string head = "<?xml version=\"1.0\"?>\n<Glabels-templates>\n";          // lines 1-2
  const std::string tmpl = "<Template brand=\"A\" part=\"1\" size=\"US-Letter\">\n";  // line 3
  const std::string rect = "<Label-rectangle width=\"2in\" height=\"1in\">\n";        // line 4
  const std::string tail = "</Label-rectangle>\n</Template>\n</Glabels-templates>\n";
  const struct {
    std::string xml;
    std::string message;
  } cases[] = {
      {head + tmpl + rect + "<Layout nx=\"3\" x0=\"0\" y0=\"0\" dx=\"2in\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: ny is missing"},
      {head + tmpl + rect + "<Layout nx=\"3\" ny=\"2\" x0=\"0\" y0=\"0\" dx=\"2furlong\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: dx \"2furlong\" has an unknown unit (pt, in, mm, cm or pc)"},
      {head + tmpl + rect + "<Layout nx=\"5\" ny=\"1\" x0=\"0\" y0=\"0\" dx=\"2in\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: the labels run off the paper"},
      {head + tmpl + rect + "<Layout nx=\"2\" ny=\"1\" x0=\"0\" y0=\"0\" dx=\"1in\" dy=\"1in\"/>\n" + tail,
       ":5: Layout: the labels overlap (dx, dy smaller than the label)"},
      {head + tmpl + "<Label-rectangle width=\"2in\">\n" + tail, ":4: Label-rectangle: height is missing"},
      {head + tmpl + "<Label-round radius=\"1in\"/>\n</Template>\n</Glabels-templates>\n",
       ":4: Label-round: only rectangular labels are supported"},
      {head + "<Template brand=\"A\" part=\"1\" size=\"Napkin\">\n</Template>\n</Glabels-templates>\n",
       ":3: Template: size \"Napkin\" needs width and height"},
      {head + tmpl + rect + tail, ":4: Label-rectangle: Layout is missing"},
      {head + "</Glabels-templates>\n", ":2: Glabels-templates: no Template in it"},
      {head + tmpl + rect + "<Layout nx=\"1\" ny=\"1\">\n" + tail,
       ":6: Opening and ending tag mismatch: Layout line 5 and Label-rectangle"},
  };
  TempDir dir;
  const std::string path = dir.file("bad.xml");
  for (const auto& c : cases) {
    write_file(path, c.xml);
    const TemplateFileResult r = load_template_file(path);
    EXPECT_EQ(r.outcome, TemplateFileOutcome::malformed) << c.xml;
    EXPECT_EQ(r.message.rfind(path + c.message, 0), 0u) << r.message;
  }
}

TEST(TemplateFile, AMissingFileIsUnreadable) {
  TempDir dir;
  const TemplateFileResult r = load_template_file(dir.file("none.xml"));
  EXPECT_EQ(r.outcome, TemplateFileOutcome::unreadable);
  EXPECT_EQ(r.message, dir.file("none.xml") + ": No such file or directory");
}

}  // namespace
}  // namespace maillist::sheets
