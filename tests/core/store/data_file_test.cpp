// Plain-byte access to the data file: reads past the end, the length a walk
// asks, and the sync that makes a new file's name durable.
#include "core/store/data_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/store/data_open.h"
#include "support/files.h"

namespace maillist {
namespace {

using Scenario = test::Files;

TEST(DataFile, BytesPastTheEndReadAs0xFF) {
  Scenario s;
  s.put_file("MAILDAT", test::make_record("Acme", "Ann") + "Tail");
  DataFile f;
  ASSERT_TRUE(f.open(s.io, "MAILDAT", O_RDONLY));
  EXPECT_EQ(f.length(), 132);
  std::uint8_t buf[128];
  f.read_at(128, buf, 128);
  EXPECT_EQ(std::string(buf, buf + 4), "Tail");
  EXPECT_TRUE(std::all_of(buf + 4, buf + 128, [](std::uint8_t b) { return b == 0xFF; }));
  f.read_at(0, buf, 50);
  EXPECT_EQ(std::string(buf, buf + 50), test::make_record("Acme", "Ann").substr(0, 50));
  f.read_at(1000, buf, 10);
  EXPECT_TRUE(std::all_of(buf, buf + 10, [](std::uint8_t b) { return b == 0xFF; }));
}

// A walk asks the length before every record; it follows the program's own
// writes and truncations without a system call of its own.
TEST(DataFile, LengthFollowsWritesAndTruncation) {
  Scenario s;
  DataFile f;
  ASSERT_TRUE(f.open(s.io, "MAILDAT", O_RDWR | O_CREAT, 0666));
  auto rec = test::make_record("A", "B");
  ASSERT_TRUE(f.write_at(0, reinterpret_cast<const std::uint8_t*>(rec.data()), 128));
  ASSERT_TRUE(f.write_at(128, reinterpret_cast<const std::uint8_t*>(rec.data()), 128));
  long calls = s.io.calls();
  EXPECT_EQ(f.length(), 256);
  EXPECT_EQ(s.io.calls(), calls);
  ASSERT_TRUE(f.truncate(128));
  EXPECT_EQ(f.length(), 128);
  std::uint8_t buf[1];
  f.read_at(128, buf, 1);
  EXPECT_EQ(buf[0], 0xFF) << "nothing stale is read from the cut-off part";
  EXPECT_TRUE(f.close());
  EXPECT_EQ(s.file("MAILDAT"), rec);
}

TEST(DataFile, NewFileSyncsItsDirectoryOnceAnOldFileNever) {
  Scenario s;
  DataFile data;
  ASSERT_EQ(open_data_for_update(s.io, data), OpenOutcome::opened);  // creates MAILDAT
  ASSERT_TRUE(s.exists("MAILDAT"));
  EXPECT_EQ(data.length(), 0);
  auto count_dir_syncs = [&] { return std::count(s.io.log().begin(), s.io.log().end(), "sync_directory ."); };
  EXPECT_TRUE(data.sync());
  EXPECT_TRUE(data.sync());
  EXPECT_EQ(count_dir_syncs(), 1);
  EXPECT_TRUE(data.close());
  ASSERT_EQ(open_data_for_update(s.io, data), OpenOutcome::opened);  // opens the existing file
  EXPECT_TRUE(data.sync());
  EXPECT_EQ(count_dir_syncs(), 1);
}

// A file made in another folder, or through a link that named nothing, is
// safe only once the folder that holds its new name is synced: that
// folder's, never the current one's.
TEST(DataFile, ANewFileSyncsTheFolderThatHoldsItsName) {
  struct Case {
    const char* path;
    const char* folder_synced;
  } cases[] = {
      {"MAILDAT", "."},
      {"sub/MAILDAT", "sub"},
      {"link", "sub"},  // a link to sub/target, which is not there yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Scenario s;
    ASSERT_EQ(::mkdir(s.path("sub").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("sub/target", s.path("link").c_str()), 0);
    DataFile data;
    ASSERT_EQ(open_data_for_update(s.io, data, c.path), OpenOutcome::opened);
    EXPECT_TRUE(data.sync());
    const auto& log = s.io.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("sync_directory"); }), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("sync_directory ") + c.folder_synced), 1);
    EXPECT_TRUE(data.close());
  }
}

// A view (the record's bytes as it read them) may be written through while
// the record still holds what the view saw, whatever the file's stamp says;
// not once another record stands there, nor when the record cannot be read
// to tell.
TEST(DataFile, AViewIsCurrentWhileItsRecordStillHolds) {
  const std::string a = test::make_record("Acme", "Ann"), b = test::make_record("Best", "Bob");
  const std::string b_edited = test::make_record("Best", "Bea");
  struct Case {
    const char* what;
    std::string now;  // the file when the change is to be written
    bool same_stamp;  // written in place, its size and modification time put back
    bool fail_read;
    ViewCheck expected;
  } cases[] = {
      {"unchanged", a + b, true, false, ViewCheck::current},
      {"a record added behind it", a + b + a, false, false, ViewCheck::current},
      {"sorted: another record in its place", b + a, false, false, ViewCheck::changed},
      {"cut back before it", a, false, false, ViewCheck::changed},
      {"edited in place, the stamp as it was", a + b_edited, true, false, ViewCheck::changed},
      {"changed, and the record cannot be read", b + a, false, true, ViewCheck::unreadable},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.put_file("MAILDAT", a + b);
    DataFile seen;
    ASSERT_TRUE(seen.open(s.io, "MAILDAT", O_RDONLY));
    const FileStamp stamp = seen.stamp();
    std::uint8_t record[128];
    ASSERT_TRUE(seen.read_at(128, record, sizeof record));
    seen.close();

    if (c.now != a + b) {
      if (c.same_stamp) {
        // Rewritten in place, then its time set back: the stamp cannot tell.
        s.put_file("MAILDAT", c.now);
        const timespec times[2] = {{0, UTIME_OMIT}, stamp.modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, s.path("MAILDAT").c_str(), times, 0), 0);
      } else {
        ASSERT_EQ(::unlink(s.path("MAILDAT").c_str()), 0);
        s.put_file("MAILDAT", c.now);
      }
    }
    DataFile locked;
    ASSERT_TRUE(locked.open(s.io, "MAILDAT", O_RDWR));
    if (c.same_stamp) {
      ASSERT_TRUE(locked.stamp() == stamp) << c.what;
    }
    if (c.fail_read) s.io.fail_at(s.io.calls() + 1, EIO, test::FaultyIo::Kind::error, true);
    EXPECT_EQ(check_view(locked, 128, record), c.expected) << c.what;
    s.io.clear_faults();
  }
}

}  // namespace
}  // namespace maillist
