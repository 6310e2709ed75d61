// Output files written whole or not at all: every call of a replacement
// failed in turn leaves the old file or the whole new one and nothing else;
// a new file takes the old one's permission bits; a link is replaced; a
// FIFO is written in place and stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "core/store/whole_output.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::Files;
using test::FaultyIo;

bool put(WholeOutput& out, const std::string& bytes) { return out.write(bytes.data(), bytes.size()); }

bool replace(Io& io, const std::string& name, const std::string& bytes) {
  WholeOutput out(io);
  return out.open(name) && put(out, bytes) && out.commit();
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(WholeOutput, EveryCallFailedLeavesTheOldFileOrTheNewOneAndNothingElse) {
  const std::string old_bytes = "old contents\n";
  const std::string new_bytes(200000, 'n');  // more than one buffer
  struct Case {
    const char* what;
    FaultyIo::Kind kind;
    bool persistent;
  };
  const Case cases[] = {
      {"EIO", FaultyIo::Kind::error, false},
      {"EIO persistent", FaultyIo::Kind::error, true},
      {"short write", FaultyIo::Kind::short_write, true},
      {"disk full", FaultyIo::Kind::disk_full, true},
  };
  for (const Case& c : cases) {
    std::set<std::string> failed_calls;
    for (long n = 1;; ++n) {
      Files f;
      f.put_file("out.csv", old_bytes);
      chmod(f.path("out.csv").c_str(), 0640);
      f.io.reset_count();
      f.io.inject({n, c.kind, c.kind == FaultyIo::Kind::disk_full ? ENOSPC : EIO, c.persistent});
      const bool ok = replace(f.io, "out.csv", new_bytes);
      if (!f.io.fault_hit()) {
        EXPECT_TRUE(ok) << c.what;
        break;
      }
      const std::string call = f.io.log()[static_cast<std::size_t>(n - 1)];
      failed_calls.insert(call.substr(0, call.find(' ')));
      const std::string now = f.file("out.csv");
      // Only a failed sync of the directory comes after the rename.
      EXPECT_TRUE(ok ? now == new_bytes : now == old_bytes || now == new_bytes) << c.what << " at call " << n;
      // Nothing else is left, unless the fault failed the removal of the fresh file too.
      bool removal_failed = false;
      for (std::size_t i = static_cast<std::size_t>(n - 1); c.persistent && i < f.io.log().size(); ++i)
        removal_failed = removal_failed || f.io.log()[i].rfind("unlink", 0) == 0;
      if (!removal_failed) {
        EXPECT_EQ(test::names_in(f.dir.path()), std::set<std::string>{"out.csv"}) << c.what << " at call " << n;
      }
      EXPECT_EQ(mode_of(f.path("out.csv")) & 0777, 0640u) << c.what << " at call " << n;
    }
    // The loop went all the way through: the sync and the rename failed too.
    if (c.kind == FaultyIo::Kind::error) {
      EXPECT_TRUE(failed_calls.count("fsync") && failed_calls.count("rename") && failed_calls.count("open")) << c.what;
    }
  }
}

TEST(WholeOutput, NewFilesLinksAndFifos) {
  Files f;
  // A new file gets what the umask leaves of 0666.
  const mode_t mask = umask(022);
  ASSERT_TRUE(replace(f.io, "new.csv", "x"));
  EXPECT_EQ(mode_of(f.path("new.csv")) & 0777, 0644u);
  umask(mask);

  // A link to a plain file, and one to nothing, is replaced; what it named stays as it was.
  f.put_file("kept", "kept");
  ASSERT_EQ(symlink("kept", f.path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", f.path("dangling").c_str()), 0);
  ASSERT_TRUE(replace(f.io, "link", "via link"));
  ASSERT_TRUE(replace(f.io, "dangling", "dangling"));
  EXPECT_TRUE(S_ISREG(mode_of(f.path("link"))));
  EXPECT_EQ(f.file("link"), "via link");
  EXPECT_EQ(f.file("kept"), "kept");
  EXPECT_EQ(f.file("dangling"), "dangling");
  EXPECT_FALSE(f.exists("nowhere"));

  // A FIFO, by its name or through a link, is written in place and stays a FIFO, also after a failure.
  ASSERT_EQ(mkfifo(f.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", f.path("to-fifo").c_str()), 0);
  const int reader = open(f.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(replace(f.io, "fifo", "one "));
  ASSERT_TRUE(replace(f.io, "to-fifo", "two"));
  {
    WholeOutput out(f.io);
    ASSERT_TRUE(out.open("fifo"));
    EXPECT_TRUE(out.in_place());
    ASSERT_TRUE(put(out, "three"));
    out.abandon();
  }
  char buf[64] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 12);
  EXPECT_EQ(std::string(buf), "one twothree");
  close(reader);
  EXPECT_TRUE(S_ISFIFO(mode_of(f.path("fifo"))));
  EXPECT_TRUE(S_ISLNK(mode_of(f.path("to-fifo"))));
  EXPECT_EQ(test::names_in(f.dir.path()),
            (std::set<std::string>{"new.csv", "kept", "link", "dangling", "fifo", "to-fifo"}));

  // A directory is refused and left alone.
  ASSERT_EQ(mkdir(f.path("dir").c_str(), 0700), 0);
  WholeOutput out(f.io);
  EXPECT_FALSE(out.open("dir"));
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
}  // namespace maillist
