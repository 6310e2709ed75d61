// maillist letters as people run it: the built binary in a fresh directory,
// its PDF read back by poppler (pdftotext -bbox, pdfinfo, pdffonts), its
// print jobs sent to a private cupsd.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/labels_run.h"
#include "sheets/readback.h"
#include "support/private_cups.h"

namespace maillist::test {
namespace {

constexpr double kInch = 72;
// Converts millimetres to PDF points: 25 mm becomes 70.87, just short of the 72 points of an inch.
constexpr double kMm = 72 / 25.4;
constexpr double kSlack = 0.5;  // points that poppler's boxes may stand off

// The address book shared by these tests; its records differ on purpose. The first has all four
// address lines, the second no Company and so only three, and the third holds code page 437 bytes
// (\x82 is é, \x81 is ü) and a phone number. The tests count on this order for their page numbers.
std::string three_records() {
  return make_record("Peach Co", "Ann Abel", "1 Peach St", "Atlanta, GA 30301") +
         make_record("", "Bob Baker", "2 Broadway", "New York, NY 10001") +
         make_record("Caf\x82 M\x81ller", "J\x81rgen M\x81ller", "Hauptstr. 5", "10115 Berlin", "030123");
}

// "Dear" occurs in none of the addresses, so the tests can use it to find where the text starts.
const char* const kShortLetter = "Dear {first_name},\n\nThank you.\n";

// An area of the page in points, measured from its top left corner; y grows downwards, so top is
// less than bottom.
struct Rect {
  double left, top, right, bottom;
};

// True only if the whole box of the word lies in the rectangle, give or take kSlack on each side.
// A word that straddles an edge counts as outside.
bool inside(const PdfWord& w, const Rect& r) {
  return w.x_min >= r.left - kSlack && w.x_max <= r.right + kSlack && w.y_min >= r.top - kSlack &&
         w.y_max <= r.bottom + kSlack;
}

// Pages count from 1, as in the callers' loops. The words keep the order they were read in, which
// the tests that look at front() or compare whole lists depend on.
std::vector<PdfWord> on_page(const std::vector<PdfWord>& words, int page) {
  std::vector<PdfWord> out;
  std::copy_if(words.begin(), words.end(), std::back_inserter(out), [&](const PdfWord& w) { return w.page == page; });
  return out;
}

// Gives the first word that equals `text` exactly, punctuation included ("Atlanta" does not find
// "Atlanta,"), or null. The pointer goes into `words`, so that vector has to outlive it.
const PdfWord* find(const std::vector<PdfWord>& words, const std::string& text) {
  const auto w = std::find_if(words.begin(), words.end(), [&](const PdfWord& x) { return x.text == text; });
  return w == words.end() ? nullptr : &*w;
}

// The words of a page in reading order, as one text.
std::string page_text(const std::vector<PdfWord>& words, int page) {
  std::string text;
  // Single spaces join the words and line breaks are lost, so expected texts need not know where a
  // line was wrapped.
  for (const PdfWord& w : on_page(words, page)) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

// One choice of options and the layout it has to give. `address` and `sender` are separate areas,
// the sender's above the other.
struct WindowCase {
  std::vector<std::string> args;
  const char* page_size;  // as pdfinfo says it
  Rect address;           // where every word of the address lies
  Rect sender;            // where every word of the return address lies
  double body_top;        // where the text starts
};

TEST(LettersEndToEnd, EachWindowHoldsItsAddressAndTheSenderStaysAboveIt) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  write_file(dir.file("l.txt"), kShortLetter);
  // The areas in inches from the top left corner; the window's top comes to 2.17 * 72 = 156.24
  // points.
  const Rect us10 = {1.0 * kInch, 2.17 * kInch, 4.25 * kInch, 3.04 * kInch};
  const Rect us10_sender = {1.0 * kInch, 0.5 * kInch, 4.25 * kInch, 2.0 * kInch};
  const Rect din_b = {25 * kMm, 62.7 * kMm, 105 * kMm, 90 * kMm};
  const Rect din_b_remark = {25 * kMm, 45 * kMm, 105 * kMm, 62.7 * kMm};
  // The din-a areas are the din-b ones moved up by 18 mm: 62.7 - 44.7, 90 - 72 and 45 - 27, as
  // also the text's start, 98.5 - 80.5.
  const Rect din_a = {25 * kMm, 44.7 * kMm, 105 * kMm, 72 * kMm};
  const Rect din_a_remark = {25 * kMm, 27 * kMm, 105 * kMm, 44.7 * kMm};
  // The last two cases cross window and paper: the page size follows --paper while the areas stay
  // those of the window, since both are measured from the top left.
  const std::vector<WindowCase> cases = {
      {{"--window", "us-10"}, "612 x 792 pts (letter)", us10, us10_sender, 4.0 * kInch},
      {{"--window", "din-b"}, "595.276 x 841.89 pts (A4)", din_b, din_b_remark, 98.5 * kMm},
      {{"--window", "din-a"}, "595.276 x 841.89 pts (A4)", din_a, din_a_remark, 80.5 * kMm},
      // The window follows the paper, and the paper the locale (C: A4).
      {{}, "595.276 x 841.89 pts (A4)", din_b, din_b_remark, 98.5 * kMm},
      {{"--paper", "letter"}, "612 x 792 pts (letter)", us10, us10_sender, 4.0 * kInch},
      {{"--window", "us-10", "--paper", "a4"}, "595.276 x 841.89 pts (A4)", us10, us10_sender, 4.0 * kInch},
      {{"--window", "din-b", "--paper", "letter"}, "612 x 792 pts (letter)", din_b, din_b_remark, 98.5 * kMm},
  };
  for (const WindowCase& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    // The doubled backslash hands the program a backslash and an "n", not a line break; the
    // program itself parts the sender's two lines there.
    std::vector<std::string> args = {"l.txt", "-o", "w.pdf", "--return-address", "Sam Sender\\n9 Home Road"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = letters(dir, args);
    // Every case writes the same w.pdf, so a failed run has to stop the test here, or the PDF of
    // the case before would be read.
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary goes to standard error; the comparison is exact, so a warning printed beside it
    // fails the test too.
    EXPECT_EQ(r.err, "w.pdf: 3 letters on 3 pages\n");
    const auto info = pdf_info(dir.file("w.pdf"));
    EXPECT_EQ(info.at("Pages"), "3");
    EXPECT_EQ(info.at("Page size"), c.page_size);
    const std::vector<PdfWord> words = pdf_words(dir.file("w.pdf"));
    const std::vector<std::vector<std::string>> addresses = {
        {"Peach", "Co", "Ann", "Abel", "1", "Peach", "St", "Atlanta,", "GA", "30301"},
        {"Bob", "Baker", "2", "Broadway", "New", "York,", "NY", "10001"},
        {"Café", "Müller", "Jürgen", "Müller", "Hauptstr.", "5", "10115", "Berlin"}};
    for (int page = 1; page <= 3; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      std::vector<PdfWord> in_window, others;
      // Splits the page's words by the window. Comparing the first group with the full address
      // then shows two things at once: no address word lies outside the window, and no word of the
      // sender or the text lies inside.
      for (const PdfWord& w : on_page(words, page)) (inside(w, c.address) ? in_window : others).push_back(w);
      std::vector<std::string> texts;
      for (const PdfWord& w : in_window) texts.push_back(w.text);
      EXPECT_EQ(texts, addresses[static_cast<std::size_t>(page - 1)]);
      // The record without a Company has three lines, from the window's top.
      std::set<int> lines;
      // Words on one line share their top, so the number of different tops, cut to whole points,
      // is the number of lines: "Bob Baker", "2 Broadway" and "New York, NY 10001" give 3.
      for (const PdfWord& w : in_window) lines.insert(static_cast<int>(w.y_min));
      EXPECT_EQ(lines.size(), page == 2 ? 3u : 4u);
      EXPECT_NEAR(in_window.front().y_min, c.address.top, 1.5);
      // On DIN paper the sender is one line, its lines parted by commas.
      for (const char* s : {"Sam", "Sender", "9", "Home", "Road"}) {
        // Looks only among the words outside the window, so a sender printed inside it is not
        // found. On us-10 the word is "Sender"; on DIN paper, where the line reads "Sam Sender, 9
        // Home Road", only the second try with the comma finds it.
        const PdfWord* w = find(others, s);
        if (w == nullptr) w = find(others, s + std::string(","));
        ASSERT_TRUE(w) << s;
        EXPECT_TRUE(inside(*w, c.sender)) << s << " at " << w->x_min << "," << w->y_min;
      }
      const PdfWord* dear = find(others, "Dear");
      ASSERT_TRUE(dear);
      EXPECT_NEAR(dear->y_min, c.body_top, 1.5);
      // The text starts at 72 points with every window, even where a DIN address starts at 70.87;
      // the slack of 0.5 is small enough to tell the two apart.
      EXPECT_NEAR(dear->x_min, 1.0 * kInch, kSlack);
    }
  }
}

TEST(LettersEndToEnd, NoWindowPutsTheBlockAtTheTopLeftAndTheTextBelowIt) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  write_file(dir.file("l.txt"), kShortLetter);
  // Without -o the PDF is named letters.pdf. --match leaves only the first record, hence the
  // single page.
  const RunResult r = letters(dir, {"l.txt", "--window", "none", "--match", "Abel"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<PdfWord> words = pdf_words(dir.file("letters.pdf"));
  EXPECT_EQ(pdf_info(dir.file("letters.pdf")).at("Pages"), "1");
  // The record has "Peach" twice, in the Company and in the street; find gives the first, which is
  // the top line of the block.
  const PdfWord* peach = find(words, "Peach");
  const PdfWord* zip = find(words, "30301");
  const PdfWord* dear = find(words, "Dear");
  ASSERT_TRUE(peach && zip && dear);
  EXPECT_NEAR(peach->x_min, kInch, kSlack);
  EXPECT_NEAR(peach->y_min, kInch, 1.5);
  // Measured from the bottom of the address's last line to the top of the text: a gap of 36
  // points.
  EXPECT_NEAR(dear->y_min - zip->y_max, 0.5 * kInch, 1.5);
}

TEST(LettersEndToEnd, FieldsAreFilledInWithTheirLettersAndBracesKept) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  // The letter is UTF-8 while MAILDAT holds code page 437 bytes, so both have to come out as the
  // same letters. Doubled braces stand for single ones: "{{Grüße}}" prints as "{Grüße}".
  write_file(dir.file("l.txt"),
             "{date}\n\nDear {first_name} {last_name} of {company},\n\n{{Grüße}} to {street}, {city_state_zip}"
             " ({phone}), {name}.\n");
  // "rgen" is the plain ASCII part of "Jürgen", which picks the third record without an umlaut on
  // the command line.
  const RunResult r = letters(dir, {"l.txt", "--match", "rgen", "--date", "4. Januar 2027", "-o", "f.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = page_text(pdf_words(dir.file("f.pdf")), 1);
  EXPECT_NE(text.find("4. Januar 2027 Dear Jürgen Müller of Café Müller, {Grüße} to Hauptstr. 5, 10115 Berlin "
                      "(030123), Jürgen Müller."),
            std::string::npos)
      << text;
  // Without --date, today in the form "January 4, 2027".
  const RunResult today = letters(dir, {"l.txt", "--match", "rgen", "-o", "t.pdf"});
  ASSERT_EQ(today.status, 0) << today.err;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char month[32];
  std::strftime(month, sizeof month, "%B", &tm);
  // The day is put in by to_string because strftime's %d would pad it to "04"; tm_year counts from
  // 1900, so 127 gives 2027.
  const std::string date = std::string(month) + " " + std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900);
  // The address before the date and "Dear" after it pin the date to its place at the head of the
  // text.
  EXPECT_NE(page_text(pdf_words(dir.file("t.pdf")), 1).find("10115 Berlin " + date + " Dear"), std::string::npos);
}

TEST(LettersEndToEnd, ALongLetterRunsOnWithinTheMarginsAndTheNextStartsAfresh) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  std::string body = "Dear {name},\n\n";
  // An empty line follows every 150th word, which makes 13 paragraphs of 150 words and a last one
  // of 50. The numbers make each word unique, so a lost, repeated or misplaced one shows.
  for (int i = 1; i <= 2000; ++i) body += "word" + std::to_string(i) + (i % 150 == 0 ? "\n\n" : " ");
  body += "\n\n  Yours,\n  Sam\n";
  write_file(dir.file("long.txt"), body);
  for (const char* window : {"us-10", "din-b"}) {
    SCOPED_TRACE(window);
    const RunResult r = letters(dir, {"long.txt", "--window", window, "-o", "long.pdf", "--size", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<PdfWord> words = pdf_words(dir.file("long.pdf"));
    const int pages = std::stoi(pdf_info(dir.file("long.pdf")).at("Pages"));
    // The three letters have the same text but for the name, so each has to take the same number
    // of pages. More than one page each is required, or nothing would run on.
    ASSERT_EQ(pages % 3, 0);
    const int each = pages / 3;
    ASSERT_GT(each, 1);
    const double width = std::string(window) == "us-10" ? 612 : 595.276;
    const double height = std::string(window) == "us-10" ? 792 : 841.89;
    for (int page = 1; page <= pages; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      const std::vector<PdfWord> here = on_page(words, page);
      ASSERT_FALSE(here.empty());
      // With 4 pages a letter, for example, page 5 gives (5 - 1) % 4 = 0, a first page, and (5 -
      // 1) / 4 = 1, the second record, "Bob".
      const bool first = (page - 1) % each == 0;
      // A letter's first page begins with its address, a further one with
      // its text, 1 in from the top.
      const std::vector<std::string> starts = {"Peach", "Bob", "Café"};
      if (first) {
        EXPECT_EQ(here.front().text, starts[static_cast<std::size_t>((page - 1) / each)]);
      } else {
        // rfind with position 0 is a test for a prefix: a further page has to open with a word of
        // the text, not with a repeated address.
        EXPECT_EQ(here.front().text.rfind("word", 0), 0u) << here.front().text;
        EXPECT_NEAR(here.front().y_min, kInch, 1.5);
      }
      for (const PdfWord& w : here) {
        // A first page may start at 25 mm because the DIN address does; further pages hold only
        // text and keep to the full inch.
        EXPECT_GE(w.x_min, (first ? 25 * kMm : kInch) - kSlack) << w.text;
        EXPECT_LE(w.x_max, width - kInch + kSlack) << w.text;
        // Half an inch has to stay free at the bottom: on letter paper no word may reach below 792
        // - 36 = 756 points.
        EXPECT_LE(w.y_max, height - 0.5 * kInch + kSlack) << w.text;
      }
    }
    // Every word once a letter, in order, none cut.
    std::string all;
    // Takes only the numbered words, over all pages, so addresses, greetings and closings drop
    // out. A word cut in two by a line or page break would leave a piece that spoils the
    // comparison.
    for (const PdfWord& w : words)
      if (w.text.rfind("word", 0) == 0) all += w.text + " ";
    std::string expected;
    for (int i = 1; i <= 2000; ++i) expected += "word" + std::to_string(i) + " ";
    EXPECT_EQ(all, expected + expected + expected);
  }
  const RunResult fonts = run({"pdffonts", dir.file("long.pdf")});
  EXPECT_NE(fonts.out.find("DejaVuSans"), std::string::npos) << fonts.out;
  // pdffonts prints yes or no for embedded, subset and Unicode map, so a "no" in any of these
  // columns fails the test.
  EXPECT_EQ(fonts.out.find(" no "), std::string::npos) << "a font not embedded:\n" << fonts.out;
}

TEST(LettersEndToEnd, FromAFileTheFontTheSizeAndStandardOutput) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  // Kept to show at the end that none of the runs below changed the data file.
  const std::string maildat = read_file(dir.file("MAILDAT"));
  write_file(dir.file("l.txt"), kShortLetter);
  // The city is quoted because it holds the delimiter itself.
  write_file(dir.file("people.csv"), "Name,Street,City\nZoe Zander,5 Elm St,\"Salem, OR 97301\"\n");
  write_file(dir.file("sender.txt"), "Sam Sender\n9 Home Road\n");
  const RunResult from = letters(dir, {"l.txt", "--from", "people.csv", "-o", "csv.pdf", "--font", "DejaVu Serif",
                                       "--size", "14", "--return-address-file", "sender.txt"});
  ASSERT_EQ(from.status, 0) << from.err;
  const std::vector<PdfWord> words = pdf_words(dir.file("csv.pdf"));
  // The sender file's two lines appear as one, joined by a comma, as the C locale's A4 paper
  // brings the DIN window with it.
  EXPECT_EQ(page_text(words, 1), "Sam Sender, 9 Home Road Zoe Zander 5 Elm St Salem, OR 97301 Dear Zoe, Thank you.");
  const PdfWord* zoe = find(words, "Zoe");
  ASSERT_TRUE(zoe);
  // 14 * 1.164 is 16.3 points; a 12 point line would be 13.97 high and miss by more than the
  // tolerance of 1.
  EXPECT_NEAR(zoe->y_max - zoe->y_min, 14 * 1.164, 1.0);  // a line of 14 pt DejaVu
  EXPECT_NE(run({"pdffonts", dir.file("csv.pdf")}).out.find("DejaVuSerif"), std::string::npos);

  // A vdir folder of vCards, and a cp1252 file parted by semicolons, read
  // as the labels read them.
  std::filesystem::create_directory(dir.file("cards"));
  // N gives the last name before the first, so "Dear Yu" shows that the first name is taken from
  // the right part.
  write_file(dir.file("cards/yu.vcf"),
             "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:yu\r\nFN:Yu Young\r\nN:Young;Yu;;;\r\n"
             "ADR:;;7 Oak Rd;Reno;NV;89501;\r\nEND:VCARD\r\n");
  // In cp1252 the ü is \xfc, not the \x81 of the data file, so the name comes out right only if
  // --encoding is followed.
  write_file(dir.file("semi.csv"), "Name;Street;City\nJ\xfcrgen M\xfcller;Hauptstr. 5;10115 Berlin\n");
  struct FromCase {
    std::vector<std::string> args;
    const char* text;
  };
  const FromCase from_cases[] = {
      {{"--from", "cards"}, "Yu Young 7 Oak Rd Reno, NV 89501 Dear Yu, Thank you."},
      {{"--from", "semi.csv", "--delimiter", ";", "--encoding", "cp1252"},
       "Jürgen Müller Hauptstr. 5 10115 Berlin Dear Jürgen, Thank you."},
  };
  for (const FromCase& c : from_cases) {
    std::vector<std::string> args = {"l.txt", "-o", "from.pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = letters(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(page_text(pdf_words(dir.file("from.pdf")), 1), c.text);
  }

  // A missing family is refused, or stands in with --font-fallback.
  const RunResult missing = letters(dir, {"l.txt", "--font", "No Such Family", "-o", "x.pdf"});
  EXPECT_EQ(missing.status, 1);
  // Only the start of the message is compared; what follows the semicolon is left open.
  EXPECT_EQ(missing.err.rfind("maillist letters: --font No Such Family: no such font family; ", 0), 0u) << missing.err;
  EXPECT_FALSE(file_exists(dir.file("x.pdf")));
  EXPECT_EQ(letters(dir, {"l.txt", "--font", "No Such Family", "--font-fallback", "-o", "x.pdf"}).status, 0);

  // -o - writes the PDF to standard output and nothing here.
  const std::set<std::string> before = names_in(dir.path());
  const RunResult out = letters(dir, {"l.txt", "--sort", "zip", "-o", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  // The PDF's signature has to be the very first bytes: anything printed ahead of it would spoil
  // the output.
  EXPECT_EQ(out.out.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(names_in(dir.path()), before);
  write_file(dir.file("stdout.pdf"), out.out);
  const std::vector<PdfWord> sorted = pdf_words(dir.file("stdout.pdf"));
  // By the City-State-Zip's last word: 10001, 30301, Berlin.
  EXPECT_EQ(page_text(sorted, 1).find("Bob"), 0u);
  EXPECT_EQ(page_text(sorted, 3).find("Café"), 0u);
  EXPECT_EQ(read_file(dir.file("MAILDAT")), maildat);
}

TEST(LettersEndToEnd, TheDataFileAndTheFromFileAreNeverWritten) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  write_file(dir.file("other"), three_records());
  write_file(dir.file("l.txt"), kShortLetter);
  write_file(dir.file("people.csv"), "Name\nZoe Zander\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The second case names one file in two ways, "other" and "./other", so comparing the names as
  // text would not catch it. The message repeats the name as it was typed.
  const Case cases[] = {
      {{"-o", "MAILDAT"}, "maillist letters: -o MAILDAT: that is the data file; the letters need a file of their own\n"},
      {{"--data", "other", "-o", "./other"},
       "maillist letters: -o ./other: that is the data file; the letters need a file of their own\n"},
      {{"--from", "people.csv", "-o", "people.csv"},
       "maillist letters: -o people.csv: that is the --from file; the letters need a file of their own\n"},
  };
  const std::set<std::string> names = names_in(dir.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"l.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = letters(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_file(dir.file("MAILDAT")), three_records());
    EXPECT_EQ(read_file(dir.file("other")), three_records());
    EXPECT_EQ(read_file(dir.file("people.csv")), "Name\nZoe Zander\n");
    // The same set of names means that a refused run neither removed a file nor left a new one
    // behind.
    EXPECT_EQ(names_in(dir.path()), names);
  }
  // --data names the file read: only the letters' own file is made.
  const RunResult other = letters(dir, {"l.txt", "--data", "other", "--match", "Bob", "-o", "bob.pdf"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "bob.pdf: 1 letter on 1 page\n");
  std::set<std::string> with = names;
  with.insert("bob.pdf");
  EXPECT_EQ(names_in(dir.path()), with);
}

TEST(LettersEndToEnd, ABadLetterIsRefusedAndNothingIsWritten) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), three_records());
  write_file(dir.file("stret.txt"), "Dear {name},\nyou live at {stret}.\n");
  write_file(dir.file("open.txt"), "Dear {name,\n");
  write_file(dir.file("lone.txt"), "Dear {name} }\n");
  // The length 10 is given because the bytes include zeros, at which a plain C string would end.
  // The literal is split after \x7f since the "E" would otherwise be read as another hex digit;
  // the same holds for \xdf and "e" below.
  write_file(dir.file("binary.txt"), std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
  write_file(dir.file("latin1.txt"), "Gr\xfc\xdf" "e\n");
  write_file(dir.file("empty.txt"), "");
  // 100 MB that cost nothing to make.
  write_file(dir.file("huge.txt"), "Dear {name},\n");
  // Extends the file to 104,857,600 bytes with a hole that reads as zeros and takes up no disk
  // blocks.
  ASSERT_EQ(truncate(dir.file("huge.txt").c_str(), 100 << 20), 0);
  struct Case {
    const char* file;
    const char* message;
  };
  // Columns count from 1 and point at the brace: "you live at " is 12 characters long, so the
  // brace of {stret} is at 2:13.
  const Case cases[] = {
      {"stret.txt", "stret.txt:2:13: unknown field \"stret\"\n"},
      {"open.txt", "open.txt:1:6: unclosed brace\n"},
      {"lone.txt", "lone.txt:1:13: lone \"}\" (\"}}\" writes a brace)\n"},
      {"binary.txt", "binary.txt: not UTF-8 text (a control character at line 1, column 1)\n"},
      {"latin1.txt", "latin1.txt: not UTF-8 text (an invalid byte at line 1, column 3)\n"},
      {"empty.txt", "empty.txt: the letter is empty\n"},
      {"none.txt", "none.txt: No such file or directory\n"},
      // Last, so that the peak memory of the runs before it is its baseline.
      {"huge.txt", "huge.txt: over 1 MiB; a letter may be 1 MiB at the most\n"},
  };
  rusage before{};
  const std::set<std::string> names = names_in(dir.path());
  for (const Case& c : cases) {
    if (std::string(c.file) == "huge.txt") {
      // For RUSAGE_CHILDREN, ru_maxrss is the peak of the largest child waited for so far, not a
      // sum, and it never falls. Read just before the last run, it can rise afterwards only
      // through that run.
      ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
    }
    const RunResult r = letters(dir, {c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(names_in(dir.path()), names) << c.file;
  }
  // The huge letter was refused from its first mebibyte: its run took no
  // more memory than the small letters' runs, not the 100 MB of the file.
  rusage after{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
  // Linux counts ru_maxrss in kB, so the run may exceed the earlier peak by less than 32 MiB.
  EXPECT_LT(after.ru_maxrss, before.ru_maxrss + 32 * 1024) << "kB at the peak, against " << before.ru_maxrss;
}

TEST(LettersEndToEnd, APrintJobAsksForThePaperUnscaled) {
  TempDir dir;
  TempDir spool;
  // The scheduler's files live in a folder of their own, so they do not mix with what the program
  // leaves in `dir`.
  PrivateCups cups(spool.path());
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("letters")) << cups.failure();
  write_file(dir.file("MAILDAT"), three_records());
  write_file(dir.file("l.txt"), kShortLetter);
  // sheets_command points TMPDIR at this folder; it has to exist for the runs, and it is checked
  // to be empty after them.
  std::filesystem::create_directory(dir.file("tmp"));
  struct Case {
    const char* window;
    const char* media;
  };
  for (const Case& c : {Case{"us-10", "na_letter_8.5x11in"}, Case{"din-b", "iso_a4_210x297mm"}}) {
    SCOPED_TRACE(c.window);
    const RunResult sent = letters(dir, {"l.txt", "--window", c.window, "--printer", "letters"},
                                   {"CUPS_SERVER=" + cups.socket()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(sent.out.rfind("letters-", 0), 0u) << sent.out;
    // Skips the 8 characters of "letters-"; stoi then stops at the first character that is no
    // digit, so "letters-12 (" gives 12.
    const int job = std::stoi(sent.out.substr(8));
    const auto doc = cups.wait_for_job(job);
    ASSERT_TRUE(doc) << "job " << job << " never reached the backend";
    // The leading space lets an option at the very start match as well; with spaces on both sides,
    // only a whole option counts, not the beginning of a longer value.
    const std::string options = " " + cups.job_options(job);
    EXPECT_NE(options.find(std::string(" media=") + c.media + " "), std::string::npos) << options;
    EXPECT_NE(options.find(" print-scaling=none "), std::string::npos) << options;
    EXPECT_EQ(pdf_info(*doc).at("Pages"), "3");
  }
  // A job sent to a printer without -o does not leave the default letters.pdf behind.
  EXPECT_FALSE(file_exists(dir.file("letters.pdf")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp"))) << "a temporary PDF is left";

  // --print goes to the default destination; with -o the PDF is kept too.
  const RunResult kept = letters(dir, {"l.txt", "--print", "-o", "kept.pdf"},
                                 {"CUPS_SERVER=" + cups.socket(), "PRINTER=letters"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  ASSERT_EQ(kept.out.rfind("letters-", 0), 0u) << kept.out;
  const auto doc = cups.wait_for_job(std::stoi(kept.out.substr(8)));
  ASSERT_TRUE(doc);
  // The printer has to receive the very bytes that were kept, not a second rendering.
  EXPECT_EQ(read_file(*doc), read_file(dir.file("kept.pdf")));
}

}  // namespace
}  // namespace maillist::test
