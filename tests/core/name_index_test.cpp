// The name index: its load and the byte-exact key search.
#include "core/name_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/parallel.h"
#include "generator.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;
// A data file that holds `records`, and its index loaded.
struct Indexed : test::Files {
  explicit Indexed(const std::string& records) {
    put_file("MAILDAT", records);
    EXPECT_TRUE(data.open(io, "MAILDAT", O_RDONLY));
    index.load(data);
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


// A large table is searched in shares side by side.  A match that straddles
// two shares, or begins right at the start of one, is found all the same,
// and the first match wins over a later one in another share.
TEST(FindKey, SharedOutOverThreadsFindsWhatOneThreadFinds) {
  const std::string key = "XYZ";
  const std::int64_t length = 1000;
  for (std::int64_t start : {0, 1, 37}) {
    const auto rest = static_cast<std::size_t>(length - start);
    for (int workers = 2; workers <= 8; ++workers) {
      for (int part = 1; part < workers; ++part) {
        const auto seam = start + static_cast<std::int64_t>(share_of(rest, part, workers).first);
        for (std::int64_t at : {seam - 2, seam - 1, seam}) {
          std::string table(static_cast<std::size_t>(length), '.');
          table.replace(static_cast<std::size_t>(at), key.size(), key);
          table.replace(table.size() - key.size(), key.size(), key);  // a later match
          const auto* t = reinterpret_cast<const std::uint8_t*>(table.data());
          EXPECT_EQ(find_in_entries(t, length, key, start, workers), at)
              << workers << " threads, seam " << seam << ", start " << start;
          EXPECT_EQ(find_in_entries(t, length, "XYQ", start, workers), -1);
          EXPECT_EQ(find_in_entries(t, length, "", start, workers), start);
        }
      }
    }
  }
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

}  // namespace
}  // namespace maillist
