// The key search of menu choice "1": the stand-by message while the index
// loads, the key prompt, and the arithmetic of Continue.
#include "screens/search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/store/parallel.h"
#include "generator.h"
#include "screens/main_menu.h"
#include "screens/data_access.h"
#include "screens/messages.h"
#include "support/scenario.h"

namespace maillist {
namespace {

using test::make_record;
using test::Scenario;

// A scenario whose data file holds `records`, opened and indexed.
struct Indexed : Scenario {
  explicit Indexed(const std::string& records) {
    put_file("MAILDAT", records);
    EXPECT_TRUE(open_data_or_tell(prog));
    load_name_index(prog);
  }
};

TEST(Search, StandByMessageIsShownBeforeTheIndexLoadsAndOnlyThen) {
  Scenario s;
  s.put_file("MAILDAT", make_record("Acme", "Jones") + "tail");
  ASSERT_TRUE(open_data_or_tell(s.prog));
  s.prog.console.set_cursor(4, 10);
  s.prog.current_offset = 999;
  load_name_index(s.prog);
  EXPECT_TRUE(s.shows(4, 10, "Please stand by, I'm initializing..."));
  EXPECT_EQ(s.screen.row(), 5);
  EXPECT_TRUE(s.prog.name_index.loaded());
  EXPECT_EQ(s.prog.name_index.byte_length(), 100);
  EXPECT_EQ(s.prog.current_offset, 0);
  // Put before the operator while the load ran, not only at the next key.
  ASSERT_EQ(s.watch.presented.size(), 1u);
  EXPECT_EQ(s.watch.presented[0].bytes(4, 10, 36), "Please stand by, I'm initializing...");

  // Current: no second load, no message, the offset still left at 0.
  s.prog.console.clear_screen();
  s.prog.current_offset = 384;
  load_name_index(s.prog);
  EXPECT_EQ(s.line(1), "");
  EXPECT_EQ(s.prog.current_offset, 0);
  EXPECT_EQ(s.watch.presented.size(), 1u);
}

TEST(Search, PromptReadsTheKeyAndSetsTheRecordOffset) {
  Indexed s(make_record("Alpha", "One") + make_record("Beta", "Two") + make_record("Gamma", "Tree Three"));
  s.prog.console.set_cursor(8, 8);
  s.type("Three\r");
  prompt_search_key(s.prog);
  EXPECT_TRUE(s.shows(8, 8, "Please enter the search 'Key' Three"));
  EXPECT_STREQ(s.prog.search_key, "Three");
  EXPECT_GE(s.prog.search_hit, 125);
  EXPECT_LE(s.prog.search_hit, 149);
  EXPECT_EQ(s.prog.current_offset, 256);
  // The continued search starts at 150, the end of the table.
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, MatchFromOneNameIntoTheNextCompanyReportsTheFirstRecordAndContinuesFromTheSecond) {
  // "y", the 22 blanks that fill the Name, and "Ka" from the next record's Company: 25 bytes.
  Indexed s(make_record("First", "Kay") + make_record("Kay Ltd", "Ray") + make_record("Kay again", "Third"));
  s.type("y" + std::string(22, ' ') + "Ka\r");
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.search_hit, 27);
  EXPECT_EQ(s.prog.current_offset, 0);
  // From 50 on: the same bytes from record 2's Name into record 3's Company.
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, 77);
  EXPECT_EQ(s.prog.current_offset, 128);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, KeyInCompanyAndNameOfOneRecordReportsItOnce) {
  Indexed s(make_record("Gold Inc", "Gold Smith") + make_record("Other", "Goldie"));
  s.type("Gold\r");
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.search_hit, 0);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, 75);
  EXPECT_EQ(s.prog.current_offset, 128);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, EmptyKeyStepsThroughEveryRecordInOrder) {
  std::string file;
  for (int i = 0; i < 4; ++i) file += make_record("C" + std::to_string(i), "N");
  Indexed s(file);
  s.type("\r");
  prompt_search_key(s.prog);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(s.prog.search_hit, 50 * i);
    EXPECT_EQ(s.prog.current_offset, 128 * i);
    continue_search(s.prog);
  }
  EXPECT_EQ(s.prog.search_hit, -1);
}

TEST(Search, FileBeyondFourHundredAndNineRecordsIsSearchedWhole) {
  std::string file;
  for (int i = 0; i < 500; ++i) file += make_record("Company " + std::to_string(i), "Person " + std::to_string(i));
  Indexed s(file);
  EXPECT_EQ(s.prog.name_index.byte_length(), 500 * 50);
  s.type("Person 449\r");  // record number 450
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.current_offset, 449 * 128);
  EXPECT_EQ(s.prog.search_hit, 449 * 50 + 25);
  s.prog.search_hit = s.prog.name_index.find("Company 499", 0);
  EXPECT_EQ(s.prog.search_hit, 499 * 50);
}


// On a list large enough to be loaded and searched by several threads, the
// index a search uses is the file as it now stands after each change this
// program makes: an Edit of the Name, a Replace, a Create and a sort.  Each
// case loads the index first, changes the list, then searches for the
// text it must find.
TEST(Search, OnALargeListEverySearchSeesTheFileAsEachChangeLeftIt) {
  const std::string list = tools::make_list(1, static_cast<std::int64_t>(kParallelFromBytes / kRecordSize) + 1000) +
                           make_record("Zebulon Quartermaine", "Xavier Last", "9 End Rd", "Omaha, NE 68101");
  const std::string form = test::form_keys("Replaced Co", "Yolanda Newname", "1 St", "Town, ST 00001", "5550101");
  struct Case {
    const char* change;
    std::string keys;
    const char* found;  // typed at the last search
  };
  const Case cases[] = {
      {"Edit of the Name", "1\rQuartermaine\re\r2\rYolanda Newname\rm\r", "Yolanda Newname"},
      {"Replace", "1\rQuartermaine\rr\r" + form, "Yolanda Newname"},
      {"Create", "3\r" + form + "0\r", "Yolanda Newname"},
      {"sort", "5\rN\r", "Quartermaine"},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.put_file("MAILDAT", list);
    s.type("1\rQuartermaine\rm\r");  // the index is loaded and current
    s.type(c.keys);
    s.type(std::string("1\r") + c.found + "\rm\r6\r");
    main_menu(s.prog);
    EXPECT_EQ(s.keys.remaining(), 0u) << c.change;
    const std::string now = s.file("MAILDAT");
    ASSERT_TRUE(s.prog.name_index.loaded()) << c.change;
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.prog.name_index.data()),
                            static_cast<std::size_t>(s.prog.name_index.byte_length())) == test::index_entries(now))
        << "after the " << c.change << " the index is not the file";
    ASSERT_NE(s.prog.search_hit, -1) << c.change;
    EXPECT_EQ(s.prog.search_hit, static_cast<std::int64_t>(test::index_entries(now).find(c.found))) << c.change;
  }
}

// The search views the list in place, and every change this program makes
// leaves the next search a view of the file as the change left it: an Edit
// of the Name, a Create, a Replace and a sort, one after another.
TEST(Search, EachSearchViewsTheListAsTheLastChangeLeftIt) {
  Scenario s;
  s.put_file("MAILDAT", tools::make_list(1, 40) + make_record("Zebulon Quartermaine", "Xavier Last"));
  const std::string form = test::form_keys("Replaced Co", "Yolanda Newname", "1 St", "Town, ST 00001", "5550101");
  struct Step {
    const char* change;
    std::string keys;
    const char* found;  // typed at the search after it
  };
  const Step steps[] = {
      {"nothing yet", "", "Quartermaine"},
      {"Edit of the Name", "1\rQuartermaine\re\r2\rWilma Edited\rm\r", "Wilma Edited"},
      {"Create", "3\r" + test::form_keys("Created Co", "Carla Created") + "0\r", "Carla Created"},
      {"Replace", "1\rCarla Created\rr\r" + form, "Yolanda Newname"},
      {"sort", "5\rN\r", "Quartermaine"},
  };
  for (const Step& step : steps) {
    s.type(step.keys + "1\r" + step.found + "\rm\r6\r");
    main_menu(s.prog);
    ASSERT_EQ(s.keys.remaining(), 0u) << step.change;
    const std::string entries = test::index_entries(s.file("MAILDAT"));
    ASSERT_TRUE(s.prog.name_index.loaded()) << step.change;
    EXPECT_TRUE(s.prog.name_index.viewed()) << step.change;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.prog.name_index.data()),
                          static_cast<std::size_t>(s.prog.name_index.byte_length())),
              entries)
        << "after the " << step.change;
    EXPECT_EQ(s.prog.search_hit, static_cast<std::int64_t>(entries.find(step.found))) << step.change;
  }
}

// Another program cuts the list back without the lock while a record found
// is on view: Continue reads none of the records gone (whose pages a view
// can no longer read) and goes on in what is left.
TEST(Search, ContinueAfterTheListWasCutBackWithoutTheLockSearchesWhatIsLeft) {
  std::string list = tools::make_list(2, 100);
  for (std::size_t record : {1u, 39u, 89u})
    list.replace(record * kRecordSize, kRecordSize, make_record("", "Quintessa Vandermolen"));
  Indexed s(list);
  ASSERT_TRUE(s.prog.name_index.viewed());
  s.type("Quintessa\r");
  prompt_search_key(s.prog);
  EXPECT_EQ(s.prog.current_offset, 1 * kRecordSize);
  ASSERT_EQ(::truncate(s.path("MAILDAT").c_str(), 50 * kRecordSize), 0);
  continue_search(s.prog);
  EXPECT_EQ(s.prog.current_offset, 39 * kRecordSize);
  EXPECT_EQ(s.prog.name_index.record_count(), 50) << "the view is of what is left";
  continue_search(s.prog);
  EXPECT_EQ(s.prog.search_hit, -1);
}

// Another program cuts the list back, or rewrites a record in place,
// without the lock, just before each call of a search session in turn: a
// search and two Continues.  Every record view shown is of a record that
// the file held as shown when it was shown, and that holds the key: never
// the 0xFF bytes past the end, nor the bytes of a record since cut away or
// rewritten; a match gone is no match.
TEST(Search, ARecordShownIsOneTheFileHeldThenAndHoldsTheKey) {
  // The second match lies far enough on that the record view reads it
  // afresh, not from what it read for the first.
  constexpr std::size_t kSecond = 2900;
  std::string list;
  for (std::size_t i = 0; i < 3000; ++i)
    list += make_record("Co", i == 1 ? "Kim Keyes" : i == kSecond ? "Kit Keyes" : "Person " + std::to_string(i),
                        std::to_string(i) + " Main St", "Salem, OR 97301");
  std::string rewritten = list;
  rewritten.replace(kSecond * kRecordSize, kRecordSize, make_record("Co", "Kit Other", "Elsewhere", "Salem, OR 97301"));
  const struct Act {
    const char* what;
    std::string after;  // the file once the other program is done
  } acts[] = {
      {"cut back to 2000 records", list.substr(0, 2000 * kRecordSize)},
      {"the second match rewritten in place", rewritten},
  };
  // Whatever was found, the keys lead back to the menu and its Exit.
  const std::string keys = "1\rKeyes\rc\rc\rm\r6\r";
  long calls = 0;
  {
    Scenario dry;
    dry.put_file("MAILDAT", list);
    dry.type(keys);
    (void)dry.run();
    calls = dry.io.calls();
    ASSERT_TRUE(dry.showed(2, 6, "Data for Record No. 2901"));
  }
  for (const Act& a : acts) {
    for (long n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(a.what) + " before call " + std::to_string(n));
      Scenario s;
      s.put_file("MAILDAT", list);
      std::size_t acted_at = SIZE_MAX;  // the screens seen before the other program's work
      s.io.meanwhile_at(n, [&] {
        acted_at = s.watch.seen.size();
        ASSERT_EQ(::truncate(s.path("MAILDAT").c_str(), 0), 0);
        s.put_file("MAILDAT", a.after);
      });
      s.type(keys);
      (void)s.run();
      for (std::size_t i = 0; i < s.watch.seen.size(); ++i) {
        const Screen& seen = s.watch.seen[i];
        if (seen.bytes(2, 6, 19) != "Data for Record No.") continue;
        const std::size_t number = std::stoul(seen.bytes(2, 26, 4));
        const std::string& file = i < acted_at ? list : a.after;
        if (number * kRecordSize > file.size()) {
          ADD_FAILURE() << seen.line(2) << ": no such record then";
          continue;
        }
        const std::string record = file.substr((number - 1) * kRecordSize, kRecordSize);
        EXPECT_EQ(seen.bytes(6, 15, 25), record.substr(25, 25)) << seen.line(2);
        EXPECT_EQ(seen.bytes(8, 17, 35), record.substr(50, 35)) << seen.line(2);
        EXPECT_NE(record.find("Keyes"), std::string::npos) << seen.line(2);
      }
    }
  }
}

}  // namespace
}  // namespace maillist
