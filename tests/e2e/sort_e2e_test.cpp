// Menu choice "5" in the built program: in an 80 x 25 tmux pane, and through
// a pipe on a list of a million records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/record.h"
#include "support/files.h"
#include "support/e2e.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using test::make_record;
using test::read_file;
using test::TempDir;
using test::kBinary;
using test::kMenuPrompt;
using test::TmuxPane;
using test::write_file;


TEST(SortEndToEnd, SortOnZipThenReviewInTmux) {
  TempDir dir;
  const std::string a = make_record("ACME", "ANN ADAMS", "1 MAIN ST", "ANYTOWN, ST 30000");
  const std::string b = make_record("", "BOB BAKER", "2 ELM ST", "OTHERTON, ST 10000");
  const std::string c = make_record("BIG CO", "", "3 OAK ST", "SOMEWHERE, ST 20000");
  write_file(dir.file("MAILDAT"), a + b + c);

  TmuxPane pane(dir.path(), kBinary);
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice...."));
  pane.type("5");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(6, "Sort on (N)ame or (Z)ip?"));
  EXPECT_EQ(pane.cursor(), std::make_pair(6, 27));
  pane.type("z");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  EXPECT_EQ(read_file(dir.file("MAILDAT")), b + c + a);
  EXPECT_FALSE(test::file_exists(dir.file("temp")));

  // The review list reads the replaced file afresh, in its new order.
  pane.type("2");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(6, "        End of Records")) << pane.capture();
  EXPECT_EQ(pane.line(4), " BOB BAKER               | BIG CO                   | ACME");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  // The exit itself is the menu tests' business (tmux at times leaves the
  // ended program unreaped, with no exit status to wait for).
  pane.type("6");
  pane.press("Enter");
  EXPECT_TRUE(pane.wait_for("Enter the Number of Your Choice.... 6"));
}

// A record whose phone field holds its serial number, so that the sorted
// file can be checked against the original in one pass.
constexpr const char* kTowns[] = {"ANYTOWN, ST ", "SPRINGFIELD, XX ", "", "OTHERTON, ZZ "};

std::string generated_record(std::uint32_t serial, std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  std::string zip = std::to_string(10000 + (seed >> 8) % 90000);
  std::string name = "PERSON " + std::to_string(seed % 977);
  std::string phone = std::to_string(serial);
  return make_record("", name, "1 MAIN ST", std::string(kTowns[(seed >> 4) % 4]) + zip, phone);
}

// The key of a Zip sort, built here as the order is described rather than
// by the program's own key code: the last word of bytes 0-113 cut to 7
// bytes and blank-padded, then the record's index in the file, six digits
// wide for a million records, left-justified.  Compared as strings, the
// bytes compare unsigned.
std::string zip_sort_key(std::string_view record, std::size_t index) {
  std::string_view range = record.substr(0, 114);
  std::string word;
  std::size_t last = range.find_last_not_of(' ');
  if (last != std::string_view::npos) {
    std::size_t blank = range.find_last_of(' ', last);
    std::size_t from = blank == std::string_view::npos ? 0 : blank + 1;
    word = std::string(range.substr(from, last - from + 1));
  }
  word.resize(7, ' ');
  std::string number = std::to_string(index);
  number.resize(6, ' ');
  return word.substr(0, 7) + number;
}

TEST(SortEndToEnd, AMillionRecordsThroughAPipeKeepEveryRecordInKeyOrder) {
  constexpr std::uint32_t kCount = 1000000;
  TempDir dir;
  std::string before;
  before.reserve(std::size_t{kCount} * kRecordSize);
  std::uint32_t seed = 1;
  for (std::uint32_t i = 0; i < kCount; ++i) before += generated_record(i, seed);
  write_file(dir.file("MAILDAT"), before);

  auto r = test::run({kBinary}, "5\nz\n6\n", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::file_exists(dir.file("temp")));

  const std::string after = read_file(dir.file("MAILDAT"));
  ASSERT_EQ(after.size(), before.size());
  std::vector<bool> seen(kCount);
  std::string previous;
  for (std::size_t k = 0; k < kCount; ++k) {
    const char* rec = after.data() + k * kRecordSize;
    std::size_t serial = std::stoul(std::string(rec + 118, 10));
    ASSERT_LT(serial, kCount) << "at " << k;
    ASSERT_FALSE(seen[serial]) << "record " << serial << " twice";
    seen[serial] = true;
    ASSERT_EQ(after.compare(k * kRecordSize, kRecordSize, before, serial * kRecordSize, kRecordSize), 0)
        << "record " << serial << " changed";
    std::string key = zip_sort_key(std::string_view(rec, kRecordSize), serial);
    if (k > 0) {
      ASSERT_LT(previous, key) << "out of order at " << k;
    }
    previous = std::move(key);
  }
}

}  // namespace
}  // namespace maillist
