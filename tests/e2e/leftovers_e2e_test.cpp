// A run killed outright (SIGKILL: nothing of the program runs after it)
// while it writes a new file leaves nothing beside the file it was to
// replace: not beside labels -o out.pdf, not beside MAILDAT.LST, not beside
// the target of a MAILDAT link that a sort replaces.  And a new file that a
// killed run did leave under a name of its own (where the file system has
// no unnamed files) is removed by the next run beside it, once its process
// is gone, and only then.  A label run's PNG pages, killed, are the old
// set whole or the new one, never a mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/instance.h"

namespace maillist::test {
namespace {

using namespace std::chrono_literals;

std::string big_list(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += make_record("Co " + std::to_string(i), "Name " + std::to_string(i), "1 Main St", "Salem, OR 97301");
  return bytes;
}

// A name that a new file of this program's own once bore: the target's
// name, the process id and a unique ending.
bool is_leftover(const std::string& name) {
  static const std::regex kPattern(R"(.*\.[0-9]+-[0-9a-f]+$)");
  return std::regex_match(name, kPattern);
}

struct Work {
  const char* what;
  std::vector<std::string> args;  // a subcommand, or none for the menu
  std::string keys;
  std::string folder;  // where the new file is made, under the test's folder
};

TEST(Leftovers, AKillNineWhileANewFileIsWrittenLeavesNothingBehind) {
  const std::string list = big_list(60000);
  const Work works[] = {
      {"labels -o out.pdf", {"labels", "-o", "out.pdf"}, "", "."},
      {"menu 4 to MAILDAT.LST", {}, "4\ny\n", "."},
      {"a sort beside a link's target", {}, "5\nz\n", "sub"},
  };
  constexpr int kRounds = 4;
  int caught_writing = 0;
  for (const Work& w : works) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(w.what) + ", round " + std::to_string(round));
      TempDir dir;
      ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
      if (w.folder == "sub") {
        write_file(dir.file("sub/list.dat"), list);
        ASSERT_EQ(symlink("sub/list.dat", dir.file("MAILDAT").c_str()), 0);
      } else {
        write_file(dir.file("MAILDAT"), list);
      }
      write_file(dir.file("out.pdf"), "old pdf");
      write_file(dir.file("MAILDAT.LST"), "old labels");
      const std::string folder = dir.file(w.folder);
      const auto names = names_in(folder);
      Instance i(kBinary, dir.path(), w.args);
      if (!w.keys.empty()) i.feed(w.keys);
      // Killed at a different point of the writing each round: after the
      // new file is seen being written, a few more looks.
      int looks = 0;
      const bool writing = eventually(
          [&] { return (holds_unnamed_file_in(i.pid(), folder) || names_in(folder) != names) && ++looks > round; },
          60s);
      if (writing) ++caught_writing;
      i.signal(SIGKILL);
      (void)i.wait();
      std::set<std::string> left;
      for (const std::string& name : names_in(folder))
        if (is_leftover(name)) left.insert(name);
      EXPECT_TRUE(left.empty()) << *left.begin();
    }
  }
  std::cout << caught_writing << " of " << std::size(works) * kRounds << " runs killed while they wrote\n";
  EXPECT_GT(caught_writing, 0) << "no run was killed while it wrote";
}

// The page files of `dir` ("sheet-N.png") and their bytes.
std::map<std::string, std::string> pages_in(const TempDir& dir) {
  static const std::regex kPage(R"(sheet-[0-9]+\.png)");
  std::map<std::string, std::string> pages;
  for (const std::string& name : names_in(dir.path()))
    if (std::regex_match(name, kPage)) pages[name] = read_file(dir.file(name));
  return pages;
}

TEST(Leftovers, AKillNineWhilePagesAreWrittenLeavesTheOldSetOrTheNewOneWhole) {
  const std::string old_list = big_list(3000);  // 143 pages of 21
  std::string new_list;
  for (int i = 0; i < 2000; ++i)  // 96 pages, other names
    new_list += make_record("New " + std::to_string(i), "Other " + std::to_string(i), "2 Elm St", "Salem, OR 97301");
  const std::vector<std::string> args = {"labels", "--format", "png", "--dpi", "20", "-o", "sheet.png"};
  // The two sets as whole runs make them.
  std::map<std::string, std::string> old_set, new_set;
  for (auto [list, set] : {std::pair{old_list, &old_set}, std::pair{std::as_const(new_list), &new_set}}) {
    TempDir d;
    write_file(d.file("MAILDAT"), list);
    ASSERT_EQ(Instance(kBinary, d.path(), args).wait().status, 0);
    *set = pages_in(d);
  }
  ASSERT_EQ(old_set.size(), 143u);
  ASSERT_EQ(new_set.size(), 96u);

  constexpr int kRounds = 4;
  int caught_writing = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    write_file(dir.file("MAILDAT"), old_list);
    ASSERT_EQ(Instance(kBinary, dir.path(), args).wait().status, 0);
    write_file(dir.file("MAILDAT"), new_list);
    const auto names = names_in(dir.path());
    Instance i(kBinary, dir.path(), args);
    int looks = 0;
    if (eventually([&] { return names_in(dir.path()) != names && ++looks > round * 8; }, 60s)) ++caught_writing;
    i.signal(SIGKILL);
    (void)i.wait();
    const auto pages = pages_in(dir);
    if (read_file(dir.file("sheet.png.pages")).find("\n> ") == std::string::npos) {
      EXPECT_TRUE(pages == old_set || pages == new_set) << pages.size() << " pages, a mix of the two sets";
    }
    // The next run finishes what a kill cut short and removes what it left.
    ASSERT_EQ(Instance(kBinary, dir.path(), args).wait().status, 0);
    EXPECT_TRUE(pages_in(dir) == new_set);
    std::set<std::string> left;
    for (const std::string& name : names_in(dir.path()))
      if (is_leftover(name)) left.insert(name);
    EXPECT_TRUE(left.empty()) << *left.begin();
  }
  std::cout << caught_writing << " of " << kRounds << " page runs killed while they wrote\n";
  EXPECT_GT(caught_writing, 0) << "no run was killed while it wrote";
}

TEST(Leftovers, ANamedNewFileOfAProcessThatIsGoneIsRemovedByTheNextRun) {
  // A process id that is surely gone: a child that has ended and been reaped.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  TempDir dir;
  write_file(dir.file("MAILDAT"), big_list(3));
  const std::string gone = "out.csv." + std::to_string(child) + "-1a2b3c";
  const std::string running = "out.csv." + std::to_string(getpid()) + "-1a2b3c";
  for (const std::string& name : {gone, running, std::string("out.csv.1-notours"), std::string("out.csv.keep")})
    write_file(dir.file(name), "a user's bytes");
  Instance i(kBinary, dir.path(), {"export", "-o", "out.csv"});
  const Ending e = i.wait();
  EXPECT_EQ(e.status, 0) << e.told();
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"MAILDAT", "out.csv", running, "out.csv.1-notours", "out.csv.keep"}));
}

}  // namespace
}  // namespace maillist::test
