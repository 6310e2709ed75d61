// The sort keys, and the order a whole sort gives.  The order is checked
// against the halving-gap comb sort with repeated gap-1 passes, written here
// plainly as the reference, on random files full of ties, blanks, zero
// bytes and bytes over 127.
#include "core/sort/sort_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/store/data_open.h"
#include "core/store/parallel.h"
#include "core/sort/sorted_rewrite.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::make_record;

std::string key_text(const SortKey& k) { return std::string(reinterpret_cast<const char*>(k.bytes), kSortKeyBytes); }

std::string key_of(const std::string& record, int scan_end, std::int64_t index = 0, int width = 3) {
  return key_text(make_sort_key(reinterpret_cast<const std::uint8_t*>(record.data()), scan_end, index, width));
}

TEST(SortKey, SortWordIsTheLastRunOfNonBlanksInTheScanRange) {
  struct Case {
    const char* what;
    std::string record;
    int scan_end;
    std::string word;  // the key's first 7 bytes
  };
  const Case cases[] = {
      {"the point belongs to the word", make_record("", "JOHN SMITH JR."), kScanEndName, "JR.    "},
      {"a letter at byte 48 is outside the range", make_record("", "JAMES ARTHUR WELLINGTO Q"), kScanEndName,
       "WELLING"},
      {"an empty Name takes the Company's last word", make_record("ACME SUPPLY", ""), kScanEndName, "SUPPLY "},
      {"a one-word Company is the word, from byte 0", make_record("ACME", ""), kScanEndName, "ACME   "},
      {"the Zip keeps its first 7 bytes", make_record("ACME", "JOHN SMITH", "1 MAIN ST", "ANYTOWN, ST 12345-6789"),
       kScanEndZip, "12345-6"},
      {"City-State-Zip is scanned to its 29th character",
       make_record("", "", "", "LONGVILLE-UPON-THE-SEA, XX 98765"), kScanEndZip, "98     "},
      {"an empty City-State-Zip takes the Street's last word", make_record("ACME", "JOHN SMITH", "12 MAIN STREET"),
       kScanEndZip, "STREET "},
      {"the Zip sort runs back into the Name", make_record("", "JOHN SMITH"), kScanEndZip, "SMITH  "},
      {"an all-blank range gives seven blanks", make_record("", "", "", "", "5551234567"), kScanEndZip, "       "},
      {"no folding, bytes over 127 and controls belong to the word",
       make_record("", std::string("van \x8e\xff\x01zz")), kScanEndName, "\x8e\xff\x01zz  "},
      {"a non-blank byte 0 with no blank before it", std::string(48, 'Q') + std::string(80, ' '), kScanEndName,
       "QQQQQQQ"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.record, c.scan_end).substr(0, 7), c.word) << c.what;
}

TEST(SortKey, IndexFieldIsDecimalLeftJustifiedAndWidensPastAThousandRecords) {
  EXPECT_EQ(key_of(make_record("", "SMITH"), kScanEndName, 0).substr(0, 10), "SMITH  0  ");
  EXPECT_EQ(key_of(make_record("", "VANDERBILT"), kScanEndName, 12).substr(0, 10), "VANDERB12 ");
  EXPECT_EQ(key_of(make_record("", "LEE"), kScanEndName, 205).substr(0, 10), "LEE    205");
  EXPECT_EQ(sort_index_width(0), 3);
  EXPECT_EQ(sort_index_width(1000), 3);
  EXPECT_EQ(sort_index_width(1001), 4);
  EXPECT_EQ(sort_index_width(1000000), 6);
  EXPECT_EQ(sort_index_width(1000001), 7);
  EXPECT_EQ(key_of(make_record("", "LEE"), kScanEndName, 7, 4).substr(0, 11), "LEE    7   ");
  EXPECT_EQ(key_of(make_record("", "LEE"), kScanEndName, 1000, 4).substr(0, 11), "LEE    1000");
  for (std::int64_t i : {0, 9, 10, 999, 1000, 999999})
    EXPECT_EQ(sort_key_index(make_sort_key(reinterpret_cast<const std::uint8_t*>(make_record("", "X").data()),
                                           kScanEndName, i, 6)),
              i);
  // Bytes past the field are blanks in every key, so they never decide.
  EXPECT_EQ(key_of(make_record("", "LEE"), kScanEndName, 5).substr(10), std::string(kSortKeyBytes - 10, ' '));
}

TEST(SortKey, KeysBuiltForARangeCountTheirIndexesAcrossEveryWidth) {
  // Indexes past 9, 99, 999 and 9999, from shares that start anywhere.
  constexpr std::int64_t kCount = 10050;
  std::string records;
  std::mt19937 rng(7);
  const char* names[] = {"JOHN SMITH", "", "A", "MARY ANN VANDERBILT", "X Y Z"};
  for (std::int64_t i = 0; i < kCount; ++i) records += make_record("ACME CO", names[rng() % 5], "", "TOWN, ST 12345");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(records.data());
  for (int scan_end : {kScanEndName, kScanEndZip}) {
    for (std::int64_t first : {0, 7, 95, 998, 9990}) {
      std::vector<SortKey> keys(static_cast<std::size_t>(kCount - first));
      make_sort_keys(bytes, scan_end, first, kCount, 5, keys.data());
      for (std::int64_t i = first; i < kCount; ++i)
        ASSERT_EQ(key_text(keys[static_cast<std::size_t>(i - first)]),
                  key_text(make_sort_key(bytes + i * kRecordSize, scan_end, i, 5)))
            << "index " << i << " from " << first;
    }
  }
}

TEST(SortKey, RadixSortOrdersAsStdSortDoes) {
  std::mt19937 rng(13);
  auto key_from = [](const std::string& text) {
    SortKey k;
    std::memset(k.bytes, ' ', sizeof k.bytes);
    std::memcpy(k.bytes, text.data(), std::min<std::size_t>(text.size(), kSortKeyBytes));
    return k;
  };
  struct Case {
    const char* what;
    std::vector<SortKey> keys;
  };
  std::vector<Case> cases;
  // Sizes about the bucket that is ordered by comparisons, and past it.
  for (std::size_t n : {0, 1, 2, 63, 64, 65, 129, 20000}) {
    std::vector<SortKey> same_word, any_bytes, few_bytes, equal;
    for (std::size_t i = 0; i < n; ++i) {
      same_word.push_back(key_from("SMITH  " + std::to_string(rng() % (n * 4 + 1))));
      SortKey k;
      for (auto& b : k.bytes) b = static_cast<std::uint8_t>(rng());
      any_bytes.push_back(k);
      for (auto& b : k.bytes) b = static_cast<std::uint8_t>(rng() % 2 ? 0x00 : 0xff);
      few_bytes.push_back(k);
      equal.push_back(key_from("SAME   12"));
    }
    cases.push_back({"one word, the index decides", same_word});
    cases.push_back({"every byte value anywhere", any_bytes});
    cases.push_back({"the least and greatest bytes only", few_bytes});
    cases.push_back({"every key the same", equal});
  }
  // Long shared stretches, then a difference in the last byte alone.
  std::vector<SortKey> last_byte;
  for (int i = 0; i < 5000; ++i) {
    SortKey k = key_from("WORD   123456789");
    k.bytes[kSortKeyBytes - 1] = static_cast<std::uint8_t>(rng());
    k.bytes[3] = static_cast<std::uint8_t>(i % 3);
    last_byte.push_back(k);
  }
  cases.push_back({"only the first and the last byte differ", last_byte});
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const SortKey& k : c.keys) expected.push_back(key_text(k));
    std::sort(expected.begin(), expected.end());
    for (int workers : {1, 3, 8}) {
      std::vector<SortKey> keys = c.keys;
      radix_sort_keys(keys, workers);
      std::vector<std::string> got;
      for (const SortKey& k : keys) got.push_back(key_text(k));
      EXPECT_EQ(got, expected) << c.what << ", " << c.keys.size() << " keys, " << workers << " threads";
    }
  }
}

// ---- The reference: the comb sort as the ordering was first written. ----

struct Reference {
  int width;
  std::vector<std::string> keys;  // 7 + width bytes each
  long exchange_countdown = 0;

  void order_pair(std::size_t lo, std::size_t hi) {
    // Compared as unsigned bytes, as std::string's char_traits does.
    if (keys[lo] > keys[hi]) {
      std::swap(keys[lo], keys[hi]);
      exchange_countdown = static_cast<long>(keys.size());
    }
  }

  void sort() {
    std::size_t n = keys.size();
    std::size_t gap = n;
    for (;;) {
      gap /= 2;
      if (gap == 0) return;
      do {
        for (std::size_t i = gap; i < n; ++i) {
          order_pair(i - gap, i);
          --exchange_countdown;
        }
      } while (gap == 1 && exchange_countdown > 0);
    }
  }
};

// The key built as the ordering was first described, step by step.
std::string reference_key(const std::string& rec, int scan_end, std::size_t index, int width) {
  int i = scan_end - 2;
  while (i >= 0 && rec[static_cast<std::size_t>(i)] == ' ') --i;
  int last = i;
  while (i >= 0 && rec[static_cast<std::size_t>(i)] != ' ') --i;
  std::string word = last < 0 ? "" : rec.substr(static_cast<std::size_t>(i + 1), static_cast<std::size_t>(last - i));
  word.resize(7, ' ');
  std::string number = std::to_string(index);
  number.resize(static_cast<std::size_t>(width), ' ');
  return word.substr(0, 7) + number;
}

std::string reference_sorted_file(const std::vector<std::string>& records, int scan_end) {
  Reference ref;
  ref.width = records.size() <= 1000 ? 3 : static_cast<int>(std::to_string(records.size() - 1).size());
  for (std::size_t i = 0; i < records.size(); ++i) ref.keys.push_back(reference_key(records[i], scan_end, i, ref.width));
  ref.sort();
  std::string out;
  for (const std::string& k : ref.keys) out += records[std::stoul(k.substr(7))];
  return out;
}

// Records from a small vocabulary (so words tie, also past their 7th byte),
// with empty fields, words over 127, and now and then a record of any bytes
// at all, zero bytes included.
std::vector<std::string> random_records(std::mt19937& rng, std::size_t n) {
  const std::vector<std::string> words = {"SMITH",     "SMITHS", "smith",   "JOHNSONS", "JOHNSONX", "LEE",
                                          "LEEDS",     "lee",    "12345",   "12345-6789", "JR.",   "\x8e\x81LLER",
                                          "\xff\xfe",  "A",      "ZZ",      "O'NEIL",   "90210",    "1"};
  auto pick = [&](int max_words, std::size_t limit) {
    std::string s;
    int count = static_cast<int>(rng() % static_cast<unsigned>(max_words + 1));
    for (int w = 0; w < count; ++w) {
      if (!s.empty()) s += ' ';
      s += words[rng() % words.size()];
    }
    return s.substr(0, limit);
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 16 == 0) {
      std::string any(128, ' ');
      for (char& c : any) c = static_cast<char>(rng() % 4 == 0 ? ' ' : rng() % 256);
      out.push_back(any);
    } else {
      out.push_back(make_record(pick(2, 24), pick(3, 24), pick(3, 34), pick(4, 32), "5551234"));
    }
  }
  return out;
}

// The data file after a whole sort of `records` on `field`: keys built,
// ordered, and the sorted copy renamed over the file.
std::string sorted_file(const std::vector<std::string>& records, SortField field) {
  test::Files s;
  std::string file;
  for (const std::string& r : records) file += r;
  s.put_file("MAILDAT", file);
  DataFile data;
  EXPECT_EQ(open_data_for_reading(s.io, data), OpenOutcome::opened);
  SortWork work;
  EXPECT_EQ(build_sort_keys(data, field, work), BuildResult::built);
  EXPECT_EQ(work.count, static_cast<std::int64_t>(records.size()));
  EXPECT_EQ(write_sorted_file(s.io, data, work), RewriteResult::done);
  EXPECT_FALSE(s.exists("temp"));
  return s.file("MAILDAT");
}

// The records of a large list in the order of their keys, sorted here as
// strings: the threaded radix sort and the write checked whole.
std::string key_sorted_file(const std::vector<std::string>& records, int scan_end) {
  const int width = sort_index_width(static_cast<std::int64_t>(records.size()));
  std::vector<std::pair<std::string, std::size_t>> keyed;
  for (std::size_t i = 0; i < records.size(); ++i)
    keyed.emplace_back(key_of(records[i], scan_end, static_cast<std::int64_t>(i), width), i);
  std::sort(keyed.begin(), keyed.end());
  std::string file;
  for (const auto& [key, i] : keyed) file += records[i];
  return file;
}

TEST(SortOrder, ALargeListInKeyOrderAndAFullDiskMidwayLeavesItWhole) {
  std::mt19937 rng(20261225);
  // Past the size that shares the work out, and not a whole number of writes.
  const auto records = random_records(rng, 3 * kParallelFromBytes / kRecordSize + 777);
  std::string file;
  for (const std::string& r : records) file += r;
  EXPECT_EQ(sorted_file(records, SortField::name), key_sorted_file(records, kScanEndName));
  EXPECT_EQ(sorted_file(records, SortField::zip), key_sorted_file(records, kScanEndZip));
  for (long write : {1, 7, 96}) {
    test::Files s;
    s.put_file("MAILDAT", file);
    DataFile data;
    ASSERT_EQ(open_data_for_reading(s.io, data), OpenOutcome::opened);
    SortWork work;
    ASSERT_EQ(build_sort_keys(data, SortField::name, work), BuildResult::built);
    s.io.inject({write, test::FaultyIo::Kind::disk_full, ENOSPC, true, test::FaultyIo::Counted::writes});
    EXPECT_EQ(write_sorted_file(s.io, data, work), RewriteResult::cannot_write) << "disk full at write " << write;
    EXPECT_TRUE(s.io.fault_hit());
    EXPECT_FALSE(s.exists("temp"));
    EXPECT_EQ(s.file("MAILDAT"), file);
  }
}

// Another program cuts the list back between its measuring and the reading
// of its records (a smaller file copied over it, heedless of the lock): the
// records are read, never mapped, so nothing faults, and the sort finds
// that it cannot have them all.  A small list has one reader; a large one
// several, the cut falling in the first reader's stretch or in the last's.
TEST(SortOrder, AListCutBackAfterItWasMeasuredIsUnreadableNeverAFault) {
  std::mt19937 rng(20261226);
  const std::size_t large = 3 * kParallelFromBytes / kRecordSize + 777;
  struct Case {
    const char* what;
    std::size_t records;
    std::size_t left;  // records left whole by the cut
  } cases[] = {
      {"a small list cut to nothing", 40, 0},
      {"a small list cut by one record", 40, 39},
      {"a large list cut to nothing", large, 0},
      {"a large list cut to a few records", large, 10},
      {"a large list cut by one record", large, large - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Files s;
    std::string file;
    for (const std::string& r : random_records(rng, c.records)) file += r;
    s.put_file("MAILDAT", file);
    DataFile data;
    ASSERT_EQ(open_data_for_reading(s.io, data), OpenOutcome::opened);
    ASSERT_EQ(::truncate(s.path("MAILDAT").c_str(), static_cast<off_t>(c.left * kRecordSize + 50)), 0);
    SortWork work;
    EXPECT_EQ(build_sort_keys(data, SortField::name, work), BuildResult::unreadable);
  }
}

TEST(SortOrder, EqualsTheCombSortOnRandomFiles) {
  std::mt19937 rng(20261222);
  for (std::size_t n : {0, 1, 2, 3, 10, 37, 360, 999, 1000, 1001, 1250}) {
    for (int round = 0; round < 2; ++round) {
      auto records = random_records(rng, n);
      EXPECT_EQ(sorted_file(records, SortField::name), reference_sorted_file(records, kScanEndName)) << n << " Name";
      EXPECT_EQ(sorted_file(records, SortField::zip), reference_sorted_file(records, kScanEndZip)) << n << " Zip";
    }
  }
}

TEST(SortOrder, WordsByteForByteThenIndexesAsText) {
  // Indexes 0 to 10; SMITH at 2 and 10, JOHNSONS and JOHNSONX tying on JOHNSON.
  std::vector<std::string> records = {
      make_record("", "Ann smith"),       // 0
      make_record("", "JOHN JOHNSONX"),   // 1
      make_record("", "BOB SMITH"),       // 2
      make_record("", "AL LEEDS"),        // 3
      make_record("", "JOHN JOHNSONS"),   // 4
      make_record("", ""),                // 5: blank range
      make_record("", "CY LEE"),          // 6
      make_record("", "ED \x8e" "BERG"),  // 7
      make_record("", "DI 2ND"),          // 8
      make_record("", "FAY ADAMS"),       // 9
      make_record("", "JAN SMITH"),       // 10
  };
  std::string expected;
  for (int i : {5, 8, 9, 1, 4, 6, 3, 10, 2, 0, 7}) expected += records[static_cast<std::size_t>(i)];
  EXPECT_EQ(sorted_file(records, SortField::name), expected);
}

}  // namespace
}  // namespace maillist
