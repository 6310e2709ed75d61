// maillist labels on envelopes, from another program's file, and with a
// font that is not installed: the built binary in a fresh directory, its
// PDF read back by poppler, its print jobs sent to a private cupsd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/labels_run.h"
#include "sheets/readback.h"
#include "support/private_cups.h"

namespace maillist::test {
namespace {

constexpr double kInch = 72;
constexpr double kMm = 72 / 25.4;

struct Envelope {
  const char* size;
  double width;  // points, landscape
  double height;
  const char* media;
};

const std::vector<Envelope>& envelopes() {
  static const std::vector<Envelope> all = {
      {"10", 9.5 * kInch, 4.125 * kInch, "na_number-10_4.125x9.5in"},
      {"dl", 220 * kMm, 110 * kMm, "iso_dl_110x220mm"},
      {"c5", 229 * kMm, 162 * kMm, "iso_c5_162x229mm"},
      {"c6", 162 * kMm, 114 * kMm, "iso_c6_114x162mm"},
      {"monarch", 7.5 * kInch, 3.875 * kInch, "na_monarch_3.875x7.5in"},
  };
  return all;
}

std::string two_records() {
  return make_record("Peach Co", "Ann Abel", "1 Peach St", "Atlanta, GA 30301") +
         make_record("", "Bob Baker", "2 Broadway", "New York, NY 10001");
}

const PdfWord* find_word(const std::vector<PdfWord>& words, int page, const std::string& text) {
  const auto w = std::find_if(words.begin(), words.end(),
                              [&](const PdfWord& x) { return x.page == page && x.text == text; });
  return w == words.end() ? nullptr : &*w;
}

// Checks one envelope's PDF: a page of its size a record, the address block
// a tenth of the width left of the centre and a tenth of the height below
// it, the sender 0.5 in from the top and left edges at 0.8 of the size.
void expect_envelope_pages(const std::string& pdf, const Envelope& e) {
  SCOPED_TRACE(e.size);
  const auto info = pdf_info(pdf);
  EXPECT_EQ(info.at("Pages"), "2");
  char size[64];
  std::snprintf(size, sizeof size, "%g x %g pts", e.width, e.height);
  EXPECT_EQ(info.at("Page size").rfind(size, 0), 0u) << info.at("Page size") << " is not " << size;
  const std::vector<PdfWord> words = pdf_words(pdf);
  const char* first_words[] = {"Peach", "Bob"};
  for (int page = 1; page <= 2; ++page) {
    const PdfWord* address = find_word(words, page, first_words[page - 1]);
    const PdfWord* sender = find_word(words, page, "Sam");
    ASSERT_TRUE(address && sender) << "page " << page;
    EXPECT_NEAR(address->x_min, e.width / 2 - e.width / 10, 0.5);
    EXPECT_NEAR(address->y_min, e.height / 2 + e.height / 10, 1.0);
    EXPECT_NEAR(sender->x_min, 0.5 * kInch, 0.5);
    EXPECT_NEAR(sender->y_min, 0.5 * kInch, 1.0);
    EXPECT_NEAR((sender->y_max - sender->y_min) / (address->y_max - address->y_min), 0.8, 0.01);
    // The sender's second line lies under its first, the address's last
    // line (its ZIP) above the barcode strip.
    const PdfWord* road = find_word(words, page, "Road");
    ASSERT_TRUE(road);
    EXPECT_GT(road->y_min, sender->y_max - 0.5);
    const PdfWord* zip = find_word(words, page, page == 1 ? "30301" : "10001");
    ASSERT_TRUE(zip);
    EXPECT_LT(zip->y_max, e.height - 0.625 * kInch);
  }
}

TEST(EnvelopesEndToEnd, EachSizePutsTheAddressAndTheSenderWhereTheyBelong) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), two_records());
  write_file(dir.file("sender.txt"), "Sam Sender\n\n9 Home Road\nTown, ST 12345\n");
  for (const Envelope& e : envelopes()) {
    const std::string out = std::string(e.size) + ".pdf";
    // The sender given on the command line (lines parted by \n), and from a file.
    const RunResult typed = labels(dir, {"--envelope", e.size, "--return-address",
                                         "Sam Sender\\n9 Home Road\\nTown, ST 12345", "-o", "typed-" + out});
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.err, "typed-" + out + ": 2 envelopes, size " + e.size + "\n");
    expect_envelope_pages(dir.file("typed-" + out), e);
    const RunResult filed = labels(dir, {"--envelope", e.size, "--return-address-file", "sender.txt", "-o", out});
    ASSERT_EQ(filed.status, 0) << filed.err;
    expect_envelope_pages(dir.file(out), e);
  }
  EXPECT_EQ(read_file(dir.file("MAILDAT")), two_records());

  // Without -o the envelopes go to envelopes.pdf; sheets' options do not go with them.
  const RunResult plain = labels(dir, {"--envelope", "dl"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(pdf_info(dir.file("envelopes.pdf")).at("Pages"), "2");
  EXPECT_FALSE(file_exists(dir.file("labels.pdf")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--envelope", "c4"}, {"--envelope", "dl", "--template", "avery-5160"},
        {"--envelope", "dl", "--first", "2"}, {"--return-address", "Sam"},
        {"--envelope", "dl", "--return-address", "Sam", "--return-address-file", "sender.txt"}}) {
    const RunResult r = labels(dir, args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
  }
  const RunResult missing = labels(dir, {"--envelope", "dl", "--return-address-file", "nosuch.txt", "-o", "n.pdf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "maillist labels: --return-address-file nosuch.txt: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir.file("n.pdf")));
  write_file(dir.file("latin1.txt"), "Sam Sender\n\nRue de l'\xC9glise\n");
  const RunResult latin1 = labels(dir, {"--envelope", "dl", "--return-address-file", "latin1.txt", "-o", "n.pdf"});
  EXPECT_EQ(latin1.status, 1);
  EXPECT_EQ(latin1.err, "maillist labels: --return-address-file latin1.txt: line 3 is not UTF-8 text\n");
  EXPECT_FALSE(file_exists(dir.file("n.pdf")));
}

TEST(EnvelopesEndToEnd, APrintJobAsksForTheEnvelopesMediaUnscaled) {
  TempDir dir;
  TempDir spool;
  PrivateCups cups(spool.path());
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("envelopes")) << cups.failure();
  write_file(dir.file("MAILDAT"), two_records());
  std::filesystem::create_directory(dir.file("tmp"));
  for (const Envelope& e : envelopes()) {
    SCOPED_TRACE(e.size);
    const RunResult sent = labels(dir, {"--envelope", e.size, "--return-address", "Sam Sender\\n9 Home Road",
                                        "--printer", "envelopes"},
                                  {"CUPS_SERVER=" + cups.socket()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(sent.out.rfind("envelopes-", 0), 0u) << sent.out;
    const int job = std::stoi(sent.out.substr(10));
    const auto doc = cups.wait_for_job(job);
    ASSERT_TRUE(doc) << "job " << job << " never reached the backend";
    const std::string options = " " + cups.job_options(job);
    EXPECT_NE(options.find(std::string(" media=") + e.media + " "), std::string::npos) << options;
    EXPECT_NE(options.find(" print-scaling=none "), std::string::npos) << options;
    expect_envelope_pages(*doc, e);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp"))) << "a temporary PDF is left";
}

// The words of a PDF in reading order.
std::string pdf_text(const std::string& pdf) {
  std::string text;
  for (const PdfWord& w : pdf_words(pdf)) text += w.text + " ";
  return text;
}

TEST(LabelsFromAFileEndToEnd, CsvAndVcardRowsBecomeLabelsAndMaildatIsLeftAlone) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), two_records());
  const std::string maildat = read_file(dir.file("MAILDAT"));
  // A header by the usual synonyms, a phone far too long for its field, a
  // row repeated, a record already in MAILDAT, Latin-1 text.
  write_file(dir.file("people.csv"),
             "Organization,Full Name,Address,City,State,ZIP,Telephone\n"
             "Acme,Ann Abel,1 Peach St,Atlanta,GA,30301,+1 (555) 123-4567 extension 89 after hours\n"
             "Acme,Ann Abel,1 Peach St,Atlanta,GA,30301,\n"
             ",Bob Baker,2 Broadway,New York,NY,10001,\n"
             ",Ren\xE9 M\xFCller,7 Rue Haute,Paris,,75001,\n");
  const RunResult utf8 = labels(dir, {"--from", "people.csv", "-o", "csv.pdf"});
  EXPECT_EQ(utf8.status, 65);
  EXPECT_NE(utf8.err.find("people.csv: line 5: invalid UTF-8"), std::string::npos) << utf8.err;
  EXPECT_FALSE(file_exists(dir.file("csv.pdf")));
  const RunResult csv =
      labels(dir, {"--from", "people.csv", "--encoding", "latin1", "--envelope", "dl", "-o", "csv.pdf"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The import's report: where each field came from.
  EXPECT_EQ(csv.err,
            "maillist labels: people.csv: Company: Organization\n"
            "maillist labels: people.csv: Name: Full Name\n"
            "maillist labels: people.csv: Street: Address\n"
            "maillist labels: people.csv: City State Zip: City + State + ZIP\n"
            "csv.pdf: 4 envelopes, size dl\n");
  // One envelope a row, in the file's order; no phone printed.
  EXPECT_EQ(pdf_text(dir.file("csv.pdf")),
            "Acme Ann Abel 1 Peach St Atlanta, GA 30301 Acme Ann Abel 1 Peach St Atlanta, GA 30301 "
            "Bob Baker 2 Broadway New York, NY 10001 René Müller 7 Rue Haute Paris, 75001 ");
  EXPECT_EQ(pdf_info(dir.file("csv.pdf")).at("Title"), "Envelopes from people.csv");

  write_file(dir.file("people.vcf"),
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Vic Card\r\nORG:VC Ltd\r\n"
             "ADR;TYPE=WORK:;;5 Card St;Springfield;IL;62701;USA\r\nTEL:+1 555 000 111 222 333 444\r\nEND:VCARD\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zed;Zoe;;;\r\nFN:Zoe Zed\r\n"
             "ADR:;;6 Card St;Springfield;IL;62702;\r\nEND:VCARD\r\n");
  const RunResult vcf = labels(dir, {"--from", "people.vcf", "--template", "avery-5163", "-o", "vcf.pdf"});
  ASSERT_EQ(vcf.status, 0) << vcf.err;
  EXPECT_EQ(vcf.err, "vcf.pdf: 2 labels on 1 page of avery-5163\n");
  EXPECT_EQ(pdf_text(dir.file("vcf.pdf")),
            "VC Ltd Vic Card 5 Card St Springfield, IL 62701 Zoe Zed 6 Card St Springfield, IL 62702 ");

  // --match chooses among the rows as among records.
  const RunResult chosen = labels(dir, {"--from", "people.vcf", "--match", "Zoe", "-o", "zoe.pdf"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(pdf_text(dir.file("zoe.pdf")), "Zoe Zed 6 Card St Springfield, IL 62702 ");

  // The import's column choices: headers of its own, or none.
  write_file(dir.file("odd.csv"), "Firm;Person;Road;Town\nAcme;Ann Abel;1 Peach St;Atlanta GA 30301\n");
  const RunResult mapped = labels(dir, {"--from", "odd.csv", "--map", "Company=Firm", "--map", "Name=Person",
                                        "--map", "Street=Road", "--map", "City State Zip=Town", "-o", "odd.pdf"});
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  EXPECT_EQ(pdf_text(dir.file("odd.pdf")), "Acme Ann Abel 1 Peach St Atlanta GA 30301 ");
  write_file(dir.file("bare.tsv"), "Acme\tAnn Abel\t1 Peach St\tAtlanta GA 30301\t555\n");
  const RunResult bare = labels(dir, {"--from", "bare.tsv", "--no-header", "--delimiter", "tab", "-o", "bare.pdf"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(pdf_text(dir.file("bare.pdf")), "Acme Ann Abel 1 Peach St Atlanta GA 30301 ");

  // A row that does not fit: named with its line, and nothing is written
  // unless --skip-bad, which labels the rest and still exits 65.
  write_file(dir.file("bad.csv"),
             "Name,Street,City State Zip\nAnn Abel,1 Peach St,\"Atlanta, GA 30301\"\n"
             "A Name Far Too Long For Its Field,2 Broadway,\"New York, NY 10001\"\n");
  const RunResult bad = labels(dir, {"--from", "bad.csv", "-o", "bad.pdf"});
  EXPECT_EQ(bad.status, 65);
  EXPECT_EQ(bad.err,
            "maillist labels: bad.csv, line 3: Name is 33 characters long, the limit is 24\n"
            "maillist labels: nothing was written: a row was rejected (--skip-bad labels the good rows)\n");
  EXPECT_FALSE(file_exists(dir.file("bad.pdf")));
  const RunResult skipped = labels(dir, {"--from", "bad.csv", "--skip-bad", "-o", "bad.pdf"});
  EXPECT_EQ(skipped.status, 65);
  EXPECT_EQ(skipped.err,
            "maillist labels: bad.csv, line 3: Name is 33 characters long, the limit is 24\n"
            "bad.pdf: 1 label on 1 page of avery-l7160\n");
  EXPECT_EQ(pdf_text(dir.file("bad.pdf")), "Ann Abel 1 Peach St Atlanta, GA 30301 ");

  // A file the import refuses is refused here too, in the import's words.
  write_file(dir.file("binary.csv"), std::string("Name\nAnn\0Abel\n", 14));
  const RunResult binary = labels(dir, {"--from", "binary.csv", "-o", "binary.pdf"});
  EXPECT_EQ(binary.status, 65);
  EXPECT_EQ(binary.err.rfind("maillist labels: binary.csv: ", 0), 0u) << binary.err;
  EXPECT_FALSE(file_exists(dir.file("binary.pdf")));

  const RunResult absent = labels(dir, {"--from", "nosuch.csv", "-o", "absent.pdf"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "maillist labels: nosuch.csv: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir.file("absent.pdf")));

  // -o naming the --from file (or a link to it) is refused, the file left alone.
  std::filesystem::create_symlink("people.csv", dir.file("link.pdf"));
  const std::string before = read_file(dir.file("people.csv"));
  for (const char* out : {"people.csv", "link.pdf"}) {
    const RunResult onto = labels(dir, {"--from", "people.csv", "-o", out});
    EXPECT_EQ(onto.status, 1) << out;
    EXPECT_EQ(onto.err, std::string("maillist labels: -o ") + out +
                            ": that is the --from file; the labels need a file of their own\n");
  }
  EXPECT_EQ(read_file(dir.file("people.csv")), before);
  EXPECT_EQ(read_file(dir.file("MAILDAT")), maildat);

  // It never reads the data file: labels are made where there is none, and
  // --data does not go with it.
  std::filesystem::remove(dir.file("MAILDAT"));
  const RunResult without = labels(dir, {"--from", "people.vcf", "-o", "without.pdf"});
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_FALSE(file_exists(dir.file("MAILDAT")));
  EXPECT_EQ(labels(dir, {"--from", "people.vcf", "--data", "MAILDAT"}).status, 2);
}

// The characters of a UTF-8 word in the other order: a reader of the PDF
// may give a right-to-left word's characters in the order they are drawn.
std::string reversed_utf8(const std::string& word) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t n = 1;
    while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(word.substr(i, n));
    i += n;
  }
  std::string out;
  for (auto c = chars.rbegin(); c != chars.rend(); ++c) out += *c;
  return out;
}

TEST(EnvelopesEndToEnd, ARightToLeftReturnAddressReadsInItsOwnOrder) {
  if (!file_exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu fonts";
  TempDir dir;
  write_file(dir.file("MAILDAT"), two_records());
  // Each line's words from left to right as they stand on the page.
  const struct {
    std::string line;
    std::vector<std::string> left_to_right;
  } lines[] = {
      {"שלום עולם", {"עולם", "שלום"}},
      {"רחוב הרצל 5", {"5", "הרצל", "רחוב"}},
      // A line of both directions: the Arabic words, read back as their
      // presentation forms, are found by their place right of "Aviv".
      {"تل أبيب Tel Aviv", {"Tel", "Aviv"}},
      {"Sam Sender", {"Sam", "Sender"}},
  };
  std::string sender;
  for (const auto& l : lines) sender += l.line + "\\n";
  const RunResult r = labels(dir, {"--envelope", "dl", "--return-address", sender});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<PdfWord> words = pdf_words(dir.file("envelopes.pdf"));
  double row = 0;
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line);
    std::vector<const PdfWord*> found;
    for (const std::string& word : l.left_to_right) {
      const auto w = std::find_if(words.begin(), words.end(), [&](const PdfWord& x) {
        return x.page == 1 && (x.text == word || x.text == reversed_utf8(word));
      });
      ASSERT_NE(w, words.end()) << word;
      found.push_back(&*w);
    }
    for (std::size_t i = 1; i < found.size(); ++i) {
      EXPECT_NEAR(found[i]->y_min, found[0]->y_min, 0.5) << found[i]->text << " on the line";
      EXPECT_GT(found[i]->x_min, found[i - 1]->x_max) << found[i]->text << " right of " << found[i - 1]->text;
    }
    EXPECT_GT(found[0]->y_min, row);
    row = found[0]->y_min;
    std::vector<const PdfWord*> others;
    for (const PdfWord& w : words) {
      if (w.page == 1 && std::abs(w.y_min - row) < 0.5 && std::find(found.begin(), found.end(), &w) == found.end())
        others.push_back(&w);
    }
    ASSERT_EQ(others.size(), l.left_to_right[0] == "Tel" ? 2u : 0u);  // the Arabic words alone
    EXPECT_NEAR(found[0]->x_min, 0.5 * kInch, 0.5) << "every line starts at the left";
    for (const PdfWord* w : others) EXPECT_GT(w->x_min, found.back()->x_max) << w->text;
  }
}

TEST(LabelsFontEndToEnd, AFamilyThatIsNotThereIsRefusedUnlessTheFallbackIsAskedFor) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), two_records());
  // fontconfig's own answer: the family that stands in.
  const RunResult match = run({"fc-match", "-f", "%{family[0]}", "No Such Font"});
  ASSERT_EQ(match.status, 0);
  const std::string stand_in = match.out;
  ASSERT_FALSE(stand_in.empty());

  const RunResult refused = labels(dir, {"--font", "No Such Font"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "maillist labels: --font No Such Font: no such font family; " + stand_in +
                             " would stand in (--font-fallback uses it)\n");
  // Nothing written: the directory holds the data file alone.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  EXPECT_EQ(entries, 1);

  const RunResult fallback = labels(dir, {"--font", "No Such Font", "--font-fallback"});
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_EQ(fallback.err, "labels.pdf: 2 labels on 1 page of avery-l7160\n");
  // pdffonts names the embedded font as "ABCDEF+DejaVuSans".
  std::string compact = stand_in;
  std::erase(compact, ' ');
  const RunResult fonts = run({"pdffonts", dir.file("labels.pdf")});
  ASSERT_EQ(fonts.status, 0);
  EXPECT_NE(fonts.out.find("+" + compact), std::string::npos) << fonts.out;

  // A family that is there, named in any case, and a generic name, are taken.
  EXPECT_EQ(labels(dir, {"--font", "dejavu sans", "-o", "a.pdf"}).status, 0);
  EXPECT_EQ(labels(dir, {"--font", "serif", "-o", "b.pdf"}).status, 0);
}

TEST(LabelsFontEndToEnd, AFamilyIsNamedWholeWhateverWordsItHolds) {
  // Each family's last word is one a font description reads as a style.
  const struct {
    const char* family;
    const char* embedded;  // as pdffonts names it, after "ABCDEF+"
  } cases[] = {
      {"Nimbus Roman", "NimbusRoman-Regular"},
      {"Nimbus Sans Narrow", "NimbusSansNarrow-Regular"},
      {"Liberation Sans Narrow", "LiberationSansNarrow"},
  };
  int tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const RunResult listed = run({"fc-list", std::string(c.family) + ":style=Regular", "family"});
    if (listed.status != 0 || listed.out.empty()) continue;  // not installed here
    ++tried;
    TempDir dir;
    write_file(dir.file("MAILDAT"), two_records());
    const RunResult r = labels(dir, {"--font", c.family});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "labels.pdf: 2 labels on 1 page of avery-l7160\n");
    const RunResult fonts = run({"pdffonts", dir.file("labels.pdf")});
    EXPECT_NE(fonts.out.find(std::string("+") + c.embedded), std::string::npos) << fonts.out;
  }
  if (tried == 0) GTEST_SKIP() << "none of the families installed (fonts-urw-base35, fonts-liberation)";
}

TEST(LabelsFontEndToEnd, CharactersNoFontDrawsAreNamedInAWarning) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), two_records());
  // Unassigned code points, drawn by no font.
  const RunResult r =
      labels(dir, {"--envelope", "c6", "--return-address", "Sam \u05FF Sender\\n\u0378 Road \u0378"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "maillist labels: no installed font draws U+0378 \u0378, U+05FF \u05FF; they are left blank\n"
            "envelopes.pdf: 2 envelopes, size c6\n");
  EXPECT_EQ(labels(dir, {"--envelope", "c6", "--return-address", "Sam Sender"}).err,
            "envelopes.pdf: 2 envelopes, size c6\n");
}

}  // namespace
}  // namespace maillist::test
