// The entry form: its screen, the records it appends and replaces, the
// answers that end it, and what becomes of the data file when a write fails.
#include "screens/entry_form.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "console/ending.h"
#include "screens/review.h"
#include "support/scenario.h"
#include "screens/main_menu.h"

namespace maillist {
namespace {

using test::form_keys;
using test::make_record;
using test::Scenario;

const std::string kTwo = make_record("Acme Tools", "Ann Smith", "1 Main St", "Springfield, IL 62701", "5551234567") +
                         make_record("", "Bob Jones", "2 Elm St", "Dover, DE 19901", "5559876543");

TEST(EntryForm, BlankFormScreenAndCursorPlaces) {
  Scenario s;
  s.type("a\rb\rc\rd\re\r0\r");
  entry_form(s.prog, FormMode::create);
  const Screen& blank = s.when_key(0);
  test::expect_golden_screen(blank, "entry_form");
  EXPECT_TRUE(s.when_key(0).bytes(4, 10, 9) == "Mail List");
  // Each field is typed from the first underscore of its prompt.
  const int starts[5][2] = {{6, 36}, {8, 17}, {10, 19}, {12, 29}, {14, 18}};
  for (int i = 0; i < 5; ++i) {
    const Screen& at = s.when_key(2 * static_cast<std::size_t>(i));
    EXPECT_EQ(at.row(), starts[i][0]) << kFields[i].name;
    EXPECT_EQ(at.col(), starts[i][1]) << kFields[i].name;
  }
  const Screen& prompt = s.when_key(10);
  EXPECT_EQ(prompt.bytes(18, 4, 49), "Enter 0 to Exit, any other character to continue ");
  EXPECT_EQ(prompt.row(), 18);
  EXPECT_EQ(prompt.col(), 53);
}

TEST(EntryForm, FullLengthEchoesCoverTheUnderscores) {
  Scenario s;
  s.type(form_keys(std::string(24, 'C'), std::string(24, 'N'), std::string(34, 'S'), std::string(32, 'Z'),
                   std::string(10, '9')));
  s.type("0\r");
  entry_form(s.prog, FormMode::create);
  const Screen& filled = s.when_key(24 + 24 + 34 + 32 + 10 + 5);
  test::expect_golden_screen(filled, "entry_form_filled");
  const int bars[5][2] = {{6, 60}, {8, 41}, {10, 53}, {12, 61}, {14, 28}};
  for (auto [row, col] : bars) EXPECT_EQ(filled.bytes(row, col, 1), "|") << row;
}

// A key typed past a field's limit ends that field as Enter would: it is
// echoed just past the underscores, over the "|", and stays there, but it
// is not stored; the next field follows at once.
TEST(EntryForm, AKeyPastEachLimitEndsTheFieldAndIsDropped) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const Field& f = kFields[i];
    SCOPED_TRACE(f.name);
    std::string typed[5];
    typed[i] = std::string(static_cast<std::size_t>(f.limit) - 1, static_cast<char>('a' + i)) + "Z";
    std::string keys;
    for (std::size_t j = 0; j < kFields.size(); ++j) keys += j == i ? typed[j] + "X" : "\r";
    Scenario s;
    s.type(keys + "0\r");
    entry_form(s.prog, FormMode::create);
    // The screen as the key after the one past the limit is awaited.
    const Screen& next = s.when_key(i + static_cast<std::size_t>(f.limit) + 1);
    EXPECT_EQ(next.bytes(f.form_row, f.form_cursor_col, f.limit + 1), typed[i] + "X");
    if (i + 1 < kFields.size()) {
      EXPECT_EQ(next.row(), kFields[i + 1].form_row);
      EXPECT_EQ(next.col(), kFields[i + 1].form_cursor_col);
    } else {
      EXPECT_EQ(next.bytes(18, 4, 49), "Enter 0 to Exit, any other character to continue ");
    }
    EXPECT_EQ(s.file("MAILDAT"), make_record(typed[0], typed[1], typed[2], typed[3], typed[4]));
    EXPECT_EQ(s.keys.remaining(), 0u);
  }
}

TEST(EntryForm, CreatesTheFileAndAppendsRecordsAt0And128) {
  Scenario s;
  s.type(form_keys("Acme Tools", "Ann Smith", "1 Main St", "Springfield, IL 62701", "5551234567") + "1\r");
  s.type(form_keys("", "Bob Jones", "2 Elm St", "Dover, DE 19901", "5559876543") + "0\r");
  ASSERT_FALSE(s.exists("MAILDAT"));
  load_index_from(s, s.file("MAILDAT"));
  s.prog.action_letter = 'E';
  entry_form(s.prog, FormMode::create);
  EXPECT_EQ(s.file("MAILDAT"), kTwo);
  EXPECT_EQ(s.prog.current_offset, 256);
  EXPECT_EQ(s.prog.choice[0], '0');
  EXPECT_FALSE(s.prog.name_index.loaded());
  EXPECT_EQ(s.prog.action_letter, ' ');
  EXPECT_FALSE(s.prog.data_file.is_open());
  EXPECT_EQ(s.line(6), "") << "the screen is cleared at the end";
  EXPECT_EQ(s.keys.remaining(), 0u);
}

TEST(EntryForm, FieldBytesAsTyped) {
  Scenario s;
  // A 24-character company, an empty name, a line feed inside the street, a
  // function key (a zero byte, then its code) cutting the city line, and a
  // full phone.
  std::string city = std::string("Dover") + '\0' + ";rest";
  s.type(form_keys("ABCDEFGHIJKLMNOPQRSTUVWX", "", "1\n2 Oak", city, "0123456789") + "0\r");
  entry_form(s.prog, FormMode::create);
  std::string got = s.file("MAILDAT");
  ASSERT_EQ(got.size(), 128u);
  EXPECT_EQ(got, make_record("ABCDEFGHIJKLMNOPQRSTUVWX", "", "1\n2 Oak", "Dover", "0123456789"));
  EXPECT_EQ(got.substr(0, 25), "ABCDEFGHIJKLMNOPQRSTUVWX ");
  EXPECT_EQ(got.substr(25, 25), std::string(25, ' '));
  EXPECT_EQ(got.substr(50, 8), "1\n2 Oak ");
  EXPECT_EQ(got.substr(118), "0123456789");
}

TEST(EntryForm, AppendsToNRecordsAt128N) {
  Scenario s;
  std::string three = kTwo + make_record("Third", "Carl");
  s.put_file("MAILDAT", three);
  s.type(form_keys("Fourth", "Dora") + "0\r");
  entry_form(s.prog, FormMode::create);
  EXPECT_EQ(s.file("MAILDAT"), three + make_record("Fourth", "Dora"));
  EXPECT_EQ(s.prog.current_offset, 512);
}

// Only "0" ends the form; the program is never ended from here, whatever the
// answer, so the menu's own "6" is still needed afterwards.
TEST(EntryForm, OnlyZeroEndsAndAnyOtherAnswerGivesABlankForm) {
  for (std::string answer : {"6\r", "1\r", " \r", "\r", "x9"}) {
    Scenario s;
    s.type("3\r" + form_keys("One", "Ann") + answer + form_keys("Two", "Bob") + "0\r" + "6\r");
    main_menu(s.prog);
    EXPECT_EQ(s.keys.remaining(), 0u) << answer;
    EXPECT_EQ(s.file("MAILDAT"), make_record("One", "Ann") + make_record("Two", "Bob")) << answer;
    // The second form came up blank: no echo of the first record, no prompt.
    const Screen& second = s.when_key(2 + 4 + 4 + 3 + answer.size());
    EXPECT_EQ(second.bytes(6, 36, 3), "___") << answer;
    EXPECT_EQ(second.line(18), "") << answer;
    EXPECT_EQ(second.row(), 6);
    EXPECT_EQ(second.col(), 36);
  }
}

TEST(EntryForm, ReplaceOverwritesInPlaceAndGoesStraightBack) {
  Scenario s;
  std::string three = kTwo + make_record("Third", "Carl", "3 Pine", "Reno, NV 89501", "5550000000");
  s.put_file("MAILDAT", three);
  s.prog.action_letter = 'R';
  std::strcpy(s.prog.choice, "3");
  s.prog.current_offset = 128;
  // The record view showed record 2.
  std::memcpy(s.prog.view_record, three.data() + 128, kRecordSize);
  load_index_from(s, s.file("MAILDAT"));
  s.type(form_keys("New Co", "", "9 New Rd"));
  entry_form(s.prog, FormMode::replace);
  EXPECT_EQ(s.file("MAILDAT"), three.substr(0, 128) + make_record("New Co", "", "9 New Rd") + three.substr(256));
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_FALSE(s.showed(18, 4, "Enter 0")) << "no exit prompt in replace mode";
  EXPECT_EQ(s.prog.choice[0], '3');
  EXPECT_EQ(s.prog.current_offset, 128);
  EXPECT_EQ(s.prog.action_letter, ' ');
  EXPECT_FALSE(s.prog.name_index.loaded());
  EXPECT_FALSE(s.prog.data_file.is_open());
  test::expect_golden_screen(s.when_key(0), "entry_form");
}

// Offsets are 64-bit: a (sparse) file of 3 GiB gets its next record at
// 3 GiB, the record numbers past 2 GiB do not wrap.
TEST(EntryForm, AppendsPastTwoGiB) {
  Scenario s;
  const std::int64_t big = std::int64_t{3} << 30;
  s.put_file("MAILDAT", "");
  ASSERT_EQ(truncate(s.path("MAILDAT").c_str(), big), 0);
  s.type(form_keys("Far", "Out") + "0\r");
  entry_form(s.prog, FormMode::create);
  EXPECT_EQ(s.prog.current_offset, big + 128);
  struct stat st;
  ASSERT_EQ(stat(s.path("MAILDAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, big + 128);
  char tail[128];
  int fd = open(s.path("MAILDAT").c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, tail, 128, big), 128);
  close(fd);
  EXPECT_EQ(std::string(tail, 128), make_record("Far", "Out"));
}

// A file that another program left with a partial last record: the walks
// show it as one more record, and an append fills it out with blanks and
// puts the new record at the next multiple of 128, so nothing shifts.
TEST(EntryForm, PartialLastRecordIsFilledOutBeforeTheAppend) {
  Scenario s;
  std::string partial = kTwo.substr(0, 128) + "Half Rec";
  s.put_file("MAILDAT", partial);
  s.type(form_keys("New", "Nan") + "0\r");
  entry_form(s.prog, FormMode::create);
  EXPECT_EQ(s.file("MAILDAT"), partial + std::string(120, ' ') + make_record("New", "Nan"));
  EXPECT_EQ(s.prog.current_offset, 384);
}

// An Io that refuses to open the data file for writing, as the file system
// does for a file without write permission (root is not refused by the mode).
class ReadOnlyIo : public PosixIo {
 public:
  using PosixIo::PosixIo;
  int open(const char* name, int flags, mode_t mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY) {
      errno = EACCES;
      return -1;
    }
    return PosixIo::open(name, flags, mode);
  }
};

TEST(EntryForm, ReadOnlyFileEndsCreateWithFdopenFailedButReviewWorks) {
  Scenario s;
  s.put_file("MAILDAT", kTwo);
  ASSERT_EQ(chmod(s.path("MAILDAT").c_str(), 0444), 0);
  ReadOnlyIo refusing(s.dir.fd());
  Program p(s.console, geteuid() == 0 ? static_cast<Io&>(refusing) : static_cast<Io&>(s.posix));
  s.type("2\r\r3\r");
  try {
    main_menu(p);
    FAIL() << "the program should have ended";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_TRUE(s.showed(4, 1, "Acme Tools               |  Bob Jones")) << "the review listed the records";
  EXPECT_EQ(s.line(1), "fdopen failed");
  EXPECT_EQ(s.line(2), "");
  EXPECT_EQ(s.screen.row(), 1);
  EXPECT_EQ(s.screen.col(), 14);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_EQ(s.file("MAILDAT"), kTwo);
}

// ---- Write failures -------------------------------------------------------

using Steps = std::function<void(Scenario&)>;

// The number of the seam call (as FaultyIo counts them) that is the `nth`
// call named `what` in a run without faults.  The same run with that call
// failed then meets the fault exactly there.
long call_number(const Steps& run, const std::string& what, int nth = 1) {
  Scenario dry;
  run(dry);
  const auto& log = dry.io.log();
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].rfind(what, 0) == 0 && --nth == 0) return static_cast<long>(i) + 1;
  ADD_FAILURE() << "no call " << what;
  return 0;
}

struct Fault {
  const char* call;
  int error;
  test::FaultyIo::Kind kind;
};

const Fault kFaults[] = {
    {"pwrite", ENOSPC, test::FaultyIo::Kind::error},
    {"pwrite", EIO, test::FaultyIo::Kind::error},
    {"pwrite", EFBIG, test::FaultyIo::Kind::error},
    {"pwrite", 0, test::FaultyIo::Kind::short_write},
    {"fsync", EIO, test::FaultyIo::Kind::error},
};

std::string describe(const Fault& f) {
  return std::string(f.call) + (f.kind == test::FaultyIo::Kind::short_write ? " short" : " ") + std::strerror(f.error);
}

// The message was shown and answered (the answer is read with a limit of 2),
// and the form ended by its end steps.
void expect_failure_shown_and_form_ended(const Scenario& s, const std::string& what) {
  EXPECT_TRUE(s.showed(12, 12, "Sorry, unable to write to the data file...")) << what;
  EXPECT_TRUE(s.showed(14, 12, "Press Return to continue ")) << what;
  EXPECT_EQ(s.keys.remaining(), 0u) << what;
  EXPECT_STREQ(s.prog.reply, "0") << what;
  EXPECT_FALSE(s.prog.name_index.loaded()) << what;
  EXPECT_EQ(s.prog.action_letter, ' ') << what;
  EXPECT_FALSE(s.prog.data_file.is_open()) << what;
  EXPECT_EQ(s.line(12), "") << "the end steps clear the screen: " << what;
}

TEST(EntryFormFaults, FailedAppendLeavesTheFileAsItWas) {
  // An existing file, a new one, and one with a partial record to fill out.
  const std::string starts[] = {kTwo, "", kTwo + "Half"};
  for (const std::string& start : starts) {
    for (const Fault& f : kFaults) {
      // The first record is written and "6" answered; the second one fails.
      Steps run = [&](Scenario& w) {
        if (!start.empty()) w.put_file("MAILDAT", start);
        w.type(form_keys("One", "Ann") + "6\r" + form_keys("Two", "Bob") + "0\r");
        entry_form(w.prog, FormMode::create);
      };
      Scenario s;
      s.io.fail_at(call_number(run, f.call, 2), f.error, f.kind);
      run(s);
      std::string what = describe(f) + " on a file of " + std::to_string(start.size());
      EXPECT_TRUE(s.io.fault_hit()) << what;
      std::string kept = start.size() % 128 ? start + std::string(128 - start.size() % 128, ' ') : start;
      EXPECT_EQ(s.file("MAILDAT"), kept + make_record("One", "Ann")) << what;
      expect_failure_shown_and_form_ended(s, what);
    }
  }
}

// The "6" typed at the continue prompt before the failure is no menu answer:
// the menu comes back and waits.
TEST(EntryFormFaults, SixAtTheContinuePromptDoesNotEndTheProgramAfterAFailure) {
  SessionResult result;
  Steps run = [&result](Scenario& w) {
    w.type("3\r" + form_keys("One", "Ann") + "6\r" + form_keys("Two", "Bob") + "\r");
    result = w.run();
  };
  Scenario s;
  s.io.fail_at(call_number(run, "pwrite", 2), ENOSPC);
  run(s);
  EXPECT_TRUE(s.io.fault_hit());
  EXPECT_EQ(result.how, SessionEnd::input_ended);
  EXPECT_TRUE(s.showed(12, 12, "Sorry, unable to write to the data file..."));
  ASSERT_FALSE(s.watch.seen.empty());
  EXPECT_EQ(s.watch.seen.back().bytes(20, 19, 36), "Enter the Number of Your Choice.... ");
}

TEST(EntryFormFaults, PaddedFirstRecordIsCutAwayWithItsPadding) {
  for (const Fault& f : kFaults) {
    Steps run = [](Scenario& w) {
      w.put_file("MAILDAT", kTwo + "Half");
      w.type(form_keys("One", "Ann") + "0\r");
      entry_form(w.prog, FormMode::create);
    };
    Scenario s;
    s.io.fail_at(call_number(run, f.call), f.error, f.kind);
    run(s);
    EXPECT_EQ(s.file("MAILDAT"), kTwo + "Half") << describe(f);
    expect_failure_shown_and_form_ended(s, describe(f));
  }
}

TEST(EntryFormFaults, FirstRecordOfANewFileNeedsItsDirectoryEntrySynced) {
  Steps run = [](Scenario& w) {
    w.type(form_keys("One", "Ann") + "0\r");
    entry_form(w.prog, FormMode::create);
  };
  Scenario s;
  s.io.fail_at(call_number(run, "sync_directory"), EIO);
  run(s);
  EXPECT_EQ(s.file("MAILDAT"), "");
  expect_failure_shown_and_form_ended(s, "sync_directory");
}

TEST(EntryFormFaults, FailedReplaceKeepsTheOldRecord) {
  for (const Fault& f : kFaults) {
    Steps run = [](Scenario& w) {
      w.put_file("MAILDAT", kTwo);
      w.prog.action_letter = 'R';
      std::strcpy(w.prog.choice, "3");
      w.prog.current_offset = 128;
      std::memcpy(w.prog.view_record, kTwo.data() + 128, kRecordSize);
      w.type(form_keys("Replaced", "Rita", "7 New Rd") + "0\r");
      entry_form(w.prog, FormMode::replace);
    };
    Scenario s;
    s.io.fail_at(call_number(run, f.call), f.error, f.kind);
    run(s);
    EXPECT_TRUE(s.io.fault_hit()) << describe(f);
    EXPECT_EQ(s.file("MAILDAT"), kTwo) << describe(f);
    expect_failure_shown_and_form_ended(s, describe(f));
    EXPECT_EQ(s.prog.choice[0], '3') << describe(f);
  }
}

TEST(EntryFormFaults, FailedCloseIsReportedAndTheRecordsStay) {
  std::string keys = form_keys("One", "Ann") + "0\r";
  // The close of the data file written to: the last close, after the record's fsync.
  Scenario dry;
  dry.type(keys);
  entry_form(dry.prog, FormMode::create);
  long n = 0;
  for (std::size_t i = 0; i < dry.io.log().size(); ++i)
    if (dry.io.log()[i] == "close") n = static_cast<long>(i) + 1;
  Scenario s;
  s.io.fail_at(n, EIO);
  s.type(keys + "\r");
  entry_form(s.prog, FormMode::create);
  EXPECT_EQ(s.file("MAILDAT"), make_record("One", "Ann"));
  EXPECT_TRUE(s.shows(12, 12, "Sorry, unable to write to the data file..."));
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_FALSE(s.prog.name_index.loaded());
  EXPECT_EQ(s.prog.choice[0], '0');
  EXPECT_FALSE(s.prog.data_file.is_open());
}

// After a failure with "6" typed at the last exit prompt, the menu comes
// back and only its own "6" ends the program.
TEST(EntryFormFaults, AfterAFailureTheMenuFollows) {
  Steps run = [](Scenario& w) {
    w.type("3\r" + form_keys("One", "Ann") + "6\r" + form_keys("Two", "Bob") + "0\r" + "6\r");
    main_menu(w.prog);
  };
  Scenario s;
  s.io.fail_at(call_number(run, "pwrite", 2), ENOSPC);
  run(s);
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_TRUE(s.showed(12, 12, "Sorry, unable to write to the data file..."));
  EXPECT_EQ(s.prog.choice[0], '6');
  EXPECT_EQ(s.file("MAILDAT"), make_record("One", "Ann"));
}

// Under a real file-size limit (the program ignores SIGXFSZ, so the write
// fails with EFBIG, or comes up short): a child process appends records until
// the limit stops it.  Its exit status tells the parent what it saw.
TEST(EntryFormFaults, FileSizeLimitInAChildProcess) {
  for (rlim_t limit : {rlim_t{3 * 128}, rlim_t{3 * 128 + 50}}) {
    test::TempDir dir;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(10);
      PosixIo posix(dir.fd());
      ScriptKeyboard script;
      test::WatchingKeyboard watch(script);
      Screen screen;
      Console console(screen, watch);
      Program p(console, posix);
      for (int i = 0; i < 10; ++i) script.type(form_keys("Co " + std::to_string(i), "Name") + "1\r");
      script.type("\r");  // the answer to the failure message
      try {
        entry_form(p, FormMode::create);
      } catch (...) {
        _exit(11);
      }
      bool shown = false;
      for (const Screen& seen : watch.seen)
        shown = shown || seen.bytes(12, 12, 42) == "Sorry, unable to write to the data file...";
      _exit(shown ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
    std::string data = test::read_file(dir.file("MAILDAT"));
    EXPECT_EQ(data.size(), 3u * 128) << "limit " << limit;
    EXPECT_EQ(data.substr(256), make_record("Co 2", "Name"));
  }
}

}  // namespace
}  // namespace maillist
