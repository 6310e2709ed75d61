// A run killed outright (SIGKILL: nothing of the program runs after it)
// while it writes a new file leaves nothing beside the file it was to
// replace: not beside labels -o out.pdf, not beside MAILDAT.LST, not beside
// the target of a MAILDAT link that a sort replaces.  And a new file that a
// killed run did leave under a name of its own (where the file system has
// no unnamed files) is removed by the next run beside it, once its process
// is gone, and only then.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <set>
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
