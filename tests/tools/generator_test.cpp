// The list generator and the make_maildat tool: records the program could
// have written itself, the same bytes for the same seed, and a tool that
// never overwrites a list by accident.
#include "generator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/record/record.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

using tools::make_list;

std::string_view field_of(std::string_view record, const Field& f) {
  return record.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width));
}

// The text of a field without its blank padding.
std::string_view text_of(std::string_view field) {
  std::size_t end = field.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : field.substr(0, end + 1);
}

std::string_view last_word(std::string_view text) {
  std::size_t blank = text.rfind(' ');
  return blank == std::string_view::npos ? text : text.substr(blank + 1);
}

TEST(Generator, EveryRecordIsOneTheEntryFormCouldHaveWritten) {
  const std::int64_t count = 20000;
  std::string list = make_list(7, count);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(count) * kRecordSize);
  for (std::int64_t i = 0; i < count; ++i) {
    std::string_view rec(list.data() + i * kRecordSize, kRecordSize);
    for (const Field& f : kFields) {
      std::string_view field = field_of(rec, f);
      // Typed text within the limit, blanks from there to the field's end.
      ASSERT_EQ(field.find_first_not_of(' ', static_cast<std::size_t>(f.limit)), std::string_view::npos)
          << "record " << i << " " << f.name << ": '" << field << "'";
      for (char c : field) ASSERT_TRUE(c >= 32 && c < 127) << "record " << i << " " << f.name;
    }
  }
}

TEST(Generator, TheListsVaryAsRealOnesDo) {
  const std::int64_t count = 20000;
  std::string list = make_list(7, count);
  int companies = 0, zip_plus4 = 0, suffixes = 0, no_phone = 0, capitals = 0;
  std::set<std::size_t> last_word_lengths;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string_view rec(list.data() + i * kRecordSize, kRecordSize);
    std::string_view name = text_of(field_of(rec, kFields[1]));
    std::string_view city = text_of(field_of(rec, kFields[3]));
    std::string_view zip = last_word(city);
    if (!text_of(field_of(rec, kFields[0])).empty()) ++companies;
    if (zip.size() == 10 && zip[5] == '-') ++zip_plus4;
    std::string_view word = last_word(name);
    if (word == "JR." || word == "SR." || word == "Jr." || word == "III") ++suffixes;
    if (text_of(field_of(rec, kFields[4])).empty()) ++no_phone;
    if (!name.empty() && name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos) ++capitals;
    last_word_lengths.insert(word.size());
    // "City, ST 12345": a comma, a two-letter state, a five-digit ZIP.
    ASSERT_NE(city.find(", "), std::string_view::npos) << city;
    ASSERT_TRUE(zip.size() == 5 || zip.size() == 10) << city;
  }
  auto share = [&](int n) { return 100.0 * n / static_cast<double>(count); };
  EXPECT_NEAR(share(companies), 35, 3);
  EXPECT_GT(share(zip_plus4), 15);
  EXPECT_GT(share(suffixes), 2);
  EXPECT_NEAR(share(no_phone), 8, 2);
  EXPECT_GT(share(capitals), 5);
  EXPECT_GE(last_word_lengths.size(), 10u);
  EXPECT_EQ(list.find(tools::kAbsentKey), std::string::npos);
  EXPECT_EQ(list.find(tools::kAbsentKeyCommonStart), std::string::npos);
}

TEST(Generator, TheSameSeedGivesTheSameBytesAndRecordsStandAlone) {
  std::string a = make_list(42, 3000);
  EXPECT_EQ(a, make_list(42, 3000));
  EXPECT_NE(a, make_list(43, 3000));
  // Record k does not depend on how many records come before it is made.
  tools::Record rec = tools::make_list_record(42, 2999);
  EXPECT_EQ(a.substr(2999 * kRecordSize), std::string(rec.begin(), rec.end()));
  // A longer list begins with the shorter one.
  EXPECT_EQ(make_list(42, 5000).substr(0, a.size()), a);
}

TEST(MakeMaildat, WritesTheListAndKeepsAnExistingFile) {
  Files s;
  const std::string tool = std::string(MAILLIST_TOOLS_DIR) + "/make_maildat";
  RunResult r = run({tool, "--seed", "42", "1000"}, "", s.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.file("MAILDAT"), make_list(42, 1000));

  // A second run must not destroy the list it finds.
  r = run({tool, "10"}, "", s.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(s.file("MAILDAT").size(), 1000u * kRecordSize);

  r = run({tool, "--force", "10", "other"}, "", s.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.file("other"), make_list(1, 10));

  for (const char* bad : {"", "-3", "12x", "--seed"}) {
    std::vector<std::string> argv{tool};
    if (*bad) argv.emplace_back(bad);
    EXPECT_EQ(run(argv, "", s.dir.path()).status, 2) << "'" << bad << "'";
  }
}

}  // namespace
}  // namespace maillist::test
