// What the subcommands read and write through the core: every record of a
// file at once, the records --match and --sort choose, and the whole
// replacement of the data file.
#include "core/search/selection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/store/data_open.h"
#include "core/store/records.h"
#include "core/sort/sort_keys.h"
#include "core/store/data_replace.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;

RecordList records_of(const std::string& bytes) {
  test::Files f;
  f.put_file("MAILDAT", bytes);
  return read_records(f.io, "MAILDAT");
}

// The choice export and labels make: matched, then ordered when asked.
std::vector<std::size_t> select_records(const RecordList& list, std::optional<SortField> sort,
                                        const std::optional<std::string>& match) {
  std::vector<std::size_t> chosen = match_records(list, match);
  return sort ? order_records(list, std::move(chosen), *sort) : chosen;
}

TEST(ReadRecords, WholeShortMissingAndUnreadableFiles) {
  const std::string a = make_record("Acme", "Ann"), b = make_record("", "Bob");
  RecordList whole = records_of(a + b);
  EXPECT_EQ(whole.outcome, ReadOutcome::ok);
  EXPECT_EQ(whole.count(), 2u);
  EXPECT_FALSE(whole.misaligned);
  EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()), a + b);

  // A short last record is read as the program reads one: 0xFF beyond the end.
  RecordList shorter = records_of(a + "Tail");
  EXPECT_EQ(shorter.outcome, ReadOutcome::ok);
  EXPECT_TRUE(shorter.misaligned);
  ASSERT_EQ(shorter.count(), 2u);
  EXPECT_EQ(std::string(shorter.bytes.begin() + 128, shorter.bytes.end()), "Tail" + std::string(124, '\xff'));

  EXPECT_EQ(records_of("").count(), 0u);

  test::Files f;
  EXPECT_EQ(read_records(f.io, "MAILDAT").outcome, ReadOutcome::missing);
  ASSERT_EQ(::mkdir(f.path("MAILDAT").c_str(), 0755), 0);
  EXPECT_EQ(read_records(f.io, "MAILDAT").outcome, ReadOutcome::unreadable);

  test::Files g;
  g.put_file("MAILDAT", a + b);
  g.io.fail_at(4, EIO);  // open, fstat, the read block's fstat, then its read
  RecordList failed = read_records(g.io, "MAILDAT");
  EXPECT_EQ(g.io.log().at(3), "pread");
  EXPECT_EQ(failed.outcome, ReadOutcome::read_error);
}

// Indexes 0-5: sort words SMITH, JONES, SMITH, (blank), ADAMS, JONES.
const std::vector<std::string> kRecords = {
    make_record("Smith Tools", "Al Smith", "", "TOWN, ST 30000"),  // 0
    make_record("", "Bo Jones", "", "TOWN, ST 10000"),             // 1
    make_record("", "Cy Smith", "", "TOWN, ST 20000"),             // 2
    make_record("", "", "", ""),                                   // 3
    make_record("Adams Inc", "Di Adams", "", "TOWN, ST 10000"),    // 4
    make_record("Jones & Smith", "Ed Jones", "", "TOWN, ST 00001"),  // 5
};

RecordList list_of(const std::vector<std::string>& records) {
  std::string bytes;
  for (const auto& r : records) bytes += r;
  return records_of(bytes);
}

TEST(SelectRecords, MatchAndSortAsTheMenuDoes) {
  const RecordList list = list_of(kRecords);
  struct Case {
    const char* what;
    std::optional<SortField> sort;
    std::optional<std::string> match;
    std::vector<std::size_t> chosen;
  } cases[] = {
      {"everything, in file order", std::nullopt, std::nullopt, {0, 1, 2, 3, 4, 5}},
      {"a key in Company and Name of one record gives it once", std::nullopt, "Smith", {0, 2, 5}},
      {"case matters", std::nullopt, "SMITH", {}},
      {"the empty key takes every record", std::nullopt, "", {0, 1, 2, 3, 4, 5}},
      {"Name sort: words, then indexes", SortField::name, std::nullopt, {3, 4, 1, 5, 0, 2}},
      {"Zip sort", SortField::zip, std::nullopt, {3, 5, 1, 4, 2, 0}},
      {"matched, then sorted", SortField::name, "Smith", {5, 0, 2}},
      {"nothing matches", SortField::zip, "Nobody", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(select_records(list, c.sort, c.match), c.chosen) << c.what;
}

TEST(SelectRecords, MatchCrossingIntoTheNextRecordBelongsToTheOneItBeginsIn) {
  // "y", the 22 blanks that fill the Name, then "Ka" of the next Company.
  const RecordList list = list_of({make_record("First", "Kay"), make_record("Kay Ltd", "Ray"),
                                   make_record("Kay again", "Third"), make_record("Other", "Nobody")});
  EXPECT_EQ(select_records(list, std::nullopt, "y" + std::string(22, ' ') + "Ka"), (std::vector<std::size_t>{0, 1}));
}

TEST(SelectRecords, TiesFollowTheIndexesAsText) {
  // Twelve records with one sort word: index 10 and 11 sort before 2.
  std::vector<std::string> same(12, make_record("", "SAME"));
  std::vector<std::size_t> expected = {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(select_records(list_of(same), SortField::name, std::nullopt), expected);
}

// The data file replaced by `records` in the order `order` gives (every
// record in turn without one), through the one replacement of the data file.
RewriteResult replace_data_file(Io& io, std::span<const std::uint8_t> records,
                                std::optional<std::span<const std::size_t>> order = std::nullopt) {
  const std::size_t count = records.size() / kRecordSize;
  if (order)
    for (std::size_t index : *order)
      if (index >= count) return RewriteResult::cannot_create;  // nothing to copy it from
  DataChange change;
  change.prepare = [](const RecordList&) { return true; };
  change.write = [&](const RecordList&, const DataChange::Put& put) {
    for (std::size_t k = 0; k < (order ? order->size() : count); ++k)
      if (!put(records.data() + (order ? (*order)[k] : k) * kRecordSize, 1)) break;
    return true;
  };
  const ReplaceResult r = replace_data(io, kDataFileName, false, LockWaiting{}, change);
  switch (r.outcome) {
    case ReplaceResult::Outcome::done: return RewriteResult::done;
    case ReplaceResult::Outcome::cannot_write: return RewriteResult::cannot_write;
    default: return RewriteResult::cannot_create;
  }
}

TEST(ReplaceDataFile, WritesTheRecordsInTheOrderGivenAndKeepsTheOldFileOnFailure) {
  const std::string a = make_record("A", "1"), b = make_record("B", "2"), c = make_record("C", "3");
  const std::string records = a + b + c;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(records.data()), records.size());
  {
    test::Files f;
    f.put_file("MAILDAT", a);
    ASSERT_EQ(::chmod(f.path("MAILDAT").c_str(), 0640), 0);
    DataFile data;
    ASSERT_EQ(open_data_for_reading(f.io, data), OpenOutcome::opened);
    const std::size_t order[] = {2, 0, 2};
    EXPECT_EQ(replace_data_file(f.io, bytes, order), RewriteResult::done);
    EXPECT_EQ(f.file("MAILDAT"), c + a + c);
    EXPECT_FALSE(f.exists("temp"));
    struct stat st;
    ASSERT_EQ(::stat(f.path("MAILDAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the new file keeps the old one's permissions";

    ASSERT_EQ(open_data_for_reading(f.io, data), OpenOutcome::opened);
    EXPECT_EQ(replace_data_file(f.io, bytes), RewriteResult::done);
    EXPECT_EQ(f.file("MAILDAT"), records);

    const std::size_t beyond[] = {0, 3};
    ASSERT_EQ(open_data_for_reading(f.io, data), OpenOutcome::opened);
    EXPECT_EQ(replace_data_file(f.io, bytes, beyond), RewriteResult::cannot_create);
    EXPECT_EQ(f.file("MAILDAT"), records);
  }
  // Every call of the rewrite failed in turn: before the rename the old
  // file stays whole and no copy is left; after it the file is the new one.
  for (long n = 1;; ++n) {
    test::Files f;
    f.put_file("MAILDAT", a + b);
    DataFile data;
    ASSERT_EQ(open_data_for_reading(f.io, data), OpenOutcome::opened);
    f.io.reset_count();
    f.io.fail_at(n, EIO);
    RewriteResult result = replace_data_file(f.io, bytes);
    if (!f.io.fault_hit()) {
      EXPECT_EQ(result, RewriteResult::done);
      break;
    }
    const std::string now = f.file("MAILDAT");
    EXPECT_TRUE(now == a + b || now == records) << "call " << n << ": " << f.io.log().back();
    if (now == a + b) {
      EXPECT_NE(result, RewriteResult::done) << "call " << n;
    }
    EXPECT_FALSE(f.exists("temp")) << "call " << n << ": " << f.io.log().back();
  }
}

}  // namespace
}  // namespace maillist
