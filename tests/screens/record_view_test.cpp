// Menu choice "1": the search, the record view and its actions, driven by
// scripted keys; the screen is read at its rows and columns and the files
// byte for byte.
#include "screens/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "console/ending.h"
#include "screens/label_test_support.h"
#include "screens/main_menu.h"
#include "core/search/name_index.h"
#include "support/scenario.h"

namespace maillist {
namespace {

using test::expected_label;
using test::FaultyIo;
using test::make_record;
using test::Scenario;

const std::string kR1 =
    make_record("Acme Corporation Limited", "Jones", "1 Main St", "Springfield, IL 62701", "5551234");
const std::string kR2 = make_record("Baker & Sons", "Mary Smith", "22 Oak Avenue", "Portland, OR 97201", "5559876");
const std::string kR3 = make_record("Carter Ltd", "Smith Carter", "3 Elm Rd", "Austin, TX 73301", "5550000");
const std::string kFile = kR1 + kR2 + kR3;
const char* const kActionPrompt = "You may (E)dit, (R)eplace, (P)rint, (C)ontinue, or (M)enu ";

struct View : Scenario {
  explicit View(const std::string& data = kFile) { put_file("MAILDAT", data); }
  // Runs the search with `k` typed; false when the keys ran out before it returned.
  bool search(const std::string& k) {
    type(k);
    try {
      search_for_record(prog);
      return true;
    } catch (const InputEnded&) {
      return false;
    }
  }
  // Whether the band shows the action prompt, awaiting an answer.
  bool at_action_prompt() const { return shows(16, 4, kActionPrompt) && screen.row() == 16 && screen.col() == 62; }
};

// The number of the call to the seam named `what` (its nth occurrence) when
// `keys` run through the search on `data`, found by a run without faults.
long call_number(const std::string& data, const std::string& keys, const std::string& what, int nth = 1) {
  View dry(data);
  dry.search(keys);
  return test::call_in_log(dry.io.log(), what, nth);
}

TEST(RecordView, ScreenOfTheRecordFound) {
  View s;
  EXPECT_FALSE(s.search("Mary\r"));
  EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 2 "));
  // Each value stands one column past the blank that ends its label.
  EXPECT_TRUE(s.shows(4, 8, "Company:  Baker & Sons             "));
  EXPECT_TRUE(s.shows(6, 8, "Name:  Mary Smith"));
  EXPECT_TRUE(s.shows(8, 8, "Street:  22 Oak Avenue"));
  EXPECT_TRUE(s.shows(10, 8, "City, State, Zip:  Portland, OR 97201"));
  EXPECT_TRUE(s.shows(12, 8, "Phone:  5559876"));
  EXPECT_TRUE(s.at_action_prompt());
  test::expect_golden_screen(s.screen, "record_view");
}

TEST(RecordView, ValuesAreShownByteForByte) {
  // A zero byte shows as a blank; 0xFF past the end of a part-record as its glyph.
  std::string odd = make_record("A", "B");
  odd[1] = '\0';
  View s(odd + std::string(60, 'x'));
  EXPECT_FALSE(s.search("xx\r"));
  EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 2"));
  EXPECT_EQ(s.at(8, 17, 35), std::string(10, 'x') + std::string(25, '\xff'));
  View t(odd);
  EXPECT_FALSE(t.search("B\r"));
  EXPECT_EQ(t.at(4, 18, 3), "A  ");
}

TEST(RecordView, RecordAtOffset1280IsNumberEleven) {
  std::string data;
  for (int i = 0; i < 12; ++i) data += make_record("Firm " + std::to_string(i), "Person " + std::to_string(i));
  View s(data);
  EXPECT_FALSE(s.search("Person 10\r"));
  EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 11 "));
  EXPECT_EQ(s.prog.current_offset, 1280);
}

TEST(RecordView, MissingDataFileReturnsWithoutAskingForAKey) {
  Scenario s;
  s.type("x\r");
  search_for_record(s.prog);
  EXPECT_TRUE(s.shows(12, 12, "Sorry, no data file exists..."));
  EXPECT_TRUE(s.shows(14, 12, "Press Return to continue x"));
  EXPECT_FALSE(s.prog.data_file.is_open());
  EXPECT_FALSE(s.exists("MAILDAT"));
  EXPECT_EQ(s.keys.remaining(), 0u);
}

TEST(RecordView, NoMatchNoticeThenTheMenuWhateverIsTyped) {
  View s;
  s.type("1\rsmith\r6\r");  // lower case finds nothing; a "6" at the notice does not end the program
  s.type("6\r");
  main_menu(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_TRUE(s.shows(20, 19, "Enter the Number of Your Choice.... 6"));

  View t;
  EXPECT_FALSE(t.search("nobody"));
  EXPECT_TRUE(t.shows(4, 10, "Please stand by, I'm initializing..."));
  EXPECT_TRUE(t.shows(8, 8, "Please enter the search 'Key' nobody"));
  View u;
  EXPECT_FALSE(u.search("nobody\r"));
  EXPECT_EQ(u.line(8), "");
  EXPECT_TRUE(u.shows(6, 4, "No Match Found, Press RETURN for Menu "));
  EXPECT_EQ(u.screen.row(), 6);
  EXPECT_EQ(u.screen.col(), 42);
  View v;
  EXPECT_TRUE(v.search("nobody\rz\r"));
  EXPECT_STREQ(v.prog.reply, "z");
  EXPECT_FALSE(v.prog.data_file.is_open());
}

TEST(RecordView, ActionLetters) {
  struct Case {
    const char* answer;
    bool edit;
  } cases[] = {{"e\r", true}, {"E\r", true}, {"Ex\r", true}, {"x\r", false}, {"\r", false}, {"3\r", false}};
  for (const Case& c : cases) {
    View s;
    EXPECT_FALSE(s.search(std::string("Mary\r") + c.answer)) << c.answer;
    if (c.edit) {
      EXPECT_TRUE(s.shows(16, 4, "Please indicate the field you wish to edit")) << c.answer;
      EXPECT_TRUE(s.shows(18, 1, "(1) Company, (2) Name, (3) Street, (4) City-State-Zip, (5) Phone ")) << c.answer;
      EXPECT_EQ(s.screen.col(), 66);
    } else {
      EXPECT_TRUE(s.at_action_prompt()) << c.answer;
      EXPECT_EQ(s.line(17), "") << "the earlier answer was cleared: " << c.answer;
    }
    EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 2")) << c.answer;
  }
}

TEST(RecordView, FieldQuestionOtherThanOneToFiveChangesNothing) {
  for (const char* answer : {"0\r", "6\r", "\r", "a\r"}) {
    View s;
    EXPECT_TRUE(s.search(std::string("Mary\re\r") + answer + "m\r")) << answer;
    EXPECT_EQ(s.file("MAILDAT"), kFile) << answer;
    EXPECT_STREQ(s.prog.choice, "m");
    EXPECT_TRUE(s.prog.name_index.loaded());
    EXPECT_FALSE(s.prog.data_file.is_open());
  }
}

TEST(RecordView, EditRewritesExactlyTheFieldsBytes) {
  struct Case {
    char digit;
    const char* text;
    int guide_col;  // where typing starts on row 20
    const char* guide;
  } cases[] = {
      {'1', "Baker & Daughters Corp.", 13, "Company: ________________._______|"},
      {'2', "Mary Jones", 10, "Name: ________________________|"},
      {'3', "9 New Road", 12, "Street: __________________________________|"},
      {'4', "Salem, OR 97301 and a long tail!", 22, "City, State, Zip: ________________________________|"},
      {'5', "", 11, "Phone: __________|"},
  };
  for (const Case& c : cases) {
    const Field& f = kFields[static_cast<std::size_t>(c.digit - '1')];
    const std::string keys = std::string("Mary\re\r") + c.digit + "\r" + c.text;
    View typing;
    EXPECT_FALSE(typing.search(keys)) << c.digit;
    // The echo covers the guide's marks from the first one on.
    std::string row20 = c.guide;
    row20.replace(static_cast<std::size_t>(c.guide_col - 4), std::string(c.text).size(), c.text);
    EXPECT_TRUE(typing.shows(20, 4, row20)) << c.digit;
    EXPECT_EQ(typing.screen.row(), 20);
    EXPECT_EQ(typing.screen.col(), c.guide_col + static_cast<int>(std::string(c.text).size())) << c.digit;

    View s;
    EXPECT_FALSE(s.search(keys + "\r")) << c.digit;
    EXPECT_TRUE(s.at_action_prompt()) << "back at the action prompt: " << c.digit;

    std::string want = kFile;
    std::string field(c.text);
    field.resize(static_cast<std::size_t>(f.width), ' ');
    want.replace(static_cast<std::size_t>(128 + f.offset), field.size(), field);
    EXPECT_EQ(s.file("MAILDAT"), want) << c.digit;
    EXPECT_EQ(s.prog.name_index.loaded(), !f.in_name_index) << c.digit;
    // The view above the band keeps the old value until a record is shown anew.
    EXPECT_TRUE(s.shows(f.view_row, f.view_value_col, kR2.substr(static_cast<std::size_t>(f.offset),
                                                                 static_cast<std::size_t>(f.width))))
        << c.digit;
  }
}

TEST(RecordView, StreetOfRecordTwoIsThirtyFiveBytesAtOffset178) {
  View s;
  EXPECT_TRUE(s.search("Mary\rE\r3\r9 New Road\rM\r"));
  std::string after = s.file("MAILDAT");
  ASSERT_EQ(after.size(), kFile.size());
  EXPECT_EQ(after.substr(178, 35), "9 New Road" + std::string(25, ' '));
  EXPECT_EQ(after.substr(0, 178), kFile.substr(0, 178));
  EXPECT_EQ(after.substr(213), kFile.substr(213));
}

TEST(RecordView, AfterEditingTheNamePrintShowsItAndContinueIsRefused) {
  View s;
  EXPECT_TRUE(s.search("Smith\re\r2\rMary Jones\rp\rn\rc\r\r"));
  std::string r2 = kR2;
  r2.replace(25, 25, make_record("", "Mary Jones").substr(25, 25));
  EXPECT_EQ(s.file("prn"), expected_label(r2, true));
  EXPECT_EQ(s.prog.action_letter, 'M');
  EXPECT_STREQ(s.prog.choice, "c");
  EXPECT_FALSE(s.prog.data_file.is_open());

  // The refusal, seen before its answer.
  View t;
  EXPECT_FALSE(t.search("Smith\re\r2\rMary Jones\rc\r"));
  EXPECT_TRUE(t.shows(20, 4, "Sorry, can't continue after editing.  Press Return for menu "));
  EXPECT_EQ(t.screen.col(), 64);

  // The next search loads the index again and finds the new Name.
  EXPECT_FALSE(s.search("Mary Jones"));
  EXPECT_TRUE(s.shows(4, 10, "Please stand by, I'm initializing..."));
  EXPECT_TRUE(s.prog.name_index.loaded());
  EXPECT_EQ(s.prog.name_index.find("Mary Jones", 0), 75);
}

TEST(RecordView, AfterEditingTheStreetPrintShowsItAndContinueGoesOn) {
  View s;
  EXPECT_FALSE(s.search("Smith\re\r3\r9 New Road\rp\rn\rc\r"));
  std::string r2 = kR2;
  r2.replace(50, 35, make_record("", "", "9 New Road").substr(50, 35));
  EXPECT_EQ(s.file("prn"), expected_label(r2, true));
  EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 3"));
  EXPECT_TRUE(s.shows(6, 15, "Smith Carter"));
  EXPECT_TRUE(s.at_action_prompt());

  // The Street alone leaves the index current: no second load.
  View t;
  EXPECT_TRUE(t.search("Smith\re\r3\r9 New Road\rm\r"));
  EXPECT_FALSE(t.search("Oak"));
  EXPECT_EQ(t.line(4), "");
  EXPECT_TRUE(t.shows(8, 8, "Please enter the search 'Key' Oak"));
}

TEST(RecordView, ContinueFromTheLastMatchGivesTheNoticeAndTheMenu) {
  View s;
  EXPECT_TRUE(s.search("Smith\rc\rC\rx\r"));
  EXPECT_TRUE(s.shows(6, 4, "No Match Found, Press RETURN for Menu x"));
  EXPECT_STREQ(s.prog.choice, "C");
  EXPECT_FALSE(s.prog.data_file.is_open());
}

TEST(RecordView, EmptyKeyStepsThroughEveryRecordWithContinue) {
  std::string keys = "\r";
  for (int record = 1; record <= 3; ++record) {
    View s;
    EXPECT_FALSE(s.search(keys));
    EXPECT_TRUE(s.shows(2, 6, "Data for Record No. " + std::to_string(record)));
    keys += "c\r";
  }
  View s;
  EXPECT_FALSE(s.search(keys));
  EXPECT_TRUE(s.shows(6, 4, "No Match Found, Press RETURN for Menu "));
}

TEST(RecordView, EveryWayOutClosesTheDataFile) {
  View s;
  // Menu; no match; Continue to the end; a refused Continue; an Edit then Menu; then 6.
  s.type("1\rJones\rm\r");
  s.type("1\rnobody\r\r");
  s.type("1\rSmith\rc\rc\r\r");
  s.type("1\rSmith\re\r1\rNew Co\rc\r\r");
  s.type("1\rSmith\re\r5\r\rM\r");
  s.type("6\r");
  main_menu(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_FALSE(s.prog.data_file.is_open());
  // The name index's view keeps a descriptor of its own (taken by fcntl)
  // until the index is let go.
  s.prog.name_index.release();
  long opens = 0, views = 0, closes = 0;
  for (const std::string& call : s.io.log()) {
    if (call.rfind("open ", 0) == 0) ++opens;
    if (call == "fcntl") ++views;
    if (call == "close") ++closes;
  }
  EXPECT_EQ(opens + views, closes);
  // Five searches, two reopenings for update, and for each of the two
  // writes under the lock its open and the look at the name it locked;
  // the index viewed by the first search and again after the Company's Edit.
  EXPECT_EQ(opens, 11);
  EXPECT_EQ(views, 2);
}

TEST(RecordView, ReplaceEndsAtTheMenuThroughTheEntryForm) {
  View s;
  s.type("1\rMary\rr\r");
  s.type("New Co\rNew Name\r5 Road\rTown, ST 00001\r5550101\r");
  s.type("6\r");
  main_menu(s.prog);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_TRUE(s.shows(20, 19, "Enter the Number of Your Choice.... 6"));
  EXPECT_EQ(s.file("MAILDAT"), kR1 + make_record("New Co", "New Name", "5 Road", "Town, ST 00001", "5550101") + kR3);
  EXPECT_EQ(s.prog.action_letter, ' ');
  EXPECT_FALSE(s.prog.name_index.loaded());
  EXPECT_FALSE(s.prog.data_file.is_open());

  // The next search loads the index again.
  EXPECT_FALSE(s.search("New Name"));
  EXPECT_TRUE(s.shows(4, 10, "Please stand by, I'm initializing..."));
}

// The index is the file's as this instance last read or wrote it: after
// another program's change it is loaded again before the next search, after
// this instance's own Edit of the Street it is not.
TEST(RecordView, TheIndexIsLoadedAgainOnlyWhenAnotherProgramChangedTheFile) {
  View s;
  EXPECT_TRUE(s.search("Smith\re\r3\r9 New Road\rm\r"));
  EXPECT_TRUE(s.prog.name_index.loaded());
  EXPECT_FALSE(s.search("Smith"));
  EXPECT_FALSE(s.shows(4, 10, "Please stand by")) << "loaded again after its own Edit";

  // Another program adds a record: the search loads the index again and finds it.
  test::write_file(s.path("MAILDAT"), s.file("MAILDAT") + make_record("", "Newcomer"));
  EXPECT_FALSE(s.search("Newcomer"));
  EXPECT_TRUE(s.shows(4, 10, "Please stand by, I'm initializing..."));
  EXPECT_EQ(s.prog.name_index.find("Newcomer", 0), 3 * 50 + 25);
}

TEST(RecordView, ReadOnlyDataFileEndsTheProgramAtEdit) {
  View s;
  s.io.fail_at(call_number(kFile, "Mary\re\r", "open MAILDAT", 2), EACCES);
  s.type("Mary\re\r");
  try {
    search_for_record(s.prog);
    ADD_FAILURE() << "the program goes on";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_TRUE(s.shows(17, 1, "fdopen failed"));
  EXPECT_EQ(s.file("MAILDAT"), kFile);
}

TEST(RecordView, FailedFieldWriteIsShownAndLeadsBackToTheMenu) {
  const std::string keys = "Mary\re\r3\r9 New Road\r";
  struct Case {
    const char* what;
    const char* call;
    int error;
    FaultyIo::Kind kind;
  } cases[] = {
      {"full disk", "pwrite", ENOSPC, FaultyIo::Kind::error},
      {"short write", "pwrite", ENOSPC, FaultyIo::Kind::short_write},
      {"sync", "fsync", EIO, FaultyIo::Kind::error},
  };
  for (const Case& c : cases) {
    View s;
    s.io.fail_at(call_number(kFile, keys, c.call), c.error, c.kind);
    // The field digit "3" is still in choice: the failure must not run the entry form.
    EXPECT_TRUE(s.search(keys + "\r")) << c.what;
    EXPECT_TRUE(s.io.fault_hit()) << c.what;
    EXPECT_EQ(s.keys.remaining(), 0u) << c.what;
    EXPECT_FALSE(s.prog.data_file.is_open()) << c.what;
    EXPECT_EQ(s.line(1), "") << "screen cleared on the way out: " << c.what;

    View t;
    t.io.fail_at(call_number(kFile, keys, c.call), c.error, c.kind);
    EXPECT_FALSE(t.search(keys)) << c.what;
    EXPECT_TRUE(t.shows(12, 12, "Sorry, unable to write to the data file...")) << c.what;
    EXPECT_TRUE(t.shows(14, 12, "Press Return to continue ")) << c.what;
  }
}

// The short last record of a misaligned file is first made whole (its
// bytes, then blanks), so an Edit leaves whole 128-byte records behind.
TEST(RecordView, EditOfAShortLastRecordMakesItWholeFirst) {
  const std::string file = kR1 + "Short";  // 133 bytes: record 2 has 5
  struct Case {
    char digit;
    const char* text;
  } cases[] = {{'3', "9 New Road"}, {'1', "Long Company Name Here"}, {'5', "5551111"}};
  for (const Case& c : cases) {
    View s(file);
    EXPECT_FALSE(s.search(std::string("Short\re\r") + c.digit + "\r" + c.text + "\r")) << c.digit;
    EXPECT_TRUE(s.at_action_prompt()) << c.digit;
    const Field& f = kFields[static_cast<std::size_t>(c.digit - '1')];
    std::string record2 = "Short" + std::string(123, ' ');
    std::string field(c.text);
    field.resize(static_cast<std::size_t>(f.width), ' ');
    record2.replace(static_cast<std::size_t>(f.offset), field.size(), field);
    EXPECT_EQ(s.file("MAILDAT"), kR1 + record2) << c.digit;
  }

  // When the record cannot be made whole, nothing is written and the file
  // keeps its length.
  const std::string keys = "Short\re\r3\r9 New Road\r";
  View t(file);
  t.io.fail_at(call_number(file, keys, "pwrite"), ENOSPC);
  EXPECT_FALSE(t.search(keys));
  EXPECT_TRUE(t.io.fault_hit());
  EXPECT_TRUE(t.shows(12, 12, "Sorry, unable to write to the data file..."));
  EXPECT_EQ(t.file("MAILDAT"), file);
}

TEST(RecordView, PrintAppendsOneLabelPerCopyToPrn) {
  View s;
  s.put_file("prn", "earlier\r\n");
  EXPECT_FALSE(s.search("Mary\rP\ry\rY\rn\r"));
  EXPECT_EQ(s.file("prn"), "earlier\r\n" + expected_label(kR2, true) + expected_label(kR2, true) +
                               expected_label(kR2, true));
  EXPECT_TRUE(s.at_action_prompt());
  View asking;
  EXPECT_FALSE(asking.search("Mary\rP\ry\rY\r"));
  EXPECT_TRUE(asking.shows(18, 9, "Another Copy (Y/N)? y"));
  EXPECT_TRUE(asking.shows(20, 9, "Another Copy (Y/N)? Y"));
  EXPECT_TRUE(asking.shows(22, 9, "Another Copy (Y/N)? "));
  EXPECT_EQ(asking.screen.col(), 29);
  EXPECT_FALSE(s.prog.aux_stream.is_open());
}

TEST(RecordView, LabelAlreadyPrintedBeforeTheCopyQuestion) {
  View s;
  EXPECT_FALSE(s.search("Mary\rp\r"));
  EXPECT_EQ(s.file("prn"), expected_label(kR2, true));
}

TEST(RecordView, PrinterFailuresAreShownBelowTheRecord) {
  const std::string keys = "Mary\rp\r";
  struct Case {
    const char* what;
    const char* call;
    int nth;
    const char* message;
  } cases[] = {
      {"open", "open prn", 1, "Sorry, unable to open the printer..."},
      {"fcntl", "fcntl", 2, "Sorry, unable to open the printer..."},
      {"write", "write", 1, "Sorry, unable to write the labels..."},
  };
  for (const Case& c : cases) {
    View s;
    s.io.fail_at(call_number(kFile, keys, c.call, c.nth), EIO);
    EXPECT_FALSE(s.search(keys)) << c.what;
    EXPECT_TRUE(s.io.fault_hit()) << c.what;
    EXPECT_TRUE(s.shows(20, 4, c.message)) << c.what;
    EXPECT_TRUE(s.shows(22, 4, "Press Return to continue ")) << c.what;
    EXPECT_EQ(s.line(18), "") << "no copy question: " << c.what;
    EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 2")) << c.what;
    EXPECT_TRUE(s.shows(6, 15, "Mary Smith")) << c.what;
    EXPECT_FALSE(s.prog.aux_stream.is_open()) << c.what;
    View t;
    t.io.fail_at(call_number(kFile, keys, c.call, c.nth), EIO);
    EXPECT_FALSE(t.search(keys + "\r")) << c.what;
    EXPECT_TRUE(t.at_action_prompt()) << c.what;
  }
}

TEST(RecordView, PrnThatIsADirectoryCannotBeOpened) {
  View s;
  ASSERT_EQ(::mkdir(s.path("prn").c_str(), 0755), 0);
  EXPECT_FALSE(s.search("Mary\rp\r"));
  EXPECT_TRUE(s.shows(20, 4, "Sorry, unable to open the printer..."));
}

TEST(RecordView, PrinterFifoWithoutAReaderFailsAtOnce) {
  View s;
  ASSERT_EQ(::mkfifo(s.path("prn").c_str(), 0600), 0);
  EXPECT_FALSE(s.search("Mary\rp\r"));
  EXPECT_TRUE(s.shows(20, 4, "Sorry, unable to open the printer..."));
  EXPECT_EQ(s.line(18), "");
}

}  // namespace
}  // namespace maillist
