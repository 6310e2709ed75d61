// maillist labels as people run it: the built binary in a fresh directory,
// its PDF read back by poppler, its print jobs sent to a private cupsd.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/labels_run.h"
#include "sheets/readback.h"
#include "support/instance.h"
#include "support/private_cups.h"

namespace maillist::test {
namespace {

// ZIP order would be 10001, 30301, 60601, 94105, so a run that sorts when it should not, or fails
// to sort, shows in the result. Each record is 128 bytes, which lets other tests cut this string
// with substr. The two empty companies give labels with a line less. Changing any text here also
// changes the word count of 38 that several tests expect.
std::string four_records() {
  // File order and ZIP order differ: 30301, 10001, 94105, 60601.
  return make_record("Peach Co", "Ann Abel", "1 Peach St", "Atlanta, GA 30301") +
         make_record("", "Bob Baker", "2 Broadway", "New York, NY 10001") +
         make_record("Bay Inc", "Cy Cole", "3 Market St", "San Francisco, CA 94105") +
         make_record("", "Di Dunn", "4 Lake Shore Dr", "Chicago, IL 60601");
}

// The ZIP codes of an avery-l7160 sheet in label order: row by row (a row
// is 38.1 mm from 15.15 mm down), left to right.
std::vector<std::string> zips_in_label_order(const std::string& pdf) {
  // The key is page, then row, then left edge, so the plain sort of the pairs gives reading order.
  // The row is a whole number, not the word's own height, because labels side by side may hold
  // different numbers of lines and so have their ZIP codes at different heights.
  std::vector<std::pair<std::tuple<int, int, double>, std::string>> zips;
  for (const PdfWord& w : pdf_words(pdf)) {
    // A ZIP code is told from the other words by being exactly five digits. The street numbers in
    // four_records have one digit, so they drop out; a list with a five-digit street number would
    // put extra entries in the result.
    if (w.text.size() != 5 || !std::all_of(w.text.begin(), w.text.end(), ::isdigit)) continue;
    // Millimetres become points at 72 to 25.4 mm: the rows start at about 42.9 points and are 108
    // points high. A word whose top is at 160 points gives 117.1 / 108, cut to row 1. The figures
    // fit avery-l7160 alone, so a PDF made with another template would be put in the wrong rows.
    const int row = static_cast<int>((w.y_min - 15.15 * 72 / 25.4) / (38.1 * 72 / 25.4));
    zips.push_back({{w.page, row, w.x_min}, w.text});
  }
  std::sort(zips.begin(), zips.end());
  std::vector<std::string> out;
  for (const auto& z : zips) out.push_back(z.second);
  return out;
}

// With no options at all, this fixes the defaults together: the output's name, the template, the
// paper, the document's title and the file order of the records.
TEST(LabelsEndToEnd, DefaultsToLabelsPdfOnA4InTheCLocale) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), four_records());
  const RunResult r = labels(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The report belongs on standard error. Standard output stays empty, as it is kept for a PDF
  // sent there with "-o -".
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "labels.pdf: 4 labels on 1 page of avery-l7160\n");
  const auto info = pdf_info(dir.file("labels.pdf"));
  EXPECT_EQ(info.at("Pages"), "1");
  // A4 is 210 by 297 mm, and 210 * 72 / 25.4 is 595.276 points. Only the start is compared, since
  // pdfinfo may add the paper's name after the size.
  EXPECT_EQ(info.at("Page size").rfind("595.276 x 841.89 pts", 0), 0u);
  EXPECT_EQ(info.at("Title"), "Labels from MAILDAT");
  EXPECT_EQ(info.at("Creator"), "maillist 1.0.0");
  EXPECT_EQ(zips_in_label_order(dir.file("labels.pdf")),
            (std::vector<std::string>{"30301", "10001", "94105", "60601"}));
  // Making labels reads the list and must leave it byte for byte as it was.
  EXPECT_EQ(read_file(dir.file("MAILDAT")), four_records());
}

TEST(LabelsEndToEnd, ALetterLocaleDefaultsToAvery5160) {
  // localedef compiles the locale from its source text, so without the en_US source the test has
  // nothing to build and is skipped, not failed.
  if (!file_exists("/usr/share/i18n/locales/en_US")) GTEST_SKIP() << "no locale sources (Debian locales)";
  TempDir dir;
  // A locale of the test's own, found through LOCPATH: en_US has Letter paper.
  const RunResult made = run({"localedef", "-i", "en_US", "-f", "UTF-8", dir.file("en_US.UTF-8")});
  ASSERT_EQ(made.status, 0) << made.err;
  write_file(dir.file("MAILDAT"), four_records());
  // LC_ALL outranks LC_PAPER when it has a value, and an empty one counts as not set, so it is
  // emptied here to let LC_PAPER decide. LOCPATH makes the C library look in the test's folder,
  // where the locale was just compiled.
  const RunResult r = labels(dir, {}, {"LC_ALL=", "LOCPATH=" + dir.path(), "LC_PAPER=en_US.UTF-8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "labels.pdf: 4 labels on 1 page of avery-5160\n");
  // Letter is 8.5 by 11 inches, which is 612 by 792 points.
  EXPECT_EQ(pdf_info(dir.file("labels.pdf")).at("Page size").rfind("612 x 792 pts", 0), 0u);
}

// Neither the list nor the PDF has a file here: no MAILDAT is written, and the data comes in and
// the document goes out through the two pipes.
TEST(LabelsEndToEnd, RecordsFromStandardInputPdfToStandardOutput) {
  TempDir dir;
  const RunResult r =
      run({kBinary, "labels", "--data", "-", "-o", "-", "--template", "avery-5163"}, four_records(), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The report names the stream in place of a file and goes to standard error; on standard output
  // it would be mixed into the PDF's bytes.
  EXPECT_EQ(r.err, "standard output: 4 labels on 1 page of avery-5163\n");
  // The captured bytes are put in a file because the readback helpers take a path.
  write_file(dir.file("out.pdf"), r.out);
  EXPECT_EQ(pdf_info(dir.file("out.pdf")).at("Pages"), "1");
  // The records have 10, 8, 11 and 9 words. A template too small for a line, or a record lost on
  // the way in, would lower the sum.
  EXPECT_EQ(pdf_words(dir.file("out.pdf")).size(), 38u);  // every word of the four records
}

TEST(LabelsEndToEnd, SortAndMatchChooseAsTheMenuDoes) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), four_records());
  ASSERT_EQ(labels(dir, {"--sort", "zip", "-o", "zip.pdf"}).status, 0);
  // File order is 30301, 10001, 94105, 60601, so this result cannot come from a run that ignored
  // --sort.
  EXPECT_EQ(zips_in_label_order(dir.file("zip.pdf")), (std::vector<std::string>{"10001", "30301", "60601", "94105"}));
  // "Co" is found in "Peach Co" and in "Cy Cole".
  ASSERT_EQ(labels(dir, {"--match", "Co", "--sort", "name", "-o", "co.pdf"}).status, 0);
  // The names are Ann Abel and Cy Cole, so the sort puts 30301 first. The other two records have
  // no "Co" in them and get no label.
  EXPECT_EQ(zips_in_label_order(dir.file("co.pdf")), (std::vector<std::string>{"30301", "94105"}));
  EXPECT_EQ(read_file(dir.file("MAILDAT")), four_records());
}

// avery-5160 holds 30 labels, so 31 records are the fewest that need a second page.
TEST(LabelsEndToEnd, PngPagesAndTheCutLineReported) {
  TempDir dir;
  std::string list;
  // The record at index 1 is the one with the street too wide for its label. The report counts
  // from 1 and so calls it record 2; the other 30 fit and are not mentioned.
  for (int n = 0; n < 31; ++n) {
    list +=
        n == 1 ? make_record("", "Long Street", std::string(34, 'W'), "Town") : make_record("Co", "Name", "St", "Town");
  }
  write_file(dir.file("MAILDAT"), list);
  const RunResult r = labels(dir, {"--template", "avery-5160", "--format", "png"});
  EXPECT_EQ(r.status, 0);
  // A shortened line is a notice and not a failure: the status stays 0, and the notice comes
  // before the summary.
  EXPECT_EQ(r.err, "record 2: street shortened\nlabels-1.png ... labels-2.png: 31 labels on 2 pages of avery-5160\n");
  // With no --dpi given, a Letter page of 8.5 by 11 inches comes out at 300 dots an inch: 2550 by
  // 3300.
  EXPECT_EQ(png_size(dir.file("labels-1.png")), (std::pair<int, int>{2550, 3300}));
  EXPECT_EQ(png_size(dir.file("labels-2.png")), (std::pair<int, int>{2550, 3300}));
  EXPECT_FALSE(file_exists(dir.file("labels-3.png")));
}

// The runs go from two pages to five and then to one, in the same folder and with the same output
// name, so each run meets what the one before it left. The order matters: the last steps need the
// five pages and the list that names them.
TEST(LabelsEndToEnd, PagesOfTheLastRunBeyondThisOnesGoAndNoOtherFile) {
  for (const std::string format : {"png", "svg"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    std::string list;
    for (int n = 0; n < 50; ++n) list += make_record("Co", "Name " + std::to_string(n), "St", "Town");
    write_file(dir.file("MAILDAT"), list);
    // The first 128 bytes are one whole record, so a run on this file makes a single page.
    write_file(dir.file("ONE"), list.substr(0, 128));
    auto name = [&](int n) { return "sheet-" + std::to_string(n) + "." + format; };
    // A file named like a page that no run of the program wrote.
    write_file(dir.file(name(9)), "a user's own");
    // The low resolution keeps the many PNG pages small and quick to draw; the test looks at which
    // files exist, not at the picture.
    const std::vector<std::string> args = {"--format", format, "--dpi", "20", "-o", "sheet." + format};

    auto two = args;
    two.insert(two.end(), {"--template", "avery-5160"});  // 30 a sheet: 50 records on 2 pages
    RunResult r = labels(dir, two);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, name(1) + " ... " + name(2) + ": 50 labels on 2 pages of avery-5160\n");
    auto five = args;
    five.insert(five.end(), {"--template", "avery-5163"});  // 10 a sheet: 5 pages
    r = labels(dir, five);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, name(1) + " ... " + name(5) + ": 50 labels on 5 pages of avery-5163\n");
    // Kept so that the very bytes the program wrote can be put back after it has removed the page.
    const std::string fifth = read_file(dir.file(name(5)));

    // One page now: pages 2 to 5 of the last run go, and the report says so.
    auto one = args;
    one.insert(one.end(), {"--data", "ONE"});
    r = labels(dir, one);
    ASSERT_EQ(r.status, 0) << r.err;
    // The earlier run listed pages 1 to 5 and this one writes page 1 again, which leaves 2, 3, 4
    // and 5: the four the report counts.
    EXPECT_EQ(r.err, name(1) + ": 1 label on 1 page of avery-l7160\n4 pages of the last run removed, as sheet." +
                         format + ".pages listed\n");
    // Page 9 has a name of the right pattern but was never listed, so it stays. The list itself
    // stays too, for the next run.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"MAILDAT", "ONE", "sheet." + format + ".pages", name(1), name(9)}));
    EXPECT_EQ(read_file(dir.file(name(9))), "a user's own");

    // A page the user put back where a listed one was is not the list's to take.
    write_file(dir.file(name(5)), fifth);
    r = labels(dir, one);
    // The run before this one left a list with page 1 alone, so page 5 is now a stranger, even
    // with the program's own bytes in it. The report has no line about removed pages.
    EXPECT_EQ(r.err, name(1) + ": 1 label on 1 page of avery-l7160\n");
    EXPECT_TRUE(file_exists(dir.file(name(5))));
  }
}

// The name decides the format where --format is not given. For PNG and SVG the name is a pattern
// from which the page files' names are made, while a PDF is written under the name itself.
TEST(LabelsEndToEnd, TheOutputsNameChoosesTheFormat) {
  const struct {
    std::vector<std::string> args;
    const char* page;  // the first page's file
    const char* starts;
    const char* list;  // the list of the pages beside them
  } cases[] = {
      {{"-o", "sheet.png"}, "sheet-1.png", "\x89PNG", "sheet.png.pages"},
      {{"-o", "sheet.svg"}, "sheet-1.svg", "<?xml", "sheet.svg.pages"},
      {{"-o", "SHEET.PNG"}, "SHEET-1.PNG", "\x89PNG", "SHEET.PNG.pages"},  // whatever the case of its letters
      {{"-o", "Sheet.Svg"}, "Sheet-1.Svg", "<?xml", "Sheet.Svg.pages"},
      {{"-o", "sheet.pdf"}, "sheet.pdf", "%PDF-", ""},
      // The format asked for wins over the name's ending, and gives the pages its own.
      {{"-o", "sheet.svg", "--format", "png"}, "sheet-1.png", "\x89PNG", "sheet.png.pages"},
      {{"-o", "sheet.PNG", "--format", "svg"}, "sheet-1.svg", "<?xml", "sheet.svg.pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    TempDir dir;
    write_file(dir.file("MAILDAT"), four_records());
    const RunResult r = labels(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(file_exists(dir.file(c.page))) << r.err;
    EXPECT_EQ(read_file(dir.file(c.page)).rfind(c.starts, 0), 0u);
    // The arguments start with "-o", so the second is the name asked for. For the PDF it is the
    // page's own file and must exist; for the others nothing may be left under the unnumbered
    // name.
    if (c.args[1] != c.page) {
      EXPECT_FALSE(file_exists(dir.file(c.args[1]))) << "one file a page, none more";
    }
    // Every page file has the first one's ending.
    const std::string page = c.page;
    // Taken from the last dot with its case kept, so for "SHEET-1.PNG" each page must end in
    // ".PNG" and not ".png".
    const std::string ending = page.substr(page.rfind('.'));
    for (const std::string& name : names_in(dir.path())) {
      // The PDF case has an empty list name, which equals no file's name, so a stray ".pages" file
      // beside a PDF would fail the check below.
      if (name == "MAILDAT" || name == c.list) continue;
      EXPECT_EQ(name.substr(name.rfind('.')), ending) << name;
    }
  }
}

// In this table status 2 goes with options that cannot be used as given, and status 1 with files
// that cannot be read or written. An empty MAILDAT is neither: it says "no records" and ends with
// 0.
TEST(LabelsEndToEnd, BadInputGetsItsMessageAndStatus) {
  // The Label-rectangle that lacks its height opens on the second line of this text, which is the
  // line number the message must carry. Moving the line breaks changes the expected message.
  const std::string bad_template =
      "<Template brand=\"X\" part=\"1\" size=\"A4\">\n<Label-rectangle "
      "width=\"1in\">\n</Label-rectangle>\n</Template>\n";
  const struct {
    const char* what;
    std::string maildat;  // "-" for none
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error
  } cases[] = {
      {"no MAILDAT", "-", {}, 1, "maillist labels: MAILDAT: no such file\n"},
      {"an empty MAILDAT", "", {}, 0, "no records\n"},
      {"a data file that is no plain file", "x", {"--data", "/dev/null"}, 1, "maillist labels: /dev/null is a device\n"},
      {"a size below the least", "x", {"--size", "5"}, 2, "maillist: --size: Value 5 not in range 6 to 72\n"},
      {"a size above the most", "x", {"--size", "72.5"}, 2, "maillist: --size: Value 72.5 not in range 6 to 72\n"},
      {"an unknown template",
       "x",
       {"--template", "avery-1"},
       2,
       "maillist labels: --template avery-1: no such template, product or file\n  built in: avery-5160, "},
      {"--first past the sheet",
       "x",
       {"--template", "avery-5160", "--first", "31"},
       2,
       "maillist labels: --first 31: avery-5160 has 30 labels a sheet, so 1 to 30\n"},
      {"--first 0", "x", {"--first", "0"}, 2, "maillist labels: --first 0: avery-l7160 has 21 labels a sheet"},
      {"a malformed template file",
       "x",
       {"--template", "bad.xml"},
       1,
       "maillist labels: bad.xml:2: Label-rectangle: height is missing\n"},
      {"an unwritable output",
       "x",
       {"-o", "no/such/dir.pdf"},
       1,
       "maillist labels: no/such/dir.pdf: No such file or directory\n"},
      {"PNG to the printer", "x", {"--format", "png", "--print"}, 2, "maillist labels: --print sends a PDF"},
      {"standard output to the printer", "x", {"-o", "-", "--print"}, 2, "maillist labels: -o -: a PDF sent"},
      {"an unknown option", "x", {"--sheets"}, 2, "maillist: "},
      {"the data file as the output",
       "x",
       {"-o", "MAILDAT"},
       1,
       "maillist labels: -o MAILDAT: that is the data file; the labels need a file of their own\n"},
      {"an output that fills up",
       "x",
       {"-o", "full.pdf"},
       1,
       "maillist labels: full.pdf: No space left on device\n"},
      {"the data file by another name", "x", {"-o", "./MAILDAT"}, 1, "maillist labels: -o ./MAILDAT: that is the data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // "x" stands for the four records and "-" for no file; other text is written as it is, which
    // the empty MAILDAT uses.
    if (c.maildat != "-") write_file(dir.file("MAILDAT"), c.maildat == "x" ? four_records() : c.maildat);
    // The bad template and the link are made in each case, also where the arguments do not name
    // them, so that every run starts from the same folder.
    write_file(dir.file("bad.xml"), bad_template);
    std::filesystem::create_symlink("/dev/full", dir.file("full.pdf"));  // a device the user keeps a link to
    const RunResult r = labels(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    // Just the start is compared, since some messages go on with text this table does not give,
    // such as the rest of the built-in templates.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_FALSE(file_exists(dir.file("labels.pdf")));
    if (c.maildat == "x") {
      // This matters most for the two cases that name the data file as the output: the refusal
      // must come before the file is opened for writing.
      EXPECT_EQ(read_file(dir.file("MAILDAT")), four_records()) << "MAILDAT was changed";
    }
    // Writing to /dev/full fails with "No space left on device". Cleaning up after that failure
    // must not delete the output's name, as it is the user's link and not a file the run made.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("full.pdf"))) << "the link was removed";
  }
}

// A record counts as blank when it holds nothing but spaces, zero bytes and 0xFF bytes, in any
// mixture. Such records take no label and no envelope, and the report gives their number.
TEST(LabelsEndToEnd, BlankRecordsAreLeftOutAndCounted) {
  const std::string spaces(128, ' ');
  const std::string zeros(128, '\0');
  const std::string ff(128, '\xFF');
  std::string mixed = spaces;
  // One zero byte and one 0xFF among spaces make a record that a test for 128 equal bytes would
  // take for a real one.
  mixed[30] = '\0';
  mixed[100] = '\xFF';
  // The blanks stand first, side by side in the middle, and last, with two real records of 128
  // bytes each in the gaps, so leaving them out is tried at both ends of the list.
  const std::string list = spaces + four_records().substr(0, 256) + zeros + ff + four_records().substr(256) + mixed;
  const struct {
    std::vector<std::string> args;
    const char* report;
  } cases[] = {
      {{}, "4 blank records left out\nlabels.pdf: 4 labels on 1 page of avery-l7160\n"},
      {{"--sort", "zip"}, "4 blank records left out\nlabels.pdf: 4 labels on 1 page of avery-l7160\n"},
      {{"--copies", "2"}, "4 blank records left out\nlabels.pdf: 8 labels on 1 page of avery-l7160\n"},
      {{"--envelope", "dl", "-o", "labels.pdf"}, "4 blank records left out\nlabels.pdf: 4 envelopes, size dl\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    TempDir dir;
    write_file(dir.file("MAILDAT"), list);
    const RunResult r = labels(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.report);
    // Two copies double the 38 words to 76 and the labels to 8, but the blank records are still
    // reported as 4: they are counted as records, not as labels.
    EXPECT_EQ(pdf_words(dir.file("labels.pdf")).size(), (c.args.empty() || c.args[0] != "--copies" ? 38u : 76u));
    // Each envelope is a page of its own, so four records give four pages, where the labels share
    // one sheet.
    const std::string pages = c.args.empty() || c.args[0] != "--envelope" ? "1" : "4";
    EXPECT_EQ(pdf_info(dir.file("labels.pdf")).at("Pages"), pages);
  }
}

// Leaving out blank records could leave an empty document. The run must find that out before it
// writes anything, whether the output is a PDF, PNG pages, envelopes or standard output.
TEST(LabelsEndToEnd, NothingButBlankRecordsIsAnErrorAndWritesNothing) {
  std::string list;
  // The three kinds of blank take turns: 167 records of spaces, 167 of zero bytes and 166 of 0xFF.
  for (int n = 0; n < 500; ++n) list += std::string(128, n % 3 == 0 ? ' ' : n % 3 == 1 ? '\0' : '\xFF');
  const struct {
    std::string maildat;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {list, {}, "maillist labels: nothing was written: all 500 records are blank\n"},
      {list, {"--sort", "name"}, "maillist labels: nothing was written: all 500 records are blank\n"},
      {list, {"-o", "-"}, "maillist labels: nothing was written: all 500 records are blank\n"},
      {list, {"--format", "png"}, "maillist labels: nothing was written: all 500 records are blank\n"},
      {list, {"--envelope", "10", "--return-address", "Me\\nHere"},
       "maillist labels: nothing was written: all 500 records are blank\n"},
      {std::string(128, '\0'), {"--envelope", "c5"}, "maillist labels: nothing was written: the one record is blank\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    TempDir dir;
    write_file(dir.file("MAILDAT"), c.maildat);
    const RunResult r = labels(dir, c.args);
    EXPECT_EQ(r.status, 1);
    // The whole text is compared, so the usual line that counts the records left out must not come
    // before the error.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // MAILDAT alone remains: no empty output, no numbered page and no list of pages.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"MAILDAT"});
    EXPECT_EQ(read_file(dir.file("MAILDAT")), c.maildat);
  }
}

TEST(LabelsEndToEnd, PrintsThroughAPrivateCupsd) {
  TempDir dir;
  TempDir spool;  // a directory of its own: the scheduler opens it to its lp user
  // Declared after its spool folder, so it is destroyed first, while the folder is still there.
  PrivateCups cups(spool.path());
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("sheets")) << cups.failure();
  write_file(dir.file("MAILDAT"), four_records());
  // Made before the run because is_empty, used on it below, throws for a folder that does not
  // exist.
  std::filesystem::create_directory(dir.file("tmp"));
  const std::vector<std::string> env = {"CUPS_SERVER=" + cups.socket()};

  // Twelve labels of four records on sheets of ten: two pages, one job.
  const RunResult sent = labels(dir, {"--printer", "sheets", "--template", "avery-5163", "--copies", "3"}, env);
  ASSERT_EQ(sent.status, 0) << sent.err;
  // The line has the form "sheets-12". The prefix is seven characters long, so substr(7) starts at
  // the number, and stoi stops at the line's end.
  EXPECT_EQ(sent.out.rfind("sheets-", 0), 0u) << sent.out;
  EXPECT_EQ(sent.err, "");
  const int job = std::stoi(sent.out.substr(7));
  const auto doc = cups.wait_for_job(job);
  ASSERT_TRUE(doc) << "job " << job << " never reached the backend";
  EXPECT_EQ(pdf_info(*doc).at("Pages"), "2");
  // The space put in front lets the searches below ask for whole option names, even when the one
  // they want comes first.
  const std::string options = " " + cups.job_options(job);
  // The paper follows the template: avery-5163 is a Letter sheet. Scaling must be off, or a
  // printer that shrinks the page to its margins would move the text off the labels.
  EXPECT_NE(options.find(" media=na_letter_8.5x11in "), std::string::npos) << options;
  EXPECT_NE(options.find(" print-scaling=none "), std::string::npos) << options;
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp"))) << "the temporary PDF is left";
  EXPECT_FALSE(file_exists(dir.file("labels.pdf")));

  // --print alone takes the scheduler's default destination.
  ASSERT_EQ(run({"env", "CUPS_SERVER=" + cups.socket(), "lpadmin", "-d", "sheets"}).status, 0);
  const RunResult to_default = labels(dir, {"--print"}, env);
  EXPECT_EQ(to_default.status, 0) << to_default.err;
  // The scheduler is the test's own and nobody else prints to it, so the next job has the next
  // number.
  EXPECT_EQ(to_default.out, "sheets-" + std::to_string(job + 1) + "\n");
  ASSERT_TRUE(cups.wait_for_job(job + 1));
  // With no template named the sheet is avery-l7160, so the job now asks for A4.
  EXPECT_NE(cups.job_options(job + 1).find("media=iso_a4_210x297mm "), std::string::npos);

  // An unknown printer: CUPS's words, status 1, and the PDF asked for is kept.
  const RunResult unknown = labels(dir, {"--printer", "nosuch", "-o", "kept.pdf"}, env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  // The summary comes before the error: the PDF was finished by the time the scheduler refused the
  // printer, which is why it can be kept.
  EXPECT_EQ(
      unknown.err,
      "kept.pdf: 4 labels on 1 page of avery-l7160\nmaillist labels: nosuch: The printer or class does not exist.\n");
  EXPECT_EQ(pdf_info(dir.file("kept.pdf")).at("Pages"), "1");
}

// The folder has no MAILDAT, so the listing must work without a data file.
TEST(LabelsEndToEnd, ListPrintersNamesTheQueuesWithTheDefaultMarked) {
  TempDir dir;
  TempDir spool;
  PrivateCups cups(spool.path());
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  const std::vector<std::string> env = {"CUPS_SERVER=" + cups.socket()};

  // A scheduler with no queues is a valid answer: status 0, with the remark on standard error so
  // that a script reading the names gets none.
  const RunResult none = labels(dir, {"--list-printers"}, env);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "maillist labels: the CUPS scheduler has no printers\n");

  // The queues are added in reverse order of their names, so the expected output shows the listing
  // goes by name and not by age. The default is the second one, so its mark does not depend on
  // being first.
  ASSERT_TRUE(cups.add_raw_queue("beta")) << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("alpha")) << cups.failure();
  ASSERT_EQ(run({"env", "CUPS_SERVER=" + cups.socket(), "lpadmin", "-d", "beta"}).status, 0);
  const RunResult two = labels(dir, {"--list-printers"}, env);
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "alpha\nbeta (default)\n");
  EXPECT_EQ(two.err, "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

TEST(LabelsEndToEnd, ListPrintersWithNoSchedulerSaysSoAndFails) {
  TempDir dir;
  // A path in the fresh folder where no socket was made. CUPS takes a server name that starts with
  // a slash as a local socket, so the test cannot reach a scheduler the machine may be running.
  const std::string socket = dir.file("no-cupsd");
  const RunResult r = labels(dir, {"--list-printers"}, {"CUPS_SERVER=" + socket});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The comparison stops at the opening bracket, as the reason inside it is not fixed by this
  // test.
  EXPECT_EQ(r.err.rfind("maillist labels: no CUPS scheduler answers at " + socket + " (", 0), 0u) << r.err;
  // With --list-templates it is a usage error.
  EXPECT_EQ(labels(dir, {"--list-printers", "--list-templates"}).status, 2);
}

TEST(LabelsEndToEnd, AKillWhileItPrintsLeavesNothingInTmpdir) {
  TempDir dir;
  TempDir spool;
  PrivateCups cups(spool.path());
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("sheets")) << cups.failure();
  std::string list;
  // At 21 labels a sheet, 20000 records fill 953 pages, which gives the test time to see the job
  // while it is still going on.
  for (int i = 0; i < 20000; ++i) list += make_record("Co " + std::to_string(i), "Name", "1 Main St", "Salem, OR 97301");
  write_file(dir.file("MAILDAT"), list);
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  // Killed once the job is under way: once the scheduler holds it, or
  // anything at all shows in TMPDIR.
  Instance i("/usr/bin/env", dir.path(),
             {"CUPS_SERVER=" + cups.socket(), "TMPDIR=" + tmp, kBinary, "labels", "--printer", "sheets"});
  const bool under_way = eventually([&] {
    // An unnamed temporary file does not show in the folder's listing, so the process's open files
    // are looked at as well. The lpstat check covers a job that has already reached the scheduler.
    return !names_in(tmp).empty() || holds_unnamed_file_in(i.pid(), tmp) ||
           !run({"env", "CUPS_SERVER=" + cups.socket(), "lpstat", "-o", "sheets"}).out.empty();
  });
  // SIGKILL cannot be caught, so no cleanup code gets to run. env replaces itself with the program
  // and keeps its process number, so the signal hits the program itself and not a parent.
  i.signal(SIGKILL);
  (void)i.wait();
  // Without this check, a kill that came before any work would leave an empty folder too, and the
  // test would pass without showing anything.
  EXPECT_TRUE(under_way) << "the job never began";
  EXPECT_EQ(names_in(tmp), std::set<std::string>{}) << "the kill left a file in TMPDIR";
}

}  // namespace
}  // namespace maillist::test
