// Two instances of the built program at once, signals in the middle of the
// work, and files that are links or not this user's to change: real
// processes in pipe mode, keys fed over time.  Nothing confirmed is lost,
// nothing is written in the wrong place, and no file is left behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e.h"
#include "support/instance.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using namespace std::chrono_literals;
using test::Ending;
using test::eventually;
using test::file_exists;
using test::Instance;
using test::kBinary;
using test::kMenuPrompt;
using test::make_record;
using test::holds_unnamed_file_in;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::size_t kRecord = 128;
const std::string kChangedMeanwhile = "   Sorry, the list was changed meanwhile.  Press Return for menu";

// A record that says who wrote it: the phone field holds its serial.
std::string tagged_record(const std::string& who, std::uint32_t serial) {
  std::uint32_t z = serial * 2654435761u;
  return make_record(who + " CO", who + " PERSON " + std::to_string(serial % 97), std::to_string(serial) + " MAIN ST",
                     "TOWN, ST " + std::to_string(10000 + z % 90000), std::to_string(serial));
}

// The keys that type `record` into the entry form, each field ended by Enter.
std::string form_keys(const std::string& record) {
  std::string keys;
  const std::size_t offsets[] = {0, 25, 50, 85, 118, 128};
  for (int f = 0; f < 5; ++f) {
    std::string text = record.substr(offsets[f], offsets[f + 1] - offsets[f]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    keys += text + "\n";
  }
  return keys;
}

std::string records_of(const std::string& who, std::uint32_t from, std::uint32_t count) {
  std::string bytes;
  for (std::uint32_t i = 0; i < count; ++i) bytes += tagged_record(who, from + i);
  return bytes;
}

// How often each record of `bytes` stands in it.
std::map<std::string, int> census(const std::string& bytes) {
  std::map<std::string, int> seen;
  for (std::size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) ++seen[bytes.substr(at, kRecord)];
  return seen;
}

// The records of `expected` that `file` does not hold exactly once.
int losses(const std::string& file, const std::string& expected) {
  auto seen = census(file);
  int lost = 0;
  for (std::size_t at = 0; at + kRecord <= expected.size(); at += kRecord)
    if (seen[expected.substr(at, kRecord)] != 1) ++lost;
  return lost;
}

bool is_permutation_of(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.size() % kRecord) return false;
  auto split = [](const std::string& s) {
    std::vector<std::string_view> v;
    for (std::size_t at = 0; at < s.size(); at += kRecord) v.emplace_back(s.data() + at, kRecord);
    std::sort(v.begin(), v.end());
    return v;
  };
  return split(a) == split(b);
}

bool holds(const std::string& path, const std::string& record) {
  return read_file(path).find(record) != std::string::npos;
}

bool ended_well(const Ending& e) { return e.exited && e.status == 0; }

// Runs one whole session of keys to its end.
Ending session(const std::string& dir, const std::string& keys) {
  Instance i(kBinary, dir);
  i.feed(keys);
  i.close_input();
  return i.wait();
}

void report_rounds(const char* what, int rounds, int confirmed, int lost) {
  std::printf("%s: %d rounds, %d confirmed records, %d lost\n", what, rounds, confirmed, lost);
}

TEST(TwoAtOnce, AnEntryFormKeptOpenAcrossAnotherSortGoesOnAppending) {
  constexpr int kRounds = 5, kPerRound = 8;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    const std::string before = records_of("OLD", 0, 40);
    write_file(dir.file("MAILDAT"), before);
    const std::string mine = records_of("A", 1000 * round, kPerRound);
    Instance a(kBinary, dir.path());
    a.feed("3\n" + form_keys(mine.substr(0, kRecord)) + "1\n");
    ASSERT_TRUE(eventually([&] { return holds(dir.file("MAILDAT"), mine.substr(0, kRecord)); }));
    ASSERT_TRUE(a.wait_for_key_wait());

    Ending sorted = session(dir.path(), "5\nz\n6\n");
    ASSERT_TRUE(ended_well(sorted)) << sorted.told();

    std::string rest;
    for (int k = 1; k < kPerRound; ++k) rest += form_keys(mine.substr(k * kRecord, kRecord)) + (k + 1 < kPerRound ? "1\n" : "0\n");
    a.feed(rest + "6\n");
    Ending e = a.wait();
    ASSERT_TRUE(ended_well(e)) << e.told();
    int here = losses(read_file(dir.file("MAILDAT")), before + mine);
    EXPECT_EQ(here, 0) << "round " << round;
    lost += here;
  }
  report_rounds("entry form across a sort", kRounds, kRounds * kPerRound, lost);
}

TEST(TwoAtOnce, TwoEntryFormsOpenAtOnceAppendEachAtTheEnd) {
  constexpr int kRounds = 3, kPerForm = 10;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    const std::string ours[2] = {records_of("A", 0, kPerForm), records_of("B", 0, kPerForm)};
    Instance a(kBinary, dir.path()), b(kBinary, dir.path());
    Instance* forms[2] = {&a, &b};
    for (Instance* f : forms) f->feed("3\n");
    for (int k = 0; k < kPerForm; ++k) {
      for (int w = 0; w < 2; ++w) {
        const std::string record = ours[w].substr(k * kRecord, kRecord);
        forms[w]->feed(form_keys(record) + (k + 1 < kPerForm ? "1\n" : "0\n"));
        ASSERT_TRUE(eventually([&] { return holds(dir.file("MAILDAT"), record); }, 60s));
        ASSERT_TRUE(forms[w]->wait_for_key_wait());
      }
    }
    for (Instance* f : forms) {
      f->feed("6\n");
      Ending e = f->wait();
      ASSERT_TRUE(ended_well(e)) << e.told();
    }
    int here = losses(read_file(dir.file("MAILDAT")), ours[0] + ours[1]);
    EXPECT_EQ(here, 0) << "round " << round;
    lost += here;
  }
  report_rounds("two entry forms open at once", kRounds, kRounds * 2 * kPerForm, lost);
}

TEST(TwoAtOnce, TwoInstancesAddingARecordEachPerSessionKeepEveryRecord) {
  constexpr int kRounds = 100;
  TempDir dir;
  std::string expected;
  for (int round = 0; round < kRounds; ++round) {
    const std::string ra = tagged_record("A", round), rb = tagged_record("B", round);
    expected += ra + rb;
    Instance a(kBinary, dir.path()), b(kBinary, dir.path());
    a.feed("3\n" + form_keys(ra) + "0\n6\n");
    b.feed("3\n" + form_keys(rb) + "0\n6\n");
    a.close_input();
    b.close_input();
    for (Instance* i : {&a, &b}) {
      Ending e = i->wait();
      ASSERT_TRUE(ended_well(e)) << e.told();
    }
  }
  const std::string file = read_file(dir.file("MAILDAT"));
  EXPECT_EQ(file.size() % kRecord, 0u);
  int lost = losses(file, expected);
  EXPECT_EQ(lost, 0);
  report_rounds("short sessions of two instances", kRounds, 2 * kRounds, lost);
}

// A views record 1; B then sorts the list, or adds a record; then A edits a
// field of record 1 or replaces it.  After a sort the record at A's place is
// another person's: nothing is written and A is told.  After an append the
// record is still the one A read, and the change goes through.
TEST(TwoAtOnce, AnEditOrReplaceAfterAnotherInstanceChangedTheList) {
  // The sort on the Zip moves MID CO from record 1 to record 2.
  const std::string records[] = {
      make_record("MID CO", "MAX MILLER", "5 MIDDLE ST", "MTOWN, ST 55555", "2"),
      make_record("ZED CO", "ZOE ZIMMER", "9 LAST ST", "ZTOWN, ST 99999", "1"),
      make_record("ABC CO", "ANN ADAMS", "1 FIRST ST", "ATOWN, ST 11111", "3"),
  };
  const std::string before = records[0] + records[1] + records[2];
  const std::string added = make_record("NEW CO", "NED NEWMAN", "7 NEW ST", "NTOWN, ST 77777", "4");
  const std::string edited = make_record("MID CO", "MAX MILLER", "EDITED STREET", "MTOWN, ST 55555", "2");
  const std::string replaced = make_record("REP CO", "RITA ROE", "2 OTHER ST", "RTOWN, ST 22222", "5");
  struct Case {
    const char* what;
    std::string other_keys;  // what B does meanwhile
    std::string a_keys;      // A's action on record 1
    bool refused;
    std::string after;       // MAILDAT at the end, when not refused
  } cases[] = {
      {"edit after a sort", "5\nz\n6\n", "E\n3\nEDITED STREET\n", true, ""},
      {"replace after a sort", "5\nz\n6\n", "R\n" + form_keys(replaced), true, ""},
      {"edit after an append", "3\n" + form_keys(added) + "0\n6\n", "E\n3\nEDITED STREET\n", false,
       edited + records[1] + records[2] + added},
      {"replace after an append", "3\n" + form_keys(added) + "0\n6\n", "R\n" + form_keys(replaced), false,
       replaced + records[1] + records[2] + added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("MAILDAT"), before);
    Instance a(kBinary, dir.path());
    a.feed("1\nMID CO\n");
    ASSERT_TRUE(a.wait_for_key_wait());
    Ending other = session(dir.path(), c.other_keys);
    ASSERT_TRUE(ended_well(other)) << other.told();
    const std::string meanwhile = read_file(dir.file("MAILDAT"));

    a.feed(c.a_keys);
    ASSERT_TRUE(a.wait_for_key_wait());
    a.close_input();
    Ending e = a.wait();
    if (c.refused) {
      EXPECT_EQ(e.screen_line(20).substr(0, kChangedMeanwhile.size()), kChangedMeanwhile) << e.out;
      EXPECT_EQ(read_file(dir.file("MAILDAT")), meanwhile);
    } else {
      EXPECT_EQ(read_file(dir.file("MAILDAT")), c.after);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"MAILDAT"});
  }
}

// A folder on a ramfs, mounted for the test and unmounted after it; empty
// path() when it cannot be mounted (not root, no ramfs, a container that
// forbids mounts), with the reason in why().
class RamfsDir {
 public:
  RamfsDir() : path_(outer_.file("ramfs")) {
    if (::mkdir(path_.c_str(), 0700) != 0 || ::mount("ramfs", path_.c_str(), "ramfs", 0, "mode=0700") != 0) {
      why_ = std::string("cannot mount a ramfs: ") + std::strerror(errno);
      path_.clear();
    }
  }
  ~RamfsDir() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  RamfsDir(const RamfsDir&) = delete;
  RamfsDir& operator=(const RamfsDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& why() const { return why_; }

 private:
  TempDir outer_;
  std::string path_;
  std::string why_;
};

// One round of the race on record 1.  Instance B stands at the Street of
// record 1's Edit.  Another program writes the list in place (record 2's
// own bytes again), and at once instance A shows record 1 and B types its
// new Street and confirms it: on a file system whose times move in coarse
// steps, B's write may leave the file's size and time as A saw them.  Then
// A edits the same Street, or replaces the record.  With `set_time_back`,
// the file's time is also put back after B's edit to what A saw (a restore
// tool, a clock stepped back).  B's confirmed edit must survive: A is
// refused ("changed meanwhile"), whatever the file's size and time say.
// Returns whether B's edit was lost.
bool edit_lost_in_race(const std::string& dir, bool replace, bool set_time_back) {
  const std::string other = make_record("ZED CO", "ZOE ZIMMER", "9 LAST ST", "ZTOWN, ST 99999", "1");
  const std::string list = dir + "/MAILDAT";
  write_file(list, make_record("MID CO", "MAX MILLER", "5 MIDDLE ST", "MTOWN, ST 55555", "2") + other);
  Instance a(kBinary, dir), b(kBinary, dir);
  b.feed("1\nMID CO\ne\n3\n");
  EXPECT_TRUE(a.wait_for_key_wait() && b.wait_for_key_wait());
  const int fd = ::open(list.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(::pwrite(fd, other.data(), other.size(), kRecord), static_cast<ssize_t>(kRecord));
  ::close(fd);
  a.feed("1\nMID CO\n");
  EXPECT_TRUE(a.wait_for_key_wait());
  struct stat seen {};
  EXPECT_EQ(::stat(list.c_str(), &seen), 0);
  b.feed("B STREET\nm\n6\n");
  b.close_input();
  Ending confirmed_by_b = b.wait();
  EXPECT_TRUE(ended_well(confirmed_by_b)) << confirmed_by_b.told();
  const std::string confirmed = make_record("MID CO", "MAX MILLER", "B STREET", "MTOWN, ST 55555", "2");
  EXPECT_EQ(read_file(list), confirmed + other) << "B's edit";
  if (set_time_back) {
    const timespec times[2] = {{0, UTIME_OMIT}, seen.st_mtim};
    EXPECT_EQ(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
  }
  const std::string replaced = make_record("REP CO", "RITA ROE", "2 OTHER ST", "RTOWN, ST 22222", "5");
  a.feed(replace ? "R\n" + form_keys(replaced) : "E\n3\nA STREET\n");
  EXPECT_TRUE(a.wait_for_key_wait());
  a.feed("\n6\n");
  a.close_input();
  Ending e = a.wait();
  EXPECT_TRUE(e.exited) << e.told();
  return read_file(list) != confirmed + other;
}

// On a ramfs an in-place write of the same length may leave the file's size
// and modification time as they were: the stamp cannot tell another
// instance's edit, and only the record's bytes can.
TEST(TwoAtOnce, AnEditOrReplaceOnARamfsNeverOverwritesAnotherInstancesConfirmedEdit) {
  RamfsDir ram;
  if (ram.path().empty()) GTEST_SKIP() << ram.why();
  constexpr int kRounds = 200;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) lost += edit_lost_in_race(ram.path(), round % 2 == 1, false);
  std::printf("race on a ramfs: %d rounds (Edit and Replace by turns), %d confirmed edits lost\n", kRounds, lost);
  EXPECT_EQ(lost, 0);
}

// The same when the other instance's edit is followed by its file's time
// being set back: on any file system.
TEST(TwoAtOnce, AnEditOrReplaceAfterTheTimeWasSetBackNeverOverwritesAConfirmedEdit) {
  constexpr int kRounds = 10;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    lost += edit_lost_in_race(dir.path(), round % 2 == 1, true);
  }
  std::printf("time set back: %d rounds (Edit and Replace by turns), %d confirmed edits lost\n", kRounds, lost);
  EXPECT_EQ(lost, 0);
}

// A large list: a million records, whose phone fields hold their serials.
// Under the sanitizers the program is several times slower, so a quarter of
// that keeps the work under way as long, and the test within its time.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kLarge = 250000;
#else
constexpr std::uint32_t kLarge = 1000000;
#endif

std::string big_list(std::uint32_t count) {
  std::string bytes;
  bytes.reserve(std::size_t{count} * kRecord);
  for (std::uint32_t i = 0; i < count; ++i) bytes += tagged_record(i % 3 ? "P" : "Q", i);
  return bytes;
}

// The last round sorts through a MAILDAT link where /proc cannot be had:
// each sort's new file, beside the link's target, bears a name of its own,
// and neither sort's look for leftovers takes the other's.
TEST(TwoAtOnce, TwoSortsAtOnceNeverLeaveTheListShortOrMissing) {
  constexpr int kRounds = 5;
  const std::string before = big_list(kLarge);
  int short_or_missing = 0, named_seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    const bool named = round == kRounds - 1;
    std::string why;
    if (named && test::without_proc(kBinary, {}, why).empty()) {
      std::printf("two sorts at once, new files named: skipped, %s\n", why.c_str());
      break;
    }
    TempDir dir;
    // Where the list and the sorts' new files are.
    const std::string folder = named ? dir.file("sub") : dir.path();
    if (named) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      write_file(folder + "/list.dat", before);
      ASSERT_EQ(::symlink("sub/list.dat", dir.file("MAILDAT").c_str()), 0);
    } else {
      write_file(dir.file("MAILDAT"), before);
    }
    const std::vector<std::string> unshare = named ? test::without_proc(kBinary, {}, why) : std::vector<std::string>{};
    std::optional<Instance> first, second;
    for (std::optional<Instance>* i : {&first, &second}) {
      if (named) i->emplace("/usr/bin/unshare", dir.path(), unshare);
      else i->emplace(kBinary, dir.path());
    }
    Instance &a = *first, &b = *second;
    a.feed("5\nz\n6\n");
    b.feed("5\nn\n6\n");
    a.close_input();
    b.close_input();
    // The watcher: stat the list all along, until both have ended.
    long looks = 0;
    while (a.running() || b.running()) {
      struct stat st;
      ++looks;
      if (::stat(dir.file("MAILDAT").c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != before.size())
        ++short_or_missing;
      if (named && looks % 64 == 0)
        for (const std::string& name : names_in(folder)) named_seen += test::is_marked_new_file(name);
    }
    for (Instance* i : {&a, &b}) {
      Ending e = i->wait();
      EXPECT_TRUE(ended_well(e)) << e.told();
    }
    EXPECT_TRUE(is_permutation_of(read_file(dir.file("MAILDAT")), before)) << "round " << round;
    EXPECT_EQ(names_in(folder), std::set<std::string>{named ? "list.dat" : "MAILDAT"});
    EXPECT_GT(looks, 0);
    if (named) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file("MAILDAT")));
      EXPECT_GT(named_seen, 0) << "no named new file was seen";
    }
  }
  EXPECT_EQ(short_or_missing, 0);
  std::printf("two sorts at once: %d rounds of %u records, %d looks short or missing, %d looks at named new files\n",
              kRounds, static_cast<unsigned>(kLarge), short_or_missing, named_seen);
}

// Another program rewrites the list in place, without the lock, over and
// over (a user restoring backups: `cp big MAILDAT; cp small MAILDAT`), while
// short search sessions run one after another beside it: a key that misses,
// one that is found and continued, and an empty key stepped through.  None
// dies by a signal; each ends at the menu's Exit.
TEST(OtherPrograms, SearchesNeverDieWhileAnotherProgramRewritesTheListInPlace) {
  constexpr int kRewrites = 400;  // rounds of the two copies
  constexpr int kSessions = 300;
  constexpr auto kTime = 60s;
  TempDir dir;
  // Large enough to be read by several threads at once, and for a copy of
  // it to take a while.
  write_file(dir.file("big"), records_of("BIG", 0, 100000));
  write_file(dir.file("small"), records_of("SMALL", 0, 20));
  write_file(dir.file("MAILDAT"), read_file(dir.file("big")));
  Instance rewriter("/bin/sh", dir.path(),
                    {"-c", "i=0; while [ $i -lt " + std::to_string(kRewrites) +
                               " ]; do cp big MAILDAT; cp small MAILDAT; i=$((i+1)); done"});
  rewriter.close_input();
  const std::string keys[] = {
      "1\nFeatherstonehaugh\n\n6\n",
      "1\nPERSON 1\nc\nc\n\nm\n6\n",
      "1\n\nc\nc\nc\n\nm\n6\n",
  };
  const auto until = std::chrono::steady_clock::now() + kTime;
  int sessions = 0, deaths = 0, other_ends = 0;
  while (sessions < kSessions && std::chrono::steady_clock::now() < until && rewriter.running()) {
    Ending e = session(dir.path(), keys[sessions % 3]);
    ++sessions;
    if (!e.exited) {
      ++deaths;
      ADD_FAILURE() << "session " << sessions << ": " << e.told();
    } else if (e.status != 0) {
      ++other_ends;
      ADD_FAILURE() << "session " << sessions << ": " << e.told();
    }
  }
  Ending r = rewriter.wait(kTime);
  EXPECT_TRUE(ended_well(r)) << "the rewrites: " << r.told();
  std::printf("searches beside in-place rewrites: %d sessions, %d died by a signal, %d ended otherwise\n", sessions,
              deaths, other_ends);
  EXPECT_GT(sessions, 0);
  EXPECT_EQ(deaths, 0);
}

// Sorts of a large list while another program copies a big and a small
// list over it in turn, without the lock (a user restoring backups).  None
// dies by a signal or leaves its temporary file, and after each the list is
// whole: the big or the small list sorted, or one of the two as the last
// copy left it, never a mixture or a part of one.  Each round starts from
// the big list; its copier makes one to three pairs of copies, ending on
// either list, and starts before the sort, as the sort takes the lock, once
// the sorted copy is being written, or runs to its end before the sort.
TEST(OtherPrograms, SortsNeverDieOrMixListsWhileAnotherProgramCopiesOverTheList) {
  constexpr int kRounds = 160;
  constexpr auto kTime = 60s;
  const std::string big = records_of("BIG", 0, 100000);  // read by several threads
  const std::string small = records_of("SMALL", 0, 20);
  const std::string answer = "n\n\n6\n";  // a failure's wait takes the Return
  // The two sorted on their own, nothing else at work.
  auto sorted_alone = [&](const std::string& list) {
    TempDir dir;
    write_file(dir.file("MAILDAT"), list);
    Ending e = session(dir.path(), "5\n" + answer);
    EXPECT_TRUE(ended_well(e)) << e.told();
    return read_file(dir.file("MAILDAT"));
  };
  const std::string sorted_big = sorted_alone(big), sorted_small = sorted_alone(small);
  ASSERT_TRUE(is_permutation_of(sorted_big, big) && sorted_big != big);
  ASSERT_TRUE(is_permutation_of(sorted_small, small) && sorted_small != small);

  enum Phase { before_the_sort, at_the_lock, during_the_write, all_done_first };
  TempDir dir;
  write_file(dir.file("big"), big);
  write_file(dir.file("small"), small);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  std::map<std::string, int> found;
  int rounds = 0, deaths = 0;
  // One round; with `named`, MAILDAT is a link to sub/list.dat and the sort
  // runs where /proc cannot be had, so that its new file beside the list
  // bears a name of its own.
  auto one_round = [&](Phase phase, bool named, const std::vector<std::string>& unshare) {
    const std::string list_file = named ? dir.file("sub/list.dat") : dir.file("MAILDAT");
    const std::string folder = named ? dir.file("sub") : dir.path();
    std::filesystem::remove(dir.file("MAILDAT"));
    write_file(list_file, big);
    if (named) std::filesystem::create_symlink("sub/list.dat", dir.file("MAILDAT"));
    std::optional<Instance> copier;
    auto start_copier = [&] {
      copier.emplace("/bin/sh", dir.path(),
                     std::vector<std::string>{"-c", "i=0; while [ $i -lt " + std::to_string(1 + rounds % 3) +
                                                        " ]; do cp big MAILDAT; cp small MAILDAT; i=$((i+1)); done" +
                                                        (rounds / 4 % 2 ? "; cp big MAILDAT" : "")});
      copier->close_input();
    };
    if (phase == before_the_sort || phase == all_done_first) start_copier();
    if (phase == all_done_first) {
      ASSERT_TRUE(ended_well(copier->wait(60s)));
    }
    std::optional<Instance> sorting;
    if (named) sorting.emplace("/usr/bin/unshare", dir.path(), unshare);
    else sorting.emplace(kBinary, dir.path());
    Instance& sort = *sorting;
    sort.feed("5\n");
    ASSERT_TRUE(sort.wait_for_key_wait());
    if (phase == at_the_lock) start_copier();
    sort.feed(answer);
    sort.close_input();
    if (phase == during_the_write) {
      bool writing = false;
      eventually(
          [&] {
            if (!named) writing = file_exists(dir.file("temp"));
            for (const std::string& name : named ? names_in(folder) : std::set<std::string>{})
              writing = writing || test::is_marked_new_file(name);
            return writing || !sort.running();
          },
          30s);
      if (named) {
        EXPECT_TRUE(writing) << "the sort's named new file was never seen";
      }
      start_copier();
    }
    Ending e = sort.wait();
    Ending c = copier->wait(60s);
    ASSERT_TRUE(ended_well(c)) << "the copier: " << c.told();
    if (!e.exited) ++deaths;
    EXPECT_TRUE(ended_well(e)) << e.told();
    const std::string list = read_file(list_file);
    const char* what = list == sorted_big     ? "the big list sorted"
                       : list == sorted_small ? "the small list sorted"
                       : list == big          ? "the big list"
                       : list == small        ? "the small list"
                                              : nullptr;
    EXPECT_TRUE(what) << "the list holds " << list.size() / kRecord << " records, neither list whole: "
                      << losses(list, big) << " of the big list's missing, " << losses(list, small)
                      << " of the small one's";
    ++found[what ? what : "something else"];
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"MAILDAT", "big", "small", "sub"}));
    EXPECT_EQ(names_in(dir.file("sub")), named ? std::set<std::string>{"list.dat"} : std::set<std::string>{});
    if (named) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file("MAILDAT")));
      std::filesystem::remove(list_file);
    }
  };
  const auto until = std::chrono::steady_clock::now() + kTime;
  for (; rounds < kRounds && std::chrono::steady_clock::now() < until; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    one_round(static_cast<Phase>(rounds % 4), false, {});
  }
  std::string why;
  const std::vector<std::string> unshare = test::without_proc(kBinary, {}, why);
  if (unshare.empty()) {
    std::printf("sorts beside copies, new file named: skipped, %s\n", why.c_str());
  } else {
    SCOPED_TRACE("a round with the new file named");
    one_round(during_the_write, true, unshare);
    ++rounds;
  }
  std::printf("sorts beside copies over the list: %d rounds, %d died by a signal;", rounds, deaths);
  for (const auto& [what, count] : found) std::printf(" %s %d,", what.c_str(), count);
  std::printf("\n");
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(deaths, 0);
}

// The list is cut to nothing after the search has read it, while the
// program waits for the key, or with a record on view before Continue: the
// search goes on with what is there now and the session ends at Exit.
TEST(OtherPrograms, AListCutToNothingWhileASearchWaitsIsSearchedAsItIsNow) {
  const std::string list = records_of("BIG", 0, 100000);
  struct Case {
    const char* what;
    std::string before;  // keys up to the wait
    std::string after;   // once the list is empty
  } cases[] = {
      {"at the key prompt", "1\n", "x\n\n6\n"},
      {"with a record on view, before Continue", "1\nPERSON 1\n", "c\n\n6\n"},
      {"with a record on view, before an Edit", "1\nPERSON 1\n", "e\n3\nNEW STREET\n\n6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("MAILDAT"), list);
    Instance a(kBinary, dir.path());
    a.feed(c.before);
    ASSERT_TRUE(a.wait_for_key_wait());
    ASSERT_EQ(::truncate(dir.file("MAILDAT").c_str(), 0), 0);
    a.feed(c.after);
    a.close_input();
    Ending e = a.wait();
    EXPECT_TRUE(ended_well(e)) << e.told();
    EXPECT_EQ(read_file(dir.file("MAILDAT")), "") << "nothing written into the emptied list";
  }
}

// The bytes the process `pid` has read so far (rchar of /proc/PID/io), or -1.
long long bytes_read_by(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string word;
  long long n = -1;
  while (in >> word)
    if (word == "rchar:" && in >> n) return n;
  return -1;
}

// Another program cuts the list back while a search reads it (100 tries,
// each cut after a different share of the list has been read): the search
// finds the key in records the cut takes away.  The record view never shows
// such a record (its bytes past the end read as 0xFF): the search goes on,
// and with nothing left the notice says no match was found.
TEST(OtherPrograms, ASearchNeverShowsARecordCutAwayWhileItRan) {
  constexpr int kTries = 100;
  constexpr std::uint32_t kRecords = 200000;
  // The key stands in ten records near the end, and only there.
  std::string list = records_of("BIG", 0, kRecords);
  for (std::uint32_t r = kRecords * 9 / 10; r < kRecords * 9 / 10 + 10; ++r)
    list.replace(std::size_t{r} * kRecord, kRecord,
                 make_record("FEATHERSTONE CO", "FAY FEATHERSTONE", std::to_string(r) + " ELM ST", "TOWN, ST 12345"));
  const std::size_t kept = list.size() / 2;
  TempDir dir;
  const std::string path = dir.file("MAILDAT");
  write_file(path, list);
  int shown = 0, not_found = 0, gone_shown = 0;
  for (int t = 0; t < kTries; ++t) {
    SCOPED_TRACE("try " + std::to_string(t));
    Instance i(kBinary, dir.path());
    i.feed("1\n");
    ASSERT_TRUE(i.wait_for_key_wait());
    const long long before = bytes_read_by(i.pid());
    // Cut once this much more has been read, from a twentieth of the list
    // to two thirds of it (the search's threads read it side by side), or
    // once the reading has stopped.
    const long long share = static_cast<long long>(list.size()) * (5 + 60 * t / kTries) / 100;
    i.feed("FEATHERSTONE\n");
    long long read = 0;
    auto changed = std::chrono::steady_clock::now();
    for (long long now = 0; (now = bytes_read_by(i.pid()) - before) < share;) {
      if (now != read) changed = std::chrono::steady_clock::now();
      read = now;
      if (read > 0 && std::chrono::steady_clock::now() - changed > 50ms) break;
      if (std::chrono::steady_clock::now() - changed > 10s) break;
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
    EXPECT_TRUE(i.wait_for_key_wait());
    i.close_input();
    const Ending e = i.wait();
    EXPECT_TRUE(e.exited) << e.told();
    if (e.out.find("Data for Record No.") != std::string::npos) {
      ++shown;
      const bool holds_key = e.screen_line(6).find("FAY FEATHERSTONE") != std::string::npos;
      if (!holds_key) ++gone_shown;
      EXPECT_TRUE(holds_key) << e.screen_line(2) << " shows a record that is not there:\n" << e.out;
    } else {
      ++not_found;
      EXPECT_NE(e.out.find("No Match Found, Press RETURN for Menu"), std::string::npos) << e.out;
    }
    // The list whole again for the next try.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, list.data() + kept, list.size() - kept, static_cast<off_t>(kept)),
              static_cast<ssize_t>(list.size() - kept));
    ::close(fd);
  }
  std::printf("searches beside a cut: %d tries, %d showed a record, %d of them one cut away, %d found none\n", kTries,
              shown, gone_shown, not_found);
  EXPECT_EQ(gone_shown, 0);
}

// The labels of `list` as MAILDAT.LST holds them.
std::string labels_of(const std::string& list) {
  std::string out;
  out.reserve(list.size() / kRecord * 129);
  for (std::size_t at = 0; at < list.size(); at += kRecord) {
    out += "\r\n";
    out.append(list, at, 25);
    out += "\r\n";
    out.append(list, at + 25, 25);
    out += "\r\n";
    out.append(list, at + 50, 35);
    out += "\r\n";
    out.append(list, at + 85, 32);
    out += "\r\n\r\n";
  }
  return out;
}

// Each ending signal arrives while a sort, or a label run to MAILDAT.LST, is
// under way: the program finishes or undoes the work, leaves no file behind,
// and ends with 128 + the signal number.
TEST(Signals, DuringASortOrALabelRunLeaveNoStrayFileAndEndWith128PlusTheSignal) {
  const std::string before = big_list(kLarge);
  const std::string labels = labels_of(before);
  const std::string old_labels = labels_of(before.substr(0, 3 * kRecord));
  for (const char* work : {"sort", "labels"}) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(work) + " " + strsignal(sig));
      TempDir dir;
      write_file(dir.file("MAILDAT"), before);
      write_file(dir.file("MAILDAT.LST"), old_labels);
      const auto names = names_in(dir.path());
      Instance i(kBinary, dir.path());
      const bool sort = std::string(work) == "sort";
      i.feed(sort ? "5\nz\n" : "4\ny\n");
      // Under way: the sorted copy or the new labels have begun.
      bool under_way = eventually(
          [&] {
            if (names_in(dir.path()) != names || holds_unnamed_file_in(i.pid(), dir.path())) return true;
            struct stat st;
            return !sort && ::stat(dir.file("MAILDAT.LST").c_str(), &st) == 0 &&
                   static_cast<std::size_t>(st.st_size) != old_labels.size();
          },
          30s);
      EXPECT_TRUE(under_way);
      i.signal(sig);
      Ending e = i.wait();
      EXPECT_TRUE(e.exited) << "killed by signal " << e.signal;
      EXPECT_EQ(e.status, 128 + sig);
      EXPECT_EQ(names_in(dir.path()), names);
      const std::string list = read_file(dir.file("MAILDAT"));
      EXPECT_TRUE(list == before || is_permutation_of(list, before));
      const std::string printed = read_file(dir.file("MAILDAT.LST"));
      EXPECT_TRUE(printed == old_labels || printed == labels) << "MAILDAT.LST has " << printed.size() << " bytes";
    }
  }
}

// An import still waiting for its standard input has written nothing: an
// ending signal ends it then, not only when the input ends.
TEST(Signals, EndAnImportWaitingForItsStandardInputAtOnce) {
  const std::string list = records_of("I", 0, 3);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    write_file(dir.file("MAILDAT"), list);
    Instance i(kBinary, dir.path(), false, {"import", "-"});
    i.feed("Name,Street\nANN ADAMS,1 MAIN ST\n");
    ASSERT_TRUE(i.wait_for_key_wait());
    i.signal(sig);
    Ending e = i.wait(30s);
    EXPECT_TRUE(e.exited) << e.told();
    EXPECT_EQ(e.status, 128 + sig);
    EXPECT_EQ(e.err, "maillist import: interrupted; nothing was imported\n");
    EXPECT_EQ(read_file(dir.file("MAILDAT")), list);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"MAILDAT"});
  }
}

// The pid of the one child of `parent`, or -1.
int child_of(int parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  int pid = -1;
  return in >> pid ? pid : -1;
}

TEST(Signals, SigquitOnATerminalGivesTheTerminalBackInCookedMode) {
  TempDir dir;
  TempDir notes;
  const std::string command = "sh -c '" + kBinary + "; echo $? > " + notes.file("status") + "; stty -a > " +
                              notes.file("stty") + "; sleep 60'";
  test::TmuxPane pane(dir.path(), command);
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt)) << pane.capture();
  int program = child_of(pane.pid());
  ASSERT_GT(program, 0);
  ::kill(program, SIGQUIT);
  ASSERT_TRUE(eventually([&] { return read_file(notes.file("stty")).find("speed") != std::string::npos; }, 30s));
  EXPECT_EQ(read_file(notes.file("status")), "131\n");
  std::string modes = " " + read_file(notes.file("stty")) + " ";
  std::replace(modes.begin(), modes.end(), '\n', ' ');
  for (const char* mode : {" icanon", " echo ", " isig", " icrnl", " opost"})
    EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in " << modes;
}

// A folder "list" that the program works in, and "other" beside it.
struct TwoFolders {
  TempDir top;
  std::string list = top.file("list");
  std::string other = top.file("other");
  TwoFolders() {
    std::filesystem::create_directory(list);
    std::filesystem::create_directory(other);
  }
};

TEST(Links, LabelsReplaceAMaildatLstLinkInsteadOfWritingThroughIt) {
  const std::string list = records_of("L", 0, 5);
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file elsewhere");
    TwoFolders f;
    write_file(f.list + "/MAILDAT", list);
    if (!dangling) write_file(f.other + "/kept", "NOT LABELS");
    std::filesystem::create_symlink("../other/kept", f.list + "/MAILDAT.LST");
    Ending e = session(f.list, "4\ny\n6\n");
    EXPECT_TRUE(ended_well(e)) << e.told();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(f.list + "/MAILDAT.LST")));
    EXPECT_EQ(read_file(f.list + "/MAILDAT.LST"), labels_of(list));
    EXPECT_EQ(names_in(f.list), (std::set<std::string>{"MAILDAT", "MAILDAT.LST"}));
    if (dangling) {
      EXPECT_EQ(names_in(f.other), std::set<std::string>{});
    } else {
      EXPECT_EQ(read_file(f.other + "/kept"), "NOT LABELS");
    }
  }
}

TEST(Links, ASortThroughAMaildatLinkLeavesAnUnrelatedTempBesideItsTargetAlone) {
  TwoFolders f;
  const std::string list = records_of("S", 0, 50);
  write_file(f.other + "/data", list);
  write_file(f.other + "/data.temp", "SOMEONE ELSE'S");
  std::filesystem::create_symlink("../other/data", f.list + "/MAILDAT");
  Ending e = session(f.list, "5\nz\n6\n");
  EXPECT_TRUE(ended_well(e)) << e.told();
  EXPECT_EQ(read_file(f.other + "/data.temp"), "SOMEONE ELSE'S");
  EXPECT_EQ(names_in(f.other), (std::set<std::string>{"data", "data.temp"}));
  EXPECT_EQ(names_in(f.list), std::set<std::string>{"MAILDAT"});
  EXPECT_TRUE(std::filesystem::is_symlink(f.list + "/MAILDAT"));
  const std::string sorted = read_file(f.other + "/data");
  EXPECT_TRUE(is_permutation_of(sorted, list));
  EXPECT_NE(sorted, list);
}

// The permission cases run the program as nobody when the tests run as root
// (root may write any file); otherwise as the user, on the user's own file.
struct Permissions {
  TwoFolders f;
  bool as_nobody = test::can_run_as_nobody();
  Permissions() {
    std::filesystem::permissions(f.top.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(f.list, std::filesystem::perms(0777));
  }
  std::string data() const { return f.list + "/MAILDAT"; }
  // Whether nobody can reach the folder and run the program (the temporary
  // directory or the build may lie below a folder closed to other users).
  bool reachable() const {
    if (!as_nobody) return true;
    auto r = test::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
                        "test -w \"$0\" && test -x \"$1\"", f.list, kBinary});
    return r.status == 0;
  }
  // Runs the keys and ends the input where the program then waits: the
  // final screen shows what it waits on.
  Ending until_it_waits(const std::string& keys) {
    Instance i(kBinary, f.list, as_nobody);
    i.feed(keys);
    EXPECT_TRUE(i.wait_for_key_wait());
    i.close_input();
    return i.wait();
  }
};

TEST(Permissions, ASortRefusesADataFileThisUserMayNotWrite) {
  Permissions p;
  if (!p.reachable()) GTEST_SKIP() << "nobody cannot reach " << p.f.list << " or run " << kBinary;
  const std::string list = records_of("R", 0, 20);
  write_file(p.data(), list);
  ::chmod(p.data().c_str(), 0444);
  struct stat was;
  ASSERT_EQ(::stat(p.data().c_str(), &was), 0);
  Ending e = p.until_it_waits("5\nz\n");
  EXPECT_NE(e.out.find("Sorry, unable to open file for sorting..."), std::string::npos) << e.out;
  struct stat now;
  ASSERT_EQ(::stat(p.data().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_uid, was.st_uid);
  EXPECT_EQ(now.st_mode & 07777, 0444u);
  EXPECT_EQ(read_file(p.data()), list);
  EXPECT_EQ(names_in(p.f.list), std::set<std::string>{"MAILDAT"});
}

TEST(Permissions, AnUnreadableDataFileIsReportedAsUnreadableNotMissing) {
  for (const char* keys : {"1\n", "2\n", "4\nn\n", "5\n"}) {
    SCOPED_TRACE(keys);
    Permissions p;
    if (!p.reachable()) GTEST_SKIP() << "nobody cannot reach " << p.f.list << " or run " << kBinary;
    write_file(p.data(), records_of("U", 0, 3));
    if (p.as_nobody) {
      const passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      ASSERT_EQ(::chown(p.data().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ::chmod(p.data().c_str(), 0200);
    Ending e = p.until_it_waits(keys);
    const std::string at_column_12(11, ' ');
    const std::string message = at_column_12 + "Sorry, unable to read the data file...";
    EXPECT_EQ(e.screen_line(12).substr(0, message.size()), message) << e.out;
    EXPECT_EQ(e.screen_line(14).substr(0, 36), at_column_12 + "Press Return to continue") << e.out;
  }
}

TEST(Permissions, LabelsToTheFileFromAnUnreadableDataFileLeaveTheOldLabelsWhole) {
  Permissions p;
  if (!p.reachable()) GTEST_SKIP() << "nobody cannot reach " << p.f.list << " or run " << kBinary;
  write_file(p.data(), records_of("U", 0, 3));
  ::chmod(p.data().c_str(), 0);
  const std::string old_labels = "old labels\r\n";
  const std::string labels = p.f.list + "/MAILDAT.LST";
  write_file(labels, old_labels);
  ::chmod(labels.c_str(), 0666);
  Ending e = p.until_it_waits("4\ny\n");
  EXPECT_NE(e.out.find("Sorry, unable to read the data file..."), std::string::npos) << e.out;
  EXPECT_EQ(read_file(labels), old_labels);
  EXPECT_EQ(names_in(p.f.list), (std::set<std::string>{"MAILDAT", "MAILDAT.LST"}));
}

// The test itself holds the lock, as another instance would, while the
// program in a tmux pane wants to append a record.
TEST(Waiting, ForTheLockIsShownOnRow25AndTheRowPutBack) {
  const std::string kExitPrompt = "   Enter 0 to Exit, any other character to continue";
  const std::string kWaiting = "Waiting for another maillist to finish with MAILDAT...";
  for (bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "SIGTERM while waiting" : "the other lets go");
    TempDir dir;
    const std::string one = tagged_record("W", 1);
    write_file(dir.file("MAILDAT"), one);
    // Close-on-exec, so that the tmux server started below does not hold it too.
    int other = ::open(dir.file("MAILDAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    test::TmuxPane pane(dir.path(), kBinary);
    ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt)) << pane.capture();
    pane.type("3");
    pane.press("Enter");
    for (const char* field : {"WAITING CO", "", "", "", ""}) {
      if (*field) pane.type(field);
      pane.press("Enter");
    }
    ASSERT_TRUE(pane.wait_for_line(25, kWaiting)) << pane.capture();
    EXPECT_EQ(read_file(dir.file("MAILDAT")), one);
    if (terminated) {
      const int program = pane.pid();
      ASSERT_GT(program, 0);
      ::kill(program, SIGTERM);
      EXPECT_EQ(pane.wait_exit(), 128 + SIGTERM);
      ::close(other);
      EXPECT_EQ(read_file(dir.file("MAILDAT")), one);
      continue;
    }
    ::close(other);
    ASSERT_TRUE(pane.wait_for_line(18, kExitPrompt)) << pane.capture();
    EXPECT_EQ(pane.line(25), "");
    EXPECT_EQ(read_file(dir.file("MAILDAT")), one + make_record("WAITING CO", ""));
    pane.type("0");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  }
}

}  // namespace
}  // namespace maillist
