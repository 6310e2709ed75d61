// A set of files put in place together through the list beside them: a
// commit cut short after the list named the new files is finished by the
// next run, only listed files are ever removed, and a list that is not
// this program's stops the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "core/store/file_set.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::Files;

bool put(FileSet& set, const std::string& name, const std::string& bytes) {
  return set.open(name) && set.write(bytes.data(), bytes.size()) && set.close();
}

TEST(FileSet, ACommitCutShortIsFinishedByTheNextRun) {
  Files f;
  f.put_file("p-1", "old 1");
  f.put_file("p-2", "old 2");
  f.put_file("p-3", "old 3");
  f.put_file("p-9", "a user's own");
  // As a run killed between its list and its renames leaves it: p-1 put
  // in place already, p-2 still waiting, p-3 to go.
  f.put_file("p-2.fresh", "new 2");
  f.put_file("p.pages", "maillist pages\n> p-1\tp-1.fresh\n> p-2\tp-2.fresh\n- p-3\n");
  FileSet set(f.io, "p.pages");
  ASSERT_TRUE(set.begin());
  EXPECT_EQ(f.file("p-1"), "old 1");  // its fresh file is gone: it was put in place
  EXPECT_EQ(f.file("p-2"), "new 2");
  EXPECT_EQ(f.file("p.pages"), "maillist pages\n= p-1\n= p-2\n");
  EXPECT_EQ(test::names_in(f.dir.path()), (std::set<std::string>{"p-1", "p-2", "p-9", "p.pages"}));

  // A run of one file: p-2 goes, as listed; p-9 was never listed.
  ASSERT_TRUE(put(set, "p-1", "newer 1"));
  ASSERT_TRUE(set.commit());
  EXPECT_EQ(set.removed(), 1u);
  EXPECT_EQ(test::names_in(f.dir.path()), (std::set<std::string>{"p-1", "p-9", "p.pages"}));
  EXPECT_EQ(f.file("p-1"), "newer 1");
  EXPECT_EQ(f.file("p.pages"), "maillist pages\n= p-1\n");
}

TEST(FileSet, AListNotOfThisProgramStopsTheRunAndStays) {
  for (const char* list : {"my own notes\n", "maillist pages\n= ../escape\n", "maillist pages\n? p-1\n",
                           "maillist pages\n= p-1"}) {
    SCOPED_TRACE(list);
    Files f;
    f.put_file("p.pages", list);
    f.put_file("p-1", "kept");
    FileSet set(f.io, "p.pages");
    EXPECT_FALSE(set.begin());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(f.file("p.pages"), list);
    EXPECT_EQ(f.file("p-1"), "kept");
  }
}

TEST(FileSet, AbandonedFilesGoAndTheOldSetStays) {
  Files f;
  f.put_file("p-1", "old");
  FileSet set(f.io, "p.pages");
  ASSERT_TRUE(set.begin());
  ASSERT_TRUE(put(set, "p-1", "new"));
  ASSERT_TRUE(put(set, "p-2", "new"));
  set.abandon();
  EXPECT_EQ(test::names_in(f.dir.path()), (std::set<std::string>{"p-1"}));
  EXPECT_EQ(f.file("p-1"), "old");
}

}  // namespace
}  // namespace maillist
