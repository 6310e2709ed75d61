// Label printing: the whole list to "MAILDAT.LST" or to the printer "prn",
// byte for byte, and every way the label output can fail.
#include "screens/label_printing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>

#include "console/ending.h"
#include "screens/label_test_support.h"
#include "screens/main_menu.h"
#include "support/scenario.h"

namespace maillist {
namespace {

using test::expected_label;
using test::FaultyIo;
using test::make_record;
using test::Scenario;

const std::string kPlain[] = {
    make_record("Acme", "Jones", "1 Main St", "Springfield, IL 62701", "5551234"),
    make_record("", "Blank Company", "2 Oak", "Austin, TX 73301", ""),
    make_record("Long Zip", "Thirty-Three", "3 Elm", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "9999999999"),
};
const std::string kAllPlain = kPlain[0] + kPlain[1] + kPlain[2];

struct Labels : Scenario {
  explicit Labels(const std::string& data) { put_file("MAILDAT", data); }
  Labels() = default;
  // Menu choice "4" with `answer` to the redirect question; false when the keys ran out.
  bool print_all(const std::string& answer) {
    type(answer);
    prog.choice[0] = '4';
    try {
      print_all_labels(prog);
      return true;
    } catch (const InputEnded&) {
      return false;
    }
  }
};

std::string labels_of(const std::string& data, bool printer) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 128) out += expected_label(data.substr(at, 128), printer);
  return out;
}

TEST(PrintAllLabels, RecordsToTheFileOrThePrinterByteForByte) {
  // Line feeds inside a field leave as CR LF; a carriage return, an escape and
  // every other byte as stored; a trailing part-record prints 0xFF past the end.
  std::string odd = make_record("Line\nFeed Co", "Carriage\rReturn", "Esc \x1b and \x7f", "Tab\there", "123");
  const std::string data = kAllPlain + odd + "Tail";
  struct Case {
    const char* answer;
    bool to_file;
  } cases[] = {{"y\r", true}, {"Y\r", true}, {"N\r", false}, {"\r", false}, {"x\r", false}};
  for (const Case& c : cases) {
    Labels s(data);
    s.put_file("prn", "before\r\n");
    EXPECT_TRUE(s.print_all(c.answer)) << c.answer;
    if (c.to_file) {
      EXPECT_EQ(s.file("MAILDAT.LST"), labels_of(data, false)) << c.answer;
      EXPECT_EQ(s.file("prn"), "before\r\n") << c.answer;
    } else {
      EXPECT_EQ(s.file("prn"), "before\r\n" + labels_of(data, true)) << c.answer;
      EXPECT_FALSE(s.exists("MAILDAT.LST")) << c.answer;
    }
    EXPECT_FALSE(s.prog.aux_stream.is_open());
    EXPECT_FALSE(s.prog.data_file.is_open());
    EXPECT_EQ(s.keys.remaining(), 0u) << "no copy question: " << c.answer;
  }
}

TEST(PrintAllLabels, SizesAndLayoutOfPlainLabels) {
  Labels s(kAllPlain);
  EXPECT_TRUE(s.print_all("y\r"));
  std::string file = s.file("MAILDAT.LST");
  ASSERT_EQ(file.size(), 3u * 129);
  // The second label: a blank line, then a Company line of 25 blanks, the Name on the third line.
  EXPECT_EQ(file.substr(129, 2), "\r\n");
  EXPECT_EQ(file.substr(131, 27), std::string(25, ' ') + "\r\n");
  EXPECT_EQ(file.substr(158, 15), "Blank Company  ");
  // The third: only the first 32 bytes of City-State-Zip, and no Phone.
  EXPECT_NE(file.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\r\n\r\n"), std::string::npos);
  EXPECT_EQ(file.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"), std::string::npos);
  EXPECT_EQ(file.find("9999"), std::string::npos);
  EXPECT_EQ(file.find('\x1b'), std::string::npos);

  Labels t(kAllPlain);
  EXPECT_TRUE(t.print_all("n\r"));
  std::string prn = t.file("prn");
  ASSERT_EQ(prn.size(), 3u * 133);
  EXPECT_EQ(prn.substr(0, 4), "\x1b" "E\r\n");
  EXPECT_EQ(prn.substr(129, 4), "\r\n\x1b" "F");
  EXPECT_EQ(prn.substr(133, 4), "\x1b" "E\r\n");
}

TEST(PrintAllLabels, QuestionStandsBelowTheMenu) {
  Scenario s;
  s.type("4\ry");
  EXPECT_THROW(main_menu(s.prog), InputEnded);
  EXPECT_TRUE(s.shows(20, 19, "Enter the Number of Your Choice.... 4"));
  EXPECT_TRUE(s.shows(23, 19, "Redirect output to file MAILDAT.LST <Y/N>? y"));
  EXPECT_EQ(s.screen.col(), 63);
}

TEST(PrintAllLabels, EmptyOrMissingDataFileGivesNoLabels) {
  Labels empty("");
  empty.put_file("MAILDAT.LST", "old list");
  EXPECT_TRUE(empty.print_all("y\r"));
  EXPECT_TRUE(empty.exists("MAILDAT.LST"));
  EXPECT_EQ(empty.file("MAILDAT.LST"), "");

  Labels missing;
  missing.put_file("MAILDAT.LST", "old list");
  EXPECT_FALSE(missing.print_all("y\r"));
  EXPECT_TRUE(missing.shows(12, 12, "Sorry, no data file exists..."));
  Labels answered;
  answered.put_file("MAILDAT.LST", "old list");
  EXPECT_TRUE(answered.print_all("y\r\r"));
  EXPECT_EQ(answered.file("MAILDAT.LST"), "");
  EXPECT_FALSE(answered.exists("MAILDAT"));

  Labels printer;
  EXPECT_TRUE(printer.print_all("n\r\r"));
  EXPECT_EQ(printer.file("prn"), "");
}

TEST(PrintAllLabels, ADataFileThatCannotBeReadLeavesTheOldLabelsWhole) {
  // Refused to this user (the seam fails the open, as root may read any
  // file), or no file at all but a folder by that name.
  Labels refused(kAllPlain);
  refused.put_file("MAILDAT.LST", "old list");
  refused.io.fail_at(1, EACCES);
  EXPECT_TRUE(refused.print_all("y\r\r"));
  EXPECT_TRUE(refused.shows(12, 12, "Sorry, unable to read the data file..."));
  EXPECT_EQ(refused.file("MAILDAT.LST"), "old list");
  EXPECT_EQ(test::names_in(refused.dir.path()), (std::set<std::string>{"MAILDAT", "MAILDAT.LST"}));

  Labels folder;
  ASSERT_EQ(::mkdir(folder.path("MAILDAT").c_str(), 0755), 0);
  folder.put_file("MAILDAT.LST", "old list");
  EXPECT_TRUE(folder.print_all("y\r\r"));
  EXPECT_EQ(folder.file("MAILDAT.LST"), "old list");
}

TEST(PrintAllLabels, TwoPrintsToTheFileLeaveOnlyTheSecond) {
  Labels s(kAllPlain);
  EXPECT_TRUE(s.print_all("y\r"));
  s.put_file("MAILDAT", kPlain[1]);
  EXPECT_TRUE(s.print_all("Y\r"));
  EXPECT_EQ(s.file("MAILDAT.LST"), expected_label(kPlain[1], false));
}

TEST(PrintAllLabels, RecordViewPrintGoesToPrnRightAfterAPrintToTheFile) {
  Labels s(kAllPlain);
  s.type("4\ry\r");
  s.type("1\rBlank\rp\rn\rm\r");
  s.type("6\r");
  main_menu(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_EQ(s.file("MAILDAT.LST"), labels_of(kAllPlain, false));
  EXPECT_EQ(s.file("prn"), expected_label(kPlain[1], true));
}

// The number of the call to the seam named `what` (its nth occurrence) in a
// whole-list print of `data` with `answer`, found by a run without faults.
// `old_list`, when given, is a MAILDAT.LST left by an earlier print.
long call_number(const std::string& data, const std::string& answer, const std::string& what, int nth = 1,
                 const std::string& old_list = "") {
  Labels dry(data);
  if (!old_list.empty()) dry.put_file("MAILDAT.LST", old_list);
  dry.print_all(answer);
  return test::call_in_log(dry.io.log(), what, nth);
}

TEST(PrintAllLabels, OutputFailuresAreShownAndNothingIsLeftOpen) {
  // Enough records that the labels leave in more than one block.
  std::string many;
  for (int i = 0; i < 3000; ++i) many += make_record("Co " + std::to_string(i), "Name", "Street", "City");
  struct Case {
    const char* what;
    const char* answer;
    const char* call;
    int nth;
    FaultyIo::Kind kind;
    bool persistent;
    const char* message;
  } cases[] = {
      // The new list is made without a name in the current folder.
      {"list cannot be created", "y\r", "open .", 1, FaultyIo::Kind::error, false,
       "Sorry, unable to open MAILDAT.LST..."},
      {"old list cannot be replaced", "y\r", "rename", 1, FaultyIo::Kind::error, false, kLabelWriteFailure},
      {"printer cannot be opened", "n\r", "open prn", 1, FaultyIo::Kind::error, false,
       "Sorry, unable to open the printer..."},
      {"printer cannot be set blocking", "n\r", "fcntl", 2, FaultyIo::Kind::error, false,
       "Sorry, unable to open the printer..."},
      {"first block", "y\r", "write", 1, FaultyIo::Kind::error, false, kLabelWriteFailure},
      {"last block", "y\r", "write", 2, FaultyIo::Kind::error, false, kLabelWriteFailure},
      {"disk fills up", "n\r", "write", 1, FaultyIo::Kind::short_write, true, kLabelWriteFailure},
      {"close", "y\r", "close", 1, FaultyIo::Kind::error, false, kLabelWriteFailure},
  };
  for (const Case& c : cases) {
    Labels s(many);
    // The new list takes the old one's place only when it is complete.
    const std::string old_list = std::string(c.call) == "rename" ? "an old list" : "";
    if (!old_list.empty()) s.put_file("MAILDAT.LST", old_list);
    s.io.fail_at(call_number(many, c.answer, c.call, c.nth, old_list), c.what[0] == 'd' ? ENOSPC : EIO, c.kind,
                 c.persistent);
    EXPECT_FALSE(s.print_all(c.answer)) << c.what;
    EXPECT_TRUE(s.io.fault_hit()) << c.what;
    EXPECT_TRUE(s.shows(12, 12, c.message)) << c.what;
    EXPECT_TRUE(s.shows(14, 12, "Press Return to continue ")) << c.what;
    EXPECT_EQ(s.screen.col(), 37) << c.what;
    EXPECT_FALSE(s.prog.aux_stream.is_open()) << c.what;
    EXPECT_FALSE(s.prog.data_file.is_open()) << c.what;
    // No file is left behind, and an old list stays whole.
    auto names = test::names_in(s.dir.path());
    names.erase("prn");
    std::set<std::string> kept{"MAILDAT"};
    if (!old_list.empty()) kept.insert("MAILDAT.LST");
    EXPECT_EQ(names, kept) << c.what;
    if (!old_list.empty()) {
      EXPECT_EQ(s.file("MAILDAT.LST"), old_list) << c.what;
    }
  }
}

TEST(PrintAllLabels, ToAPrinterFifoWithAReader) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += make_record("Co " + std::to_string(i), "Name", "Street", "City");
  Labels s(many);
  ASSERT_EQ(::mkfifo(s.path("prn").c_str(), 0600), 0);
  // The reader end is open before the program opens the printer, as a spooler's would be.
  int reader = ::open(s.path("prn").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string received;
  std::thread spooler([&] {
    char buf[8192];
    for (;;) {
      pollfd pfd{reader, POLLIN, 0};
      if (::poll(&pfd, 1, 60000) <= 0) break;  // (a safety net; the program closes long before)
      ssize_t got = ::read(reader, buf, sizeof buf);
      if (got > 0) received.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EAGAIN) break;
    }
  });
  // Far more than a pipe holds: the writes must wait for the reader, not fail.
  EXPECT_TRUE(s.print_all("n\r"));
  spooler.join();
  ::close(reader);
  EXPECT_EQ(s.line(12), "");
  EXPECT_EQ(received.size(), 3000u * 133);
  EXPECT_EQ(received, labels_of(many, true));
}

TEST(PrintAllLabels, OutputThatIsTheDataFileItselfIsRefused) {
  // A MAILDAT.LST that links to the data file is replaced, not written through.
  Labels link(kAllPlain);
  ASSERT_EQ(::symlink("MAILDAT", link.path("MAILDAT.LST").c_str()), 0);
  EXPECT_TRUE(link.print_all("y\r"));
  EXPECT_EQ(link.file("MAILDAT"), kAllPlain);
  EXPECT_EQ(link.file("MAILDAT.LST"), labels_of(kAllPlain, false));

  // A MAILDAT that links to MAILDAT.LST: replacing that would replace the list.
  Labels list(kAllPlain);
  ASSERT_EQ(::rename(list.path("MAILDAT").c_str(), list.path("MAILDAT.LST").c_str()), 0);
  ASSERT_EQ(::symlink("MAILDAT.LST", list.path("MAILDAT").c_str()), 0);
  EXPECT_FALSE(list.print_all("y\r"));
  EXPECT_TRUE(list.shows(12, 12, "Sorry, unable to open MAILDAT.LST..."));
  EXPECT_EQ(list.file("MAILDAT.LST"), kAllPlain);

  Labels printer(kAllPlain);
  ASSERT_EQ(::link(printer.path("MAILDAT").c_str(), printer.path("prn").c_str()), 0);
  EXPECT_FALSE(printer.print_all("n\r"));
  EXPECT_TRUE(printer.shows(12, 12, "Sorry, unable to open the printer..."));
  EXPECT_EQ(printer.file("MAILDAT"), kAllPlain);
}

TEST(PrintAllLabels, DanglingPrnLinkIsNotReplacedByAFile) {
  Labels s(kAllPlain);
  ASSERT_EQ(::symlink("printer-that-is-gone", s.path("prn").c_str()), 0);
  EXPECT_FALSE(s.print_all("n\r"));
  EXPECT_TRUE(s.shows(12, 12, "Sorry, unable to open the printer..."));
  EXPECT_FALSE(s.exists("printer-that-is-gone"));
}

}  // namespace
}  // namespace maillist
