// Menu choice "5" in process: the question and its answers, the messages
// and their places, the files before and after, symbolic links, permission
// bits, and a failure of every file call the sort makes.
#include "screens/sort_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console/ending.h"
#include "screens/search.h"
#include "support/scenario.h"

namespace maillist {
namespace {

using test::make_record;
using test::Scenario;

// In file order, the Name order is C, A, B and the Zip order B, C, A.
const std::string kA = make_record("ACME", "ANN ADAMS", "1 MAIN ST", "ANYTOWN, ST 30000");
const std::string kB = make_record("", "BOB BAKER", "2 ELM ST", "OTHERTON, ST 10000");
const std::string kC = make_record("BIG CO", "", "3 OAK ST", "SOMEWHERE, ST 20000");
const std::string kFile = kC + kA + kB;
const std::string kByName = kA + kB + kC;
const std::string kByZip = kB + kC + kA;

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Holds the process umask for one test.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(SortList, AsksAtRow6Column1AndTheAnswerDecidesTheField) {
  {
    Scenario s;
    s.put_file("MAILDAT", kFile);
    EXPECT_THROW(sort_list(s.prog), InputEnded);
    EXPECT_TRUE(s.shows(6, 1, "Sort on (N)ame or (Z)ip?  "));
    EXPECT_EQ(s.screen.row(), 6);
    EXPECT_EQ(s.screen.col(), 27);
    EXPECT_FALSE(s.prog.data_file.is_open()) << "closed while the operator answers";
  }
  struct Case {
    const char* keys;
    const std::string& result;
  };
  const Case cases[] = {{"N\r", kByName}, {"n\r", kByName}, {"Z\r", kByZip}, {"z\r", kByZip},
                        {"\r", kByName},  {"x\r", kByName}, {"5\r", kByName}, {"zq", kByZip}};
  for (const Case& c : cases) {
    Scenario s;
    s.put_file("MAILDAT", kFile);
    s.type(c.keys);
    sort_list(s.prog);
    EXPECT_EQ(s.keys.remaining(), 0u) << c.keys;
    EXPECT_EQ(s.file("MAILDAT"), c.result) << c.keys;
    EXPECT_TRUE(s.shows(10, 10, "Writing Sorted File to Disk...")) << c.keys;
    EXPECT_EQ(s.line(6), "") << "the screen was cleared before writing";
    EXPECT_EQ(s.screen.row(), 10);
    EXPECT_EQ(s.screen.col(), 40);
    EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"}) << "no temp left";
  }
}

TEST(SortList, MissingDataFileShowsItsScreenAndAsksNothing) {
  Scenario s;
  s.type("n\r");
  sort_list(s.prog);
  EXPECT_TRUE(s.shows(12, 12, "Sorry, no data file exists..."));
  EXPECT_TRUE(s.shows(14, 12, "Press Return to continue n"));
  EXPECT_EQ(s.keys.remaining(), 0u);
  EXPECT_EQ(s.line(6), "");
  EXPECT_TRUE(entries(s.dir.path()).empty()) << "nothing created";
}

TEST(SortList, FileSizes) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  std::string five;
  for (char c : std::string("EDCBA")) five += make_record("", std::string("X ") + c);
  std::string five_sorted;
  for (char c : std::string("ABCDE")) five_sorted += make_record("", std::string("X ") + c);
  const Case cases[] = {
      {"no records", "", ""},
      {"one record, zero bytes and bytes over 127 in it", std::string("Z\0\xff\x80", 4) + std::string(124, '\0'),
       std::string("Z\0\xff\x80", 4) + std::string(124, '\0')},
      {"five records: 640 bytes", five, five_sorted},
      {"a trailing partial record is not carried", kFile + std::string(50, 'P'), kByName},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.put_file("MAILDAT", c.before);
    s.type("n\r");
    sort_list(s.prog);
    EXPECT_EQ(s.file("MAILDAT"), c.after) << c.what;
    EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"}) << c.what;
  }
}

TEST(SortList, LeavesTheIndexStaleReleasedAndNoFileOpen) {
  Scenario s;
  s.put_file("MAILDAT", kFile);
  load_index_from(s, kFile);
  ASSERT_TRUE(s.prog.name_index.loaded());
  s.type("n\r");
  sort_list(s.prog);
  EXPECT_FALSE(s.prog.name_index.loaded());
  EXPECT_EQ(s.prog.name_index.capacity(), 0u);
  EXPECT_FALSE(s.prog.data_file.is_open());
  EXPECT_FALSE(s.prog.aux_stream.is_open());
}

TEST(SortList, ASearchRightAfterASortLoadsTheIndexAgain) {
  Scenario s;
  s.put_file("MAILDAT", kFile);
  // Each search is watched at its record view, where the keys run out.
  s.type("BOB\r");
  EXPECT_THROW(search_for_record(s.prog), InputEnded);
  ASSERT_TRUE(s.shows(2, 6, "Data for Record No. 3 "));
  ASSERT_TRUE(s.prog.name_index.loaded());

  s.type("n\r");
  sort_list(s.prog);
  EXPECT_THROW(search_for_record(s.prog), InputEnded);  // watched at the key prompt
  EXPECT_TRUE(s.shows(4, 10, "Please stand by, I'm initializing..."));
  EXPECT_EQ(s.prog.name_index.byte_length(), 150);
  s.type("BOB\r");
  EXPECT_THROW(search_for_record(s.prog), InputEnded);
  EXPECT_TRUE(s.shows(2, 6, "Data for Record No. 2 ")) << "found where the sort put it";
}

TEST(SortList, LeftoverTempIsReplacedAndALeftoverLinkIsNotFollowed) {
  {
    Scenario s;
    s.put_file("MAILDAT", kFile);
    s.put_file("temp", "an interrupted sort's copy");
    s.type("n\r");
    sort_list(s.prog);
    EXPECT_EQ(s.file("MAILDAT"), kByName);
    EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"});
  }
  {
    Scenario s;
    s.put_file("MAILDAT", kFile);
    s.put_file("victim", "not the program's");
    ASSERT_EQ(::symlink("victim", s.path("temp").c_str()), 0);
    s.type("n\r");
    sort_list(s.prog);
    EXPECT_EQ(s.file("MAILDAT"), kByName);
    EXPECT_EQ(s.file("victim"), "not the program's");
    EXPECT_EQ(entries(s.dir.path()), (std::set<std::string>{"MAILDAT", "victim"}));
  }
  {
    // A "temp" that cannot be removed: the copy cannot be made, nothing changes.
    Scenario s;
    s.put_file("MAILDAT", kFile);
    std::filesystem::create_directory(s.path("temp"));
    s.type("n\r\r");
    sort_list(s.prog);
    EXPECT_TRUE(s.shows(10, 40, "Sorry, unable to open file for sorting..."));
    EXPECT_EQ(s.file("MAILDAT"), kFile);
    EXPECT_TRUE(std::filesystem::is_directory(s.path("temp")));
  }
}

TEST(SortList, ASymlinkedDataFileIsReplacedAndTheLinkKept) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string real;                                        // the file the chain ends at
    std::string temp;  // where the copy is built (beside a target elsewhere: a name it gets beginning so)
  };
  const Case cases[] = {
      {"into a subdirectory", {{"MAILDAT", "lists/clients"}}, "lists/clients", "lists/clients."},
      {"a chain ending in this directory", {{"MAILDAT", "link2"}, {"link2", "./real"}}, "real", "temp"},
      {"relative to the link's own directory",
       {{"MAILDAT", "lists/link"}, {"lists/link", "../data/list"}},
       "data/list",
       "lists/../data/list."},
  };
  for (const Case& c : cases) {
    Scenario s;
    std::filesystem::create_directory(s.path("lists"));
    std::filesystem::create_directory(s.path("data"));
    s.put_file(c.real, kFile);
    ASSERT_EQ(::chmod(s.path(c.real).c_str(), 0640), 0);
    for (const auto& [name, target] : c.links) ASSERT_EQ(::symlink(target.c_str(), s.path(name).c_str()), 0);
    s.type("n\r");
    sort_list(s.prog);
    EXPECT_EQ(s.file(c.real), kByName) << c.what;
    EXPECT_EQ(mode_of(s.path(c.real)), 0640u) << c.what;
    for (const auto& [name, target] : c.links)
      EXPECT_EQ(std::filesystem::read_symlink(s.path(name)).string(), target) << c.what;
    const auto& log = s.io.log();
    auto opened = std::find_if(log.begin(), log.end(), [&](const std::string& call) {
      // Made under its name ("open"), or given it once whole ("link").
      const bool named = call.rfind("open " + c.temp, 0) == 0 || call.rfind("link " + c.temp, 0) == 0;
      return named && (c.temp.back() == '.' || call == "open " + c.temp);
    });
    ASSERT_NE(opened, log.end()) << c.what;
    EXPECT_FALSE(s.exists(opened->substr(5))) << c.what;
    EXPECT_FALSE(s.exists("temp")) << c.what;
  }
}

TEST(SortList, AbsoluteLinkElsewhere) {
  Scenario s;
  test::TempDir other;
  test::write_file(other.file("list"), kFile);
  ASSERT_EQ(::symlink(other.file("list").c_str(), s.path("MAILDAT").c_str()), 0);
  s.type("z\r");
  sort_list(s.prog);
  EXPECT_EQ(test::read_file(other.file("list")), kByZip);
  EXPECT_EQ(entries(other.path()), std::set<std::string>{"list"});
  EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"});
}

TEST(SortList, KeepsThePermissionBitsWhateverTheUmask) {
  for (mode_t mode : {0666, 0600, 0444, 0755}) {
    Umask hold(077);
    Scenario s;
    s.put_file("MAILDAT", kFile);
    ASSERT_EQ(::chmod(s.path("MAILDAT").c_str(), mode), 0);
    s.type("n\r");
    sort_list(s.prog);
    EXPECT_EQ(s.file("MAILDAT"), kByName) << std::oct << mode;
    EXPECT_EQ(mode_of(s.path("MAILDAT")), mode) << std::oct << mode;
  }
}

// ---- Every call of the sort failing in turn ----

enum class Outcome { missing, sorted, cannot_create, cannot_write, sorted_but_reported };

struct Step {
  const char* call;
  Outcome outcome;
};

// The calls of one sort, in order, and what a failure of each one brings.
const Step kSteps[] = {
    {"open MAILDAT", Outcome::missing},  // measuring the file
    {"fstat", Outcome::missing},
    {"close", Outcome::sorted},  // only read from
    // The lock, held from the reading of the records to the rename: the
    // open, the lock, and the look that the name still names the file locked.
    {"open MAILDAT", Outcome::cannot_create},
    {"fstat", Outcome::cannot_create},
    {"flock", Outcome::cannot_create},
    {"fstat", Outcome::cannot_create},
    {"open MAILDAT", Outcome::cannot_create},
    {"fstat", Outcome::cannot_create},
    {"close", Outcome::sorted},
    {"pread", Outcome::cannot_write},
    {"fstat", Outcome::cannot_create},  // the data file's permission bits
    {"readlink MAILDAT", Outcome::cannot_create},
    {"unlink temp", Outcome::sorted},  // there was none
    {"open temp", Outcome::cannot_create},
    {"fchmod", Outcome::cannot_create},
    {"fstat", Outcome::cannot_create},  // the new file's owner and group, the data file's already
    {"write", Outcome::cannot_write},
    {"fsync", Outcome::cannot_write},
    {"close", Outcome::cannot_write},
    {"fstat", Outcome::cannot_write},  // the data file still as it was locked?
    {"rename temp MAILDAT", Outcome::cannot_write},
    {"sync_directory .", Outcome::sorted_but_reported},
    {"close", Outcome::sorted},  // the data file: the lock ends
};

void expect_outcome(const Scenario& s, Outcome outcome, const std::string& what) {
  const std::string file = s.file("MAILDAT");
  switch (outcome) {
    case Outcome::missing:
      EXPECT_TRUE(s.shows(12, 12, "Sorry, no data file exists...")) << what;
      EXPECT_EQ(file, kFile) << what;
      break;
    case Outcome::sorted:
      EXPECT_EQ(s.line(12), "") << what;
      EXPECT_EQ(file, kByName) << what;
      break;
    case Outcome::cannot_create:
    case Outcome::cannot_write:
    case Outcome::sorted_but_reported:
      EXPECT_TRUE(s.shows(10, 10, "Writing Sorted File to Disk...")) << what;
      EXPECT_TRUE(s.shows(10, 40,
                          outcome == Outcome::cannot_create ? "Sorry, unable to open file for sorting..."
                                                            : "Sorry, unable to write the sorted file..."))
          << what;
      EXPECT_EQ(s.line(11), "") << what;
      EXPECT_TRUE(s.shows(12, 1, "Press Return to continue x")) << what;
      EXPECT_EQ(file, outcome == Outcome::sorted_but_reported ? kByName : kFile) << what;
      break;
  }
  EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"}) << what << ": temp removed";
  EXPECT_FALSE(s.prog.data_file.is_open()) << what;
  EXPECT_FALSE(s.prog.aux_stream.is_open()) << what;
}

TEST(SortListFaults, TheCallsOfOneSortInOrder) {
  Scenario s;
  s.put_file("MAILDAT", kFile);
  s.type("n\r");
  sort_list(s.prog);
  std::vector<std::string> expected;
  for (const Step& step : kSteps) expected.push_back(step.call);
  EXPECT_EQ(s.io.log(), expected);
}

TEST(SortListFaults, EveryCallFailingLeavesTheDataFileWholeAndSaysSo) {
  for (std::size_t n = 1; n <= std::size(kSteps); ++n) {
    Scenario s;
    s.put_file("MAILDAT", kFile);
    s.io.fail_at(static_cast<long>(n), EIO);
    // The answer, then one answer for a wait if there is one.
    s.type("n\rx\r");
    sort_list(s.prog);
    const std::string what = std::to_string(n) + " " + kSteps[n - 1].call;
    EXPECT_TRUE(s.io.fault_hit()) << what;
    expect_outcome(s, kSteps[n - 1].outcome, what);
  }
}

// Another program writes the list, heedless of the lock, while the sort
// works: it cuts the list back or copies another list over it, as the
// records are about to be read or while the sorted copy is synced.  The
// sort never sorts part of a list: it says it could not write the sorted
// file, removes "temp", and the list stays as the other program left it.
TEST(SortListFaults, AListAnotherProgramWritesMeanwhileIsLeftAsItWrote) {
  const std::string longer = kFile + kA + kB;
  struct Case {
    const char* what;
    const char* before_call;  // the other program acts just before the first such call
    std::string written;      // what it leaves in MAILDAT
  } cases[] = {
      {"cut to nothing as the records are read", "pread", ""},
      {"cut by one record as the records are read", "pread", kC + kA},
      {"a longer list copied over it as the records are read", "pread", longer},
      {"cut to nothing while the sorted copy is synced", "fsync", ""},
      {"a shorter list copied over it while the sorted copy is synced", "fsync", kB},
      {"a longer list copied over it while the sorted copy is synced", "fsync", longer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario probe;
    probe.put_file("MAILDAT", kFile);
    probe.type("n\r");
    sort_list(probe.prog);
    const auto& log = probe.io.log();
    const long call = std::find(log.begin(), log.end(), c.before_call) - log.begin() + 1;
    ASSERT_LE(call, static_cast<long>(log.size()));

    Scenario s;
    s.put_file("MAILDAT", kFile);
    // A copy over the list, as cp makes it: the same file emptied and written afresh.
    s.io.meanwhile_at(call, [&] { s.put_file("MAILDAT", c.written); });
    s.type("n\rx\r");
    sort_list(s.prog);
    EXPECT_TRUE(s.shows(10, 40, "Sorry, unable to write the sorted file..."));
    EXPECT_TRUE(s.shows(12, 1, "Press Return to continue x"));
    EXPECT_EQ(s.file("MAILDAT"), c.written);
    EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"}) << "temp removed";
  }
}

TEST(SortListFaults, FullDiskAndShortWritesOnALargerFile) {
  // 3,000 records need two writes of the buffered copy.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += make_record("", "N " + std::to_string(3000 - i));
  // Every word differs, so the order is that of the numbers as text.
  std::vector<std::string> records;
  for (int i = 1; i <= 3000; ++i) records.push_back(make_record("", "N " + std::to_string(i)));
  std::sort(records.begin(), records.end());
  std::string sorted;
  for (const std::string& r : records) sorted += r;
  struct Case {
    const char* what;
    int write_number;
    int error;
    test::FaultyIo::Kind kind;
    bool completes;
  };
  const Case cases[] = {
      {"disk full at the first write", 1, ENOSPC, test::FaultyIo::Kind::error, false},
      {"file too large at the second write", 2, EFBIG, test::FaultyIo::Kind::error, false},
      {"a short write is carried on, not lost", 2, 0, test::FaultyIo::Kind::short_write, true},
  };
  for (const Case& c : cases) {
    Scenario probe;
    probe.put_file("MAILDAT", big);
    probe.type("n\r");
    sort_list(probe.prog);
    long call = 0;
    int writes = 0;
    for (std::size_t i = 0; i < probe.io.log().size() && call == 0; ++i)
      if (probe.io.log()[i] == "write" && ++writes == c.write_number) call = static_cast<long>(i + 1);
    ASSERT_NE(call, 0) << c.what;

    Scenario s;
    s.put_file("MAILDAT", big);
    s.io.fail_at(call, c.error, c.kind);
    s.type("n\rx\r");
    sort_list(s.prog);
    EXPECT_TRUE(s.io.fault_hit()) << c.what;
    EXPECT_EQ(s.shows(10, 40, "Sorry, unable to write the sorted file..."), !c.completes) << c.what;
    EXPECT_EQ(s.file("MAILDAT"), c.completes ? sorted : big) << c.what;
    EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"MAILDAT"}) << c.what;
  }
}

}  // namespace
}  // namespace maillist
