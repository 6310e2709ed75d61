// A file that a command replaces whole (the sort, import and duplicates
// --remove replacing MAILDAT; export -o, labels -o and MAILDAT.LST an
// output that was there) keeps its owner, its group and its permission
// bits: run by root, the file stays nobody's; run by a member of the file's
// group, it stays in that group.  Where the group cannot be kept (a user
// outside it who may write the file), the command refuses, says why, and
// leaves the file and its folder as they were.  Run as root, with setpriv
// for the other users; skipped elsewhere.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/instance.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

const std::string kSetpriv = "/usr/bin/setpriv";

// Two records and a repeat of the first, in an order a sort on the Name changes.
std::string list() {
  const std::string zulu = make_record("Z Co", "Ann Zulu", "1 Main St", "Salem, OR 97301", "5550001");
  const std::string able = make_record("A Inc", "Bob Able", "2 Elm St", "Eugene, OR 97401", "5550002");
  return zulu + able + zulu;
}

struct Command {
  const char* what;
  std::vector<std::string> args;  // none for the menu
  std::string keys;               // the menu's, up to where it waits afterwards
  const char* target;
  const char* refusal;  // what it says when the group cannot be kept
};

const Command kCommands[] = {
    {"the menu's sort", {}, "5\nn\n", "MAILDAT", "Sorry, unable to open file for sorting..."},
    {"import", {"import", "new.csv"}, "", "MAILDAT", "its group users cannot be given to a new file"},
    {"duplicates --remove", {"duplicates", "--remove"}, "", "MAILDAT", "its group users cannot be given to a new file"},
    {"export -o", {"export", "-o", "out.csv"}, "", "out.csv", "its group users cannot be given to a new file"},
    {"labels -o", {"labels", "-o", "out.pdf"}, "", "out.pdf", "its group users cannot be given to a new file"},
    {"menu 4 to MAILDAT.LST", {}, "4\ny\n", "MAILDAT.LST", "Sorry, unable to open MAILDAT.LST..."},
};

struct Who {
  const char* what;
  std::vector<std::string> as;  // setpriv's options; none: root itself
  const char* owner;            // the target's before
  mode_t mode;
  bool kept;         // the command does its work, the target's group kept
  const char* now;   // the owner afterwards, when kept
};

const Who kWho[] = {
    {"root", {}, "nobody", 0640, true, "nobody"},
    {"a member of the group", {"--reuid=nobody", "--regid=nogroup", "--groups=users"}, "root", 0660, true, "nobody"},
    {"a user outside the group", {"--reuid=nobody", "--regid=nogroup", "--clear-groups"}, "root", 0666, false, ""},
};

uid_t uid_of(const char* user) {
  const passwd* p = getpwnam(user);
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}

TEST(Ownership, AReplacedFileKeepsItsOwnerGroupAndBitsOrIsLeftAlone) {
  if (geteuid() != 0 || access(kSetpriv.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs root and " << kSetpriv << " to give files to other users and run as them";
  const group* users = getgrnam("users");
  const gid_t kUsers = users ? users->gr_gid : static_cast<gid_t>(-1);
  if (users == nullptr || uid_of("nobody") == static_cast<uid_t>(-1) || getgrnam("nogroup") == nullptr)
    GTEST_SKIP() << "needs the user nobody and the groups users and nogroup";
  for (const Who& who : kWho) {
    for (const Command& c : kCommands) {
      SCOPED_TRACE(std::string(c.what) + " run by " + who.what);
      TempDir dir;
      std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
      write_file(dir.file("MAILDAT"), list());
      write_file(dir.file("new.csv"), "Company,Name\r\nNew Co,New Name\r\n");
      for (const char* name : {"out.csv", "out.pdf", "MAILDAT.LST"}) write_file(dir.file(name), "old bytes");
      for (const char* name : {"MAILDAT", "new.csv", "out.csv", "out.pdf", "MAILDAT.LST"})
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0644), 0);
      const std::string target = dir.file(c.target);
      ASSERT_EQ(chown(target.c_str(), uid_of(who.owner), kUsers), 0);
      ASSERT_EQ(chmod(target.c_str(), who.mode), 0);
      if (!who.as.empty()) {
        const RunResult reach = run({kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
                                     "test -w \"$0\" && test -x \"$1\"", dir.path(), kBinary});
        if (reach.status != 0) GTEST_SKIP() << "nobody cannot reach " << dir.path() << " or run " << kBinary;
      }
      struct stat was {};
      ASSERT_EQ(lstat(target.c_str(), &was), 0);
      const std::string old = read_file(target);
      const auto names = names_in(dir.path());

      std::vector<std::string> argv;
      if (!who.as.empty()) {
        argv.push_back(kSetpriv);
        argv.insert(argv.end(), who.as.begin(), who.as.end());
      }
      argv.push_back(kBinary);
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      // The menu is left where it waits next: the final screen shows it.
      Instance i(argv[0], dir.path(), std::vector<std::string>(argv.begin() + 1, argv.end()));
      i.feed(c.keys);
      if (!c.keys.empty()) {
        EXPECT_TRUE(i.wait_for_key_wait());
      }
      i.close_input();
      const Ending r = i.wait();

      struct stat now {};
      ASSERT_EQ(lstat(target.c_str(), &now), 0);
      EXPECT_EQ(names_in(dir.path()), names) << r.err;
      if (who.kept) {
        if (!c.args.empty()) {
          EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_NE(read_file(target), old) << "not replaced: " << r.err << r.out;
        EXPECT_EQ(now.st_uid, uid_of(who.now));
        EXPECT_EQ(now.st_gid, kUsers);
        EXPECT_EQ(now.st_mode & 07777, who.mode);
      } else {
        if (!c.args.empty()) {
          EXPECT_EQ(r.status, 1) << r.err;
        }
        EXPECT_NE((c.args.empty() ? r.out : r.err).find(c.refusal), std::string::npos) << r.err << r.out;
        EXPECT_EQ(read_file(target), old);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_uid, was.st_uid);
        EXPECT_EQ(now.st_gid, was.st_gid);
      }
    }
  }
}

}  // namespace
}  // namespace maillist::test
