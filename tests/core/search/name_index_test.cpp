// The name index: its load and the byte-exact key search.
#include "core/search/name_index.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "core/store/parallel.h"
#include "generator.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;
// A data file that holds `records`, and its index loaded (a copy) or viewed in place.
enum class Form { copy, view };
struct Indexed : test::Files {
  explicit Indexed(const std::string& records, Form form = Form::copy) {
    put_file("MAILDAT", records);
    EXPECT_TRUE(data.open(io, "MAILDAT", O_RDONLY));
    if (form == Form::copy) index.load(data);
    else index.view(data);
  }
  DataFile data;
  NameIndex index;
};

TEST(NameIndex, HoldsTheFirstFiftyBytesOfEveryRecordInFileOrder) {
  std::string a = make_record("Acme", "Jones", "1 Main St", "Springfield, IL 62701", "5551234");
  std::string b = make_record("", "Smith", "2 Oak Ave");
  Indexed s(a + b + "tail");  // a trailing part-record gets an entry too
  EXPECT_TRUE(s.index.loaded());
  EXPECT_EQ(s.index.byte_length(), 150);
  EXPECT_EQ(s.index.record_count(), 3);
  std::string table(s.index.data(), s.index.data() + 150);
  EXPECT_EQ(table, a.substr(0, 50) + b.substr(0, 50) + "tail" + std::string(46, '\xff'));
  s.index.mark_stale();
  EXPECT_FALSE(s.index.loaded());
  EXPECT_EQ(s.index.byte_length(), 150) << "a stale index keeps its bytes until it is loaded again";
  s.index.release();
  EXPECT_EQ(s.index.byte_length(), 0);
  EXPECT_EQ(s.index.capacity(), 0u);
}

TEST(NameIndex, EmptyFileGivesAnEmptyLoadedIndex) {
  Indexed s("");
  EXPECT_TRUE(s.index.loaded());
  EXPECT_EQ(s.index.byte_length(), 0);
  EXPECT_EQ(s.index.record_count(), 0);
  EXPECT_EQ(s.index.find("", 0), -1);
  EXPECT_EQ(s.index.find("a", 0), -1);
}

TEST(NameIndex, HitsNameTheirRecordAndContinueStartsAtTheNextEntry) {
  EXPECT_EQ(NameIndex::record_offset_of(0), 0);
  EXPECT_EQ(NameIndex::record_offset_of(49), 0);
  EXPECT_EQ(NameIndex::record_offset_of(50), 128);
  EXPECT_EQ(NameIndex::record_offset_of(27 * 50 + 31), 27 * 128);
  EXPECT_EQ(NameIndex::next_entry(0), 50);
  EXPECT_EQ(NameIndex::next_entry(49), 50);
  EXPECT_EQ(NameIndex::next_entry(77), 100);
}

struct KeyCase {
  const char* key;
  std::int64_t start;
  std::int64_t found;
};

TEST(FindKey, ExactBytesAcrossFieldAndRecordBoundaries) {
  // Entry 0: "Acme Corporation Limited " + "Jones..."; entry 1: "Smith" in the Company.
  Indexed s(make_record("Acme Corporation Limited", "Jones") + make_record("Smith Brothers", "Ann Smith") +
            make_record("Baker", "Zed Q. Public"));
  const KeyCase cases[] = {
      {"Jones", 0, 25},
      {"smith", 0, -1},                // case matters
      {"SMITH", 0, -1},
      {"Smith", 0, 50},                // the Company of record 2
      {"Smith", 51, 79},               // its Name
      {"Limited Jones", 0, 17},        // across the Company/Name boundary, one blank
      {"Limited  Jones", 0, -1},       // spaces count like any other byte
      {"                    Smith", 0, 30},  // 25 bytes, across the record boundary
      {"", 0, 0},                      // the empty key matches at the start itself
      {"", 77, 77},
      {"Public", 125, 132},
      {"Public", 133, -1},
      {"Acme", 150, -1},               // start at the end: nothing
      {"Acme", 1000, -1},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(s.index.find(c.key, c.start), c.found) << '"' << c.key << "\" from " << c.start;
}

TEST(FindKey, KeyOfTwentyFiveCharactersIsSearchedWhole) {
  std::string company = "ABCDEFGHIJKLMNOPQRSTUVWX";
  Indexed s(make_record(company, "Y") + make_record(company, "Z"));
  EXPECT_EQ(s.index.find("ABCDEFGHIJKLMNOPQRSTUVWX ", 0), 0);
  EXPECT_EQ(s.index.find("BCDEFGHIJKLMNOPQRSTUVWX Z", 0), 51);
}


// Calls check(start, workers, seam, at) for matches planted at `at` just
// before, across and at each seam between the threads' shares of a table of
// `length` bytes, searched from a few starts.
void each_seam(std::int64_t length, const std::function<void(std::int64_t, int, std::int64_t, std::int64_t)>& check) {
  for (std::int64_t start : {0, 1, 37}) {
    const auto rest = static_cast<std::size_t>(length - start);
    for (int workers = 2; workers <= 8; ++workers) {
      for (int part = 1; part < workers; ++part) {
        const auto seam = start + static_cast<std::int64_t>(share_of(rest, part, workers).first);
        for (std::int64_t at : {seam - 2, seam - 1, seam}) check(start, workers, seam, at);
      }
    }
  }
}

// A large table is searched in shares side by side.  A match that straddles
// two shares, or begins right at the start of one, is found all the same,
// and the first match wins over a later one in another share.
TEST(FindKey, SharedOutOverThreadsFindsWhatOneThreadFinds) {
  const std::string key = "XYZ";
  const std::int64_t length = 1000;
  each_seam(length, [&](std::int64_t start, int workers, std::int64_t seam, std::int64_t at) {
    std::string table(static_cast<std::size_t>(length), '.');
    table.replace(static_cast<std::size_t>(at), key.size(), key);
    table.replace(table.size() - key.size(), key.size(), key);  // a later match
    const auto* t = reinterpret_cast<const std::uint8_t*>(table.data());
    EXPECT_EQ(find_in_entries(t, length, key, start, workers), at)
        << workers << " threads, seam " << seam << ", start " << start;
    EXPECT_EQ(find_in_entries(t, length, "XYQ", start, workers), -1);
    EXPECT_EQ(find_in_entries(t, length, "", start, workers), start);
  });
}

// A large table's search looks at its first megabyte alone before it shares
// out the rest; a match across that stretch's end is found all the same.
TEST(FindKey, ALargeTableFindsMatchesAroundItsFirstStretch) {
  const std::int64_t length = static_cast<std::int64_t>(kParallelFromBytes) + (1 << 20);
  const std::int64_t mib = 1 << 20;
  for (std::int64_t start : {std::int64_t{0}, std::int64_t{5}}) {
    for (std::int64_t at : {start, mib - 3, start + mib - 2, start + mib - 1, start + mib, 5 * mib, length - 3}) {
      std::string table(static_cast<std::size_t>(length), '.');
      table.replace(static_cast<std::size_t>(at), 3, "XYZ");
      const auto* t = reinterpret_cast<const std::uint8_t*>(table.data());
      EXPECT_EQ(find_in_entries(t, length, "XYZ", start), at) << "match at " << at << ", start " << start;
      EXPECT_EQ(find_in_entries(t, length, "XYQ", start), -1);
    }
  }
}

// A list of some ten megabytes, enough to be read by several readers at
// once, with a record of its own at the end and a trailing part-record;
// the key runs from its Company (20 characters) into its Name.
constexpr const char* kLastKey = "Quartermaine     Xavier";
std::string large_list() {
  const std::int64_t count = static_cast<std::int64_t>(kParallelFromBytes / kRecordSize) + 1000;
  return tools::make_list(1, count) + make_record("Zebulon Quartermaine", "Xavier Last") + "tail";
}

std::string table_of(const NameIndex& index) {
  return std::string(reinterpret_cast<const char*>(index.data()), static_cast<std::size_t>(index.byte_length()));
}

TEST(NameIndex, ALargeListLoadsAsTheWalkWouldLoadIt) {
  const std::string list = large_list();
  Indexed s(list);
  EXPECT_EQ(table_of(s.index), test::index_entries(list));
  const std::int64_t last = s.index.record_count() - 2;  // the record before the part-record
  EXPECT_EQ(s.index.find(kLastKey, 0), last * NameIndex::kEntrySize + 8);
}

// Cuts MAILDAT back to `keep` bytes at the first read that reaches past
// them, as another instance cutting back a failed append of its own would.
class CuttingIo : public test::NoSyncIo {
 public:
  CuttingIo(int dir, off_t keep) : NoSyncIo(dir), dir_(dir), keep_(keep) {}
  ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) override {
    if (offset + static_cast<off_t>(n) > keep_ && !cut_.exchange(true)) {
      int writable = ::openat(dir_, "MAILDAT", O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::ftruncate(writable, keep_), 0);
      ::close(writable);
    }
    return NoSyncIo::pread(fd, buf, n, offset);
  }

 private:
  int dir_;
  off_t keep_;
  std::atomic<bool> cut_{false};
};

TEST(NameIndex, AListCutBackDuringTheLoadLoadsWhatIsLeft) {
  const std::string list = large_list();
  const std::size_t keep = list.size() / kRecordSize / 2 * kRecordSize;
  test::TempDir dir;
  test::write_file(dir.file("MAILDAT"), list);
  CuttingIo io(dir.fd(), static_cast<off_t>(keep));
  DataFile data;
  ASSERT_TRUE(data.open(io, "MAILDAT", O_RDONLY));
  NameIndex index;
  index.load(data);
  EXPECT_TRUE(index.loaded());
  EXPECT_EQ(table_of(index), test::index_entries(list.substr(0, keep)));
}

// The loaded index is the program's own copy: another process cutting the
// file back leaves every search of it whole.
TEST(NameIndex, AListCutBackByAnotherProcessLeavesTheLoadedIndexSearchable) {
  const std::string list = large_list();
  Indexed s(list);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(::truncate(s.path("MAILDAT").c_str(), 10 * kRecordSize) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(s.index.find(kLastKey, 0), (s.index.record_count() - 2) * NameIndex::kEntrySize + 8);
  EXPECT_EQ(s.index.find(tools::kAbsentKey, 0), -1);
}

// The view reads each record's first 50 bytes where they stand; every search
// of it must give what the search of the copied table gives: a match at the
// very start and at the very end, across two entries, into the entry of a
// short last record, keys of one byte, of 25 (the longest the search field
// takes) and of more than an entry, misses, and starts on and off an
// entry's first byte.
TEST(NameIndexView, FindsWhatTheCopyFinds) {
  const std::string list = make_record("Alpha Company", "Ann Able") + make_record("", "Bob Baker") +
                           make_record("Company Ends Here   xyz", "Carl Cole") + make_record("Dana Corp", "Dee Last") +
                           "Tail Co";  // a short last record
  test::Files f;
  f.put_file("MAILDAT", list);
  DataFile data;
  ASSERT_TRUE(data.open(f.io, "MAILDAT", O_RDONLY));
  NameIndex copy, view;
  copy.load(data);
  view.view(data);
  ASSERT_FALSE(copy.viewed());
  ASSERT_TRUE(view.viewed());
  ASSERT_EQ(view.byte_length(), copy.byte_length());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), 250), test::index_entries(list));
  const std::string tail_entry = "Tail Co" + std::string(43, '\xff');
  const std::string keys[] = {
      "Alpha",                              // at the start
      std::string("Dee Last") + std::string(17, ' ') + "Tail",  // across into the short record
      "\xff\xff\xff",                       // its missing bytes
      tail_entry.substr(5),                 // up to the table's last byte
      "xyz" + std::string(2, ' ') + "Carl",  // across the Company and Name
      std::string(16, ' ') + "Company",     // across the record boundary
      "aker" + std::string(16, ' ') + "Compa",  // 25 bytes, across it
      "A", "C", "\xff",                     // one byte
      "Bob Baker" + std::string(16, ' ') + "Company Ends Here   xyz  Carl",  // longer than an entry
      "Featherstonehaugh", "Tail Co!",      // no match
      "",
  };
  for (const std::string& key : keys)
    for (std::int64_t start = 0; start <= copy.byte_length(); ++start)
      ASSERT_EQ(view.find(key, start), copy.find(key, start)) << '"' << key << "\" from " << start;
  EXPECT_EQ(view.find("Dee Last", 0), 175);
  EXPECT_EQ(view.find(tail_entry.substr(5), 0), 205);
}

// The records of `bytes` in a file, read as a view reads them.
struct ViewedFile : test::Files {
  explicit ViewedFile(const std::string& bytes) {
    put_file("MAILDAT", bytes);
    EXPECT_TRUE(data.open(io, "MAILDAT", O_RDONLY));
    EXPECT_TRUE(reader.open_from(data));
    length = static_cast<std::int64_t>(bytes.size());
  }
  DataFile data;
  FileReader reader;
  std::int64_t length = 0;
};

// Puts `key` into the name entries of `records` from table position `at` on.
void plant(std::string& records, std::int64_t at, const std::string& key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::int64_t pos = at + static_cast<std::int64_t>(i);
    records[static_cast<std::size_t>(pos / 50 * kRecordSize + pos % 50)] = key[i];
  }
}

// Shared out over threads, and read a few thousand records at a time, the
// search of the file still finds a match wherever it begins or ends: keys
// planted across each block's and each share's seams are found, and a later
// match never wins over an earlier one.
TEST(NameIndexView, RecordsSharedOutFindWhatTheTableFinds) {
  const std::int64_t count = 4500;  // more than two reading blocks
  std::string records = tools::make_list(3, count);
  const std::string key = "QQQQQQQQQQQQQQQQQQQQQQQQZ";  // 25 bytes
  for (std::int64_t at : {std::int64_t{2047} * 50 + 40, std::int64_t{4096} * 50 - 3, count * 50 - 25})
    plant(records, at, key);
  const std::string table = test::index_entries(records);
  for (bool tail : {false, true}) {
    ViewedFile f(records + (tail ? std::string(50, 'Q') : ""));
    std::string whole_table = table + (tail ? std::string(50, 'Q') : "");
    const auto* w = reinterpret_cast<const std::uint8_t*>(whole_table.data());
    const auto length = static_cast<std::int64_t>(whole_table.size());
    for (const std::string& k : {key, key.substr(0, 1), key.substr(0, 7) + "x", std::string("QZQ")})
      for (std::int64_t start = 0; start < length; start += 3001)
        for (int workers : {1, 3, 8}) {
          ASSERT_EQ(find_in_file(f.reader, f.length, k, start, workers), find_in_entries(w, length, k, start))
              << '"' << k << "\" from " << start << ", " << workers << " threads" << (tail ? ", a tail" : "");
        }
  }
}

// A match that straddles two threads' shares, or begins right at the start
// of one, is found all the same, and the first match wins over a later one
// in another share.
TEST(NameIndexView, RecordsSharedOutFindMatchesAcrossTheShares) {
  const std::int64_t count = 300;
  const std::string list = tools::make_list(5, count);
  const std::int64_t length = count * 50;
  const std::string key = "XYZ";
  each_seam(length, [&](std::int64_t start, int workers, std::int64_t seam, std::int64_t at) {
    std::string records = list;
    plant(records, at, key);
    plant(records, length - 3, key);  // a later match
    ViewedFile f(records);
    EXPECT_EQ(find_in_file(f.reader, f.length, key, start, workers), at)
        << workers << " threads, seam " << seam << ", start " << start;
    EXPECT_EQ(find_in_file(f.reader, f.length, "XYQ", start, workers), -1);
    EXPECT_EQ(find_in_file(f.reader, f.length, "", start, workers), start);
  });
}

// What the view shows as the file changes under it: a write in place shows
// through at once; records appended after it are seen once it is taken
// again; a file renamed over it leaves it on the file it was taken of.
TEST(NameIndexView, FollowsWritesInPlaceAndKeepsItsFileAcrossARename) {
  const std::string list = tools::make_list(1, 200);
  Indexed v(list, Form::view);
  test::Files& f = v;
  DataFile& data = v.data;
  NameIndex& index = v.index;
  ASSERT_TRUE(index.viewed());

  const std::string name = "Zebulon Quartermaine";
  int fd = ::open(f.path("MAILDAT").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, name.data(), name.size(), 37 * kRecordSize + 25), static_cast<ssize_t>(name.size()));
  EXPECT_EQ(index.find(name, 0), 37 * 50 + 25) << "an Edit in place";

  const std::string added = make_record("Appended Co", "Yolanda Newname");
  ASSERT_EQ(::pwrite(fd, added.data(), added.size(), 200 * kRecordSize), kRecordSize);
  ::close(fd);
  EXPECT_EQ(index.find("Yolanda Newname", 0), -1) << "the view ends where it was taken";
  ASSERT_TRUE(data.open(f.io, "MAILDAT", O_RDONLY));
  index.view(data);
  EXPECT_EQ(index.record_count(), 201);
  EXPECT_EQ(index.find("Yolanda Newname", 0), 200 * 50 + 25) << "a Create, the view taken again";

  // Another instance's sort: a new file renamed over the one viewed.
  f.put_file("sorted", make_record("Only", "One"));
  ASSERT_EQ(::rename(f.path("sorted").c_str(), f.path("MAILDAT").c_str()), 0);
  EXPECT_EQ(index.find("Yolanda Newname", 0), 200 * 50 + 25);
  EXPECT_EQ(index.find(tools::kAbsentKey, 0), -1);
  ASSERT_TRUE(data.open(f.io, "MAILDAT", O_RDONLY));
  index.view(data);
  EXPECT_EQ(index.record_count(), 1);
  EXPECT_EQ(index.find("One", 0), 25);
}

// The view takes no lock: it is taken while another instance holds the
// exclusive lock as well as when none does, and leaves the lock free.
TEST(NameIndexView, IsTakenWhileAWriterHoldsTheLockAndLeavesTheLockFree) {
  const std::string list = tools::make_list(1, 100) + "part";
  test::Files f;
  f.put_file("MAILDAT", list);
  int writer = ::open(f.path("MAILDAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  DataFile data;
  ASSERT_TRUE(data.open(f.io, "MAILDAT", O_RDONLY));
  NameIndex index;
  for (bool busy : {true, false}) {
    if (busy) {
      ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    }
    index.view(data);
    EXPECT_TRUE(index.viewed());
    EXPECT_TRUE(index.loaded());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(index.data()), static_cast<std::size_t>(index.byte_length())),
              test::index_entries(list));
    if (busy) {
      ASSERT_EQ(::flock(writer, LOCK_UN), 0);
    }
    EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0) << "the view kept a lock";
    ASSERT_EQ(::flock(writer, LOCK_UN), 0);
  }
  ::close(writer);
}

// Another instance whose appends fail cuts each back, under the exclusive
// lock, to the length it found, while this one searches its view of the
// list over and over: the cut never reaches below the view, and every
// search finds what it found before.
TEST(NameIndexView, SearchesWhileAnotherInstanceCutsBackItsAppends) {
  const std::string list = large_list();
  Indexed v(list, Form::view);
  test::Files& f = v;
  NameIndex& index = v.index;
  ASSERT_TRUE(index.viewed());
  const std::int64_t last = (index.record_count() - 2) * NameIndex::kEntrySize + 8;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(f.path("MAILDAT").c_str(), O_RDWR);
    const std::string more(64 * kRecordSize, 'x');
    bool ok = fd >= 0;
    for (int round = 0; ok && round < 200; ++round) {
      ok = ::flock(fd, LOCK_EX) == 0;
      struct stat st;
      ok = ok && ::fstat(fd, &st) == 0 && ::pwrite(fd, more.data(), more.size(), st.st_size) > 0 &&
           ::ftruncate(fd, st.st_size) == 0 && ::flock(fd, LOCK_UN) == 0;
      if (round == 0) ok = ok && ::write(ready[1], "r", 1) == 1;
    }
    _exit(ok ? 0 : 1);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  int status = 0;
  long searches = 0;
  for (pid_t done = 0; done == 0; ++searches) {
    ASSERT_EQ(index.find(kLastKey, 0), last);
    ASSERT_EQ(index.find(tools::kAbsentKey, 0), -1);
    done = waitpid(child, &status, WNOHANG);
    ASSERT_GE(done, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(searches, 0);
  EXPECT_EQ(test::read_file(f.path("MAILDAT")), list);
}

// Another program rewrites the list in place without the lock, over and
// over, as a user restoring backups does (`cp big MAILDAT; cp small
// MAILDAT`, each an open that cuts the file to nothing and a write of the
// new bytes in blocks), and empties it between the rounds, while this one
// searches its view.  No search faults: each finds the key where the big
// list or the small one holds it, or finds nothing while the file is short.
TEST(NameIndexView, SearchesWhileAnotherProgramRewritesTheFileInPlace) {
  const std::string big = large_list();
  const std::string small = tools::make_list(2, 10) + make_record("Zebulon Quartermaine", "Xavier Last");
  Indexed v(big, Form::view);
  test::Files& f = v;
  NameIndex& index = v.index;
  ASSERT_TRUE(index.viewed());
  const std::int64_t in_big = (index.record_count() - 2) * NameIndex::kEntrySize + 8;
  const std::int64_t in_small = 10 * NameIndex::kEntrySize + 8;
  constexpr int kRounds = 100;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int round = 0; ok && round < kRounds; ++round) {
      for (const std::string* bytes : {&big, &small}) {
        int fd = ::open(f.path("MAILDAT").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ok = ok && fd >= 0;
        for (std::size_t at = 0; ok && at < bytes->size(); at += 128 * 1024) {
          const std::size_t n = std::min<std::size_t>(128 * 1024, bytes->size() - at);
          ok = ::write(fd, bytes->data() + at, n) == static_cast<ssize_t>(n);
        }
        if (fd >= 0) ::close(fd);
      }
      ok = ok && ::truncate(f.path("MAILDAT").c_str(), 0) == 0;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  long searches = 0, found_big = 0, found_small = 0;
  for (pid_t done = 0; done == 0; ++searches) {
    const std::int64_t hit = index.find(kLastKey, 0);
    ASSERT_TRUE(hit == -1 || hit == in_big || hit == in_small) << hit;
    found_big += hit == in_big;
    found_small += hit == in_small;
    ASSERT_EQ(index.find(tools::kAbsentKey, 0), -1);
    const std::int64_t first = index.find("", 0);
    ASSERT_TRUE(first == 0 || first == -1) << first;
    done = waitpid(child, &status, WNOHANG);
    ASSERT_GE(done, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::printf("%d rounds of rewrites, %ld searches: %ld found in the big list, %ld in the small one\n", kRounds,
              searches, found_big, found_small);
  EXPECT_GT(searches, 0);
}

}  // namespace
}  // namespace maillist
