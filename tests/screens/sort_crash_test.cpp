// A sort killed at any moment never costs the data file.  The sort runs in a
// child process whose I/O seam kills it (SIGKILL) just before its Nth file
// call, for N = 1, 2, ... until a run completes; after each, "MAILDAT" must
// hold either the old bytes or the whole sorted file, with its permission
// bits, and nothing but the temporary copy may be left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "screens/program.h"
#include "screens/sort_list.h"
#include "support/scenario.h"

namespace maillist {
namespace {

using test::make_record;

// Runs a Zip sort in `dir_fd` in a child killed at call `kill_at`; true when
// the child was killed, false when the sort ran to its end.
bool sort_killed_at(int dir_fd, long kill_at) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(077);
    PosixIo posix(dir_fd);
    test::FaultyIo io(posix);
    io.inject({.at = kill_at, .kind = test::FaultyIo::Kind::crash});
    ScriptKeyboard keys("z\r");
    Screen screen;
    Console console(screen, keys);
    Program p(console, io);
    try {
      sort_list(p);
    } catch (...) {
      ::_exit(2);  // a message waited for an answer: the sort did not complete
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kill at " << kill_at << ": status " << status;
  return false;
}

std::set<std::string> files_under(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.insert(e.path().lexically_relative(dir).string());
  return out;
}

TEST(SortCrash, KilledAtEveryFileCallTheDataFileIsOldOrWholeSorted) {
  // 3,000 records: more than one write of the copy, a widened index field,
  // and Zips that tie.
  std::string before;
  std::string after;
  {
    auto pad = [](std::string s, std::size_t w) {
      s.resize(w, ' ');
      return s;
    };
    std::vector<std::pair<std::string, std::string>> keyed;  // the key as text, the record
    for (int i = 0; i < 3000; ++i) {
      std::string zip = std::to_string(10000 + (i * 37) % 100);
      std::string r = make_record("", "N " + std::to_string(i), "", "TOWN, ST " + zip);
      before += r;
      keyed.emplace_back(pad(zip, 7) + pad(std::to_string(i), 4), r);
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& kr : keyed) after += kr.second;
  }

  struct Case {
    const char* what;
    std::string data;      // the file replaced
    std::string link;      // "MAILDAT"'s link target, or empty
    std::string leftover;  // the copy that may be left (beside a link's target: its name begins so)
  };
  const Case cases[] = {
      {"a plain data file", "MAILDAT", "", "temp"},
      {"a data file linked into a subdirectory", "lists/clients", "lists/clients", "lists/clients."},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("lists"));
    if (!c.link.empty()) {
      ASSERT_EQ(::symlink(c.link.c_str(), dir.file("MAILDAT").c_str()), 0);
    }
    std::set<std::string> bare = {c.data};
    if (!c.link.empty()) bare.insert("MAILDAT");
    // What is left is the files as they were, or those and the one copy.
    auto old_or_with_copy = [&](const std::set<std::string>& left) {
      std::vector<std::string> extra;
      std::set_difference(left.begin(), left.end(), bare.begin(), bare.end(), std::back_inserter(extra));
      if (!std::includes(left.begin(), left.end(), bare.begin(), bare.end())) return false;
      return extra.empty() || (extra.size() == 1 && extra[0].rfind(c.leftover, 0) == 0 &&
                               (!c.link.empty() || extra[0] == c.leftover));
    };

    long n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 1000) << c.what << ": the sort never completed";
      for (const std::string& name : files_under(dir.path()))
        if (name.rfind(c.leftover, 0) == 0) std::filesystem::remove(dir.file(name));
      std::filesystem::remove(dir.file(c.data));
      test::write_file(dir.file(c.data), before);
      ASSERT_EQ(::chmod(dir.file(c.data).c_str(), 0640), 0);

      bool killed = sort_killed_at(dir.fd(), n);
      const std::string what = std::string(c.what) + ", killed at call " + std::to_string(n);
      std::string now = test::read_file(dir.file(c.data));
      EXPECT_TRUE(now == before || now == after) << what << ": " << now.size() << " bytes";
      struct stat st;
      ASSERT_EQ(::lstat(dir.file(c.data).c_str(), &st), 0) << what;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
      EXPECT_EQ(st.st_mode & 07777, 0640u) << what;
      if (!c.link.empty()) {
        EXPECT_EQ(std::filesystem::read_symlink(dir.file("MAILDAT")).string(), c.link) << what;
      }
      auto left = files_under(dir.path());
      EXPECT_TRUE(old_or_with_copy(left)) << what;
      if (!killed) {
        EXPECT_EQ(now, after) << what;
        EXPECT_EQ(left, bare) << what;
        break;
      }
    }
    EXPECT_GT(n, 10) << c.what << ": the sort made fewer file calls than it must";
  }
}

}  // namespace
}  // namespace maillist
