// A run killed outright (SIGKILL: nothing of the program runs after it)
// while it writes a new file leaves nothing beside the file it was to
// replace: not beside labels -o out.pdf, not beside MAILDAT.LST, not beside
// the target of a MAILDAT link that a sort replaces.  And a new file that a
// killed run did leave under a name of its own (where no file can be made
// without a name) is removed by the next run beside it, once its process
// is gone, and only then; a user's file that merely looks like one stays.
// A label run's PNG pages, killed, are the old set whole or the new one,
// never a mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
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

struct Work {
  const char* what;
  std::vector<std::string> args;  // a subcommand, or none for the menu
  std::string keys;
  std::string folder;       // where the new file is made, under the test's folder
  bool without_proc = false;  // new files under names of their own (see without_proc)
  int rounds = 4;
};

TEST(Leftovers, AKillNineWhileANewFileIsWrittenLeavesNothingBehind) {
  const std::string list = big_list(60000);
  const Work works[] = {
      {"labels -o out.pdf", {"labels", "-o", "out.pdf"}, "", "."},
      {"menu 4 to MAILDAT.LST", {}, "4\ny\n", "."},
      {"a sort beside a link's target", {}, "5\nz\n", "sub"},
      {"a sort beside a link's target, its new file named", {}, "5\nz\n", "sub", true, 1},
  };
  int caught_writing = 0, runs = 0;
  for (const Work& w : works) {
    std::string why;
    if (w.without_proc && without_proc(kBinary, w.args, why).empty()) {
      std::cout << w.what << ": skipped, " << why << "\n";
      continue;
    }
    for (int round = 0; round < w.rounds; ++round) {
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
      std::optional<Instance> run;
      if (w.without_proc) run.emplace("/usr/bin/unshare", dir.path(), without_proc(kBinary, w.args, why));
      else run.emplace(kBinary, dir.path(), w.args);
      Instance& i = *run;
      ++runs;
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
        if (is_marked_new_file(name)) left.insert(name);
      if (!w.without_proc) {
        EXPECT_TRUE(left.empty()) << *left.begin();
        continue;
      }
      // A named new file stays behind a kill; the next run beside it,
      // its process gone, removes it.
      EXPECT_EQ(left.size(), writing ? 1u : 0u);
      Instance next(kBinary, dir.path());
      next.feed(w.keys + "6\n");
      next.close_input();
      const Ending e = next.wait();
      EXPECT_EQ(e.status, 0) << e.told();
      EXPECT_EQ(names_in(folder), names);
    }
  }
  std::cout << caught_writing << " of " << runs << " runs killed while they wrote\n";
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
      if (is_marked_new_file(name)) left.insert(name);
    EXPECT_TRUE(left.empty()) << *left.begin();
  }
  std::cout << caught_writing << " of " << kRounds << " page runs killed while they wrote\n";
  EXPECT_GT(caught_writing, 0) << "no run was killed while it wrote";
}

// Only a plain file of this user's that bears the program's mark, and
// whose process is gone, is a leftover: a user's own file that looks like
// one of the names the program once made ("list.csv.2023-12") stays.
TEST(Leftovers, ANamedNewFileOfAProcessThatIsGoneIsRemovedByTheNextRun) {
  // A process id that is surely gone: a child that has ended and been reaped.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child), running = std::to_string(getpid());
  TempDir dir;
  write_file(dir.file("MAILDAT"), big_list(3));
  const std::string removed = "out.csv.maillist-new-" + gone + "-00000000001a2b3c";
  const std::vector<std::string> kept = {
      "out.csv.maillist-new-" + running + "-00000000001a2b3c",  // its process runs
      "out.csv." + gone + "-1a2b3c",                            // the old form of the name
      "out.csv.2023-12",
      "out.csv.maillist-new-" + gone + "-1a2b3c",  // an ending of another length
      "out.csv.maillist-new-" + gone + "-00000000001A2B3C",
      "out.csv.maillist-new-" + gone + "-00000000001a2b3c.bak",
      "out.csv.maillist-new-0" + gone + "-00000000001a2b3c",
      "other.csv.maillist-new-" + gone + "-00000000001a2b3c",  // beside another target
  };
  write_file(dir.file(removed), "a run's bytes");
  for (const std::string& name : kept) write_file(dir.file(name), "a user's bytes");
  // Marked, its process gone, but a folder, a link, or (as root) another user's file.
  const std::string folder = "out.csv.maillist-new-" + gone + "-0000000000000001";
  const std::string link = "out.csv.maillist-new-" + gone + "-0000000000000002";
  const std::string foreign = "out.csv.maillist-new-" + gone + "-0000000000000003";
  ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
  ASSERT_EQ(symlink("MAILDAT", dir.file(link).c_str()), 0);
  write_file(dir.file(foreign), "nobody's bytes");
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(dir.file(foreign).c_str(), 65534, 65534), 0);
  }
  Instance i(kBinary, dir.path(), {"export", "-o", "out.csv"});
  const Ending e = i.wait();
  EXPECT_EQ(e.status, 0) << e.told();
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"MAILDAT", "out.csv", folder, link});
  if (as_root) expected.insert(foreign);
  EXPECT_EQ(names_in(dir.path()), expected);
  for (const std::string& name : kept) EXPECT_EQ(read_file(dir.file(name)), "a user's bytes") << name;
}

}  // namespace
}  // namespace maillist::test
