// The one replacement of a whole file: the new file has no name while it
// is written where the file system allows it, and a named one where it
// does not; it takes the target's place only once whole.  And the one check
// that an output is not the data file being read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "core/store/paths.h"
#include "core/store/replace_file.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::Files;

bool put(ReplaceFile& file, const std::string& bytes) { return file.write(bytes.data(), bytes.size()); }

// The number of the first call in the log that begins with `what`, from 1.
long first_call(const std::vector<std::string>& log, const std::string& what) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].rfind(what, 0) == 0) return static_cast<long>(i + 1);
  return 0;
}

TEST(ReplaceFile, UnnamedWhileWrittenNamedWhereTheFileSystemHasNoUnnamedFiles) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
    Files f;
    f.put_file("out", "old");
    // The second call: the look for leftovers, then the open of the unnamed file.
    if (!unnamed) f.io.fail_at(2, EOPNOTSUPP);
    ReplaceFile file(f.io);
    ASSERT_TRUE(file.begin("out", 0640));
    ASSERT_TRUE(put(file, "new bytes"));
    const auto names = test::names_in(f.dir.path());
    EXPECT_EQ(names.size(), unnamed ? 1u : 2u);
    EXPECT_EQ(f.file("out"), "old");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(f.file("out"), "new bytes");
    EXPECT_EQ(test::names_in(f.dir.path()), std::set<std::string>{"out"});
    struct stat st {};
    ASSERT_EQ(stat(f.path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST(ReplaceFile, AFailureOnTheWayIntoPlaceLeavesTheTargetAndNothingElse) {
  for (const char* call : {"link", "rename", "fsync", "close"}) {
    SCOPED_TRACE(call);
    Files f;
    f.put_file("out", "old");
    {
      ReplaceFile dry(f.io);
      ASSERT_TRUE(dry.begin("out", std::nullopt) && put(dry, "x") && dry.commit());
    }
    const long at = first_call(f.io.log(), call);
    ASSERT_GT(at, 0) << "no call " << call;
    Files g;
    g.put_file("out", "old");
    g.io.fail_at(at, EIO);
    ReplaceFile file(g.io);
    ASSERT_TRUE(file.begin("out", std::nullopt));
    ASSERT_TRUE(put(file, "new"));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(g.file("out"), "old");
    EXPECT_EQ(test::names_in(g.dir.path()), std::set<std::string>{"out"});
  }
}

TEST(IsTheDataFile, EveryNameAndLinkOfTheDataFileAndNoOther) {
  Files f;
  f.put_file("MAILDAT", "list");
  f.put_file("OTHER", "other");
  ASSERT_EQ(mkdir(f.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("MAILDAT", f.path("link").c_str()), 0);
  ASSERT_EQ(symlink("../MAILDAT", f.path("sub/up").c_str()), 0);
  ASSERT_EQ(link(f.path("MAILDAT").c_str(), f.path("hard").c_str()), 0);
  ASSERT_EQ(symlink("missing.dat", f.path("dangling").c_str()), 0);
  struct Case {
    const char* output;
    const char* data;
    bool same;
  } cases[] = {
      {"MAILDAT", "MAILDAT", true},  {"./MAILDAT", "MAILDAT", true},   {".//MAILDAT", "MAILDAT", true},
      {"link", "MAILDAT", true},     {"MAILDAT", "link", true},        {"sub/up", "MAILDAT", true},
      {"hard", "MAILDAT", true},     {"OTHER", "MAILDAT", false},      {"new.csv", "MAILDAT", false},
      {"-", "MAILDAT", false},       {"MAILDAT", "-", false},          {"sub/up", "OTHER", false},
      // Not there yet: a link that leads to where the data file would be.
      {"dangling", "missing.dat", true}, {"missing.dat", "dangling", true}, {"dangling", "MAILDAT", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_the_data_file(f.io, c.output, c.data), c.same) << "-o " << c.output << " --data " << c.data;
}

}  // namespace
}  // namespace maillist
