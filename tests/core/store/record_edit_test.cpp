// One record changed under the lock, as every front end changes it: the
// bytes on disk after an update, an append and a delete, and the refusals
// (a record changed meanwhile, the lock held elsewhere) that write nothing.
#include "core/store/record_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/sort/sorted_rewrite.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::Files;
using test::make_record;

// The literal lengths below count on a record of 128 bytes: 100 + 28, 60 + 68, and the append
// offset 256.
constexpr std::size_t kSize = kRecordSize;

// Only borrows the string's bytes, so the string must stay alive and unmodified until the call
// using the pointer returns.
const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The record as a view reads it: bytes past the end of the file as 0xFF.
std::string seen_at(const std::string& file, std::size_t index) {
  std::string seen(kSize, '\xFF');
  const std::size_t at = index * kSize;
  // Both lengths are cut at the end of the file, so the result stays kSize long. For a file of 228
  // bytes and index 1, `at` is 128: 100 bytes are copied in and the last 28 stay 0xFF.
  if (at < file.size()) seen.replace(0, std::min(file.size() - at, kSize), file, at, kSize);
  return seen;
}

LockWaiting no_wait() {
  LockWaiting w;
  w.limit = std::chrono::milliseconds(0);
  return w;
}

TEST(RecordEdit, UpdateWritesOnlyOverTheRecordSeenAndFillsOutAShortLastOne) {
  const std::string a = make_record("Acme", "Ann Lee"), b = make_record("Bolt", "Bob Roe");
  struct Case {
    const char* what;
    std::string file;
    std::size_t index;
    std::string seen;  // empty: as it is on disk
    unsigned fields;  // 0: the Name alone, as the menu's edit writes it
    EditOutcome outcome;
    std::string after;  // empty: unchanged
  };
  // Padded to 25, the width of the field at byte 25, so that replacing it moves no later byte of
  // the record.
  std::string new_name(25, ' ');
  new_name.replace(0, 7, "Cy Dunn");
  std::string b_renamed = b;
  b_renamed.replace(25, 25, new_name);
  const std::string short_b = b.substr(0, 100);
  // The 28 bytes the file lacked are expected on disk as spaces, although the view showed them as
  // 0xFF.
  std::string short_renamed = b.substr(0, 100) + std::string(28, ' ');
  short_renamed.replace(25, 25, new_name);
  // The lowest mask bit covers bytes 0 to 24 and the next one bytes 25 to 49, so 0b00011 takes the
  // first 50 bytes of a and leaves the rest of b. The two refusals pass a stale view: a where b
  // now stands, and b at offset 128 of a file that ends there.
  const Case cases[] = {
      {"a field of the second record", a + b, 1, "", 0, EditOutcome::written, a + b_renamed},
      {"the whole record", a + b, 1, "", kAllFields, EditOutcome::written, a + a},
      {"some fields of it", a + b, 1, "", 0b00011, EditOutcome::written, a + a.substr(0, 50) + b.substr(50)},
      {"a short last record filled out", a + short_b, 1, "", 0, EditOutcome::written, a + short_renamed},
      {"some fields of a short one", a + short_b, 1, "", 0b00001, EditOutcome::written,
       a + a.substr(0, 25) + short_b.substr(25) + std::string(28, ' ')},
      {"a record changed meanwhile", a + b, 1, a, 0, EditOutcome::changed, ""},
      {"a record cut off meanwhile", a, 1, b, 0, EditOutcome::changed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f;
    f.put_file("list", c.file);
    const std::string seen = c.seen.empty() ? seen_at(c.file, c.index) : c.seen;
    const Field& name = kFields[1];
    // With a mask the bytes are a whole record and the field is null; without one they are just
    // the 25 bytes of the named field.
    const RecordChange change = c.fields ? RecordChange{nullptr, bytes_of(a), c.fields}
                                         : RecordChange{&name, bytes_of(new_name)};
    DataFile file;
    EditResult r = update_record(f.io, "list", file, static_cast<std::int64_t>(c.index * kSize),
                                 bytes_of(seen), change, no_wait());
    file.close();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(f.file("list"), c.after.empty() ? c.file : c.after);
  }
}

TEST(RecordEdit, AWriteWhileTheLockIsHeldElsewhereIsBusyAndChangesNothing) {
  Files f;
  const std::string list = make_record("Acme", "Ann Lee") + make_record("Bolt", "Bob Roe");
  f.put_file("list", list);
  FileLock other;
  // The holder is in this same process, so the test needs a lock that conflicts between two opens
  // within one process, which classic per-process POSIX record locks do not.
  ASSERT_EQ(lock_file(f.io, "list", O_RDWR, LockKind::exclusive, no_wait(), other), LockOutcome::locked);
  LockWaiting brief;
  brief.limit = std::chrono::milliseconds(50);
  // The view matches the disk, so the held lock is the sole reason to refuse: busy, not changed.
  const std::string seen = seen_at(list, 0), record = make_record("New", "Nora");

  DataFile file;
  EXPECT_EQ(update_record(f.io, "list", file, 0, bytes_of(seen), {nullptr, bytes_of(record)}, brief).outcome,
            EditOutcome::busy);
  EXPECT_EQ(append_new_record(f.io, "list", bytes_of(record), {}, brief).edit.outcome, EditOutcome::busy);
  EXPECT_EQ(delete_record(f.io, "list", 0, bytes_of(seen), brief).outcome, EditOutcome::busy);
  EXPECT_EQ(sort_data_file(f.io, "list", SortField::name, brief).outcome, SortResult::Outcome::busy);
  EXPECT_EQ(f.file("list"), list);
}

TEST(RecordEdit, AppendLandsOnTheGridAndMakesAMissingFile) {
  Files f;
  const std::string a = make_record("Acme", "Ann Lee"), b = make_record("Bolt", "Bob Roe");
  AppendResult made = append_new_record(f.io, "list", bytes_of(a), {}, no_wait());
  EXPECT_EQ(made.edit.outcome, EditOutcome::written);
  EXPECT_EQ(made.edit.offset, 0);
  EXPECT_EQ(f.file("list"), a);

  // The file is 128 + 60 = 188 bytes long; 68 spaces bring it to 256, where the new record starts.
  f.put_file("list", a + b.substr(0, 60));
  AppendResult padded = append_new_record(f.io, "list", bytes_of(a), {}, no_wait());
  EXPECT_EQ(padded.edit.offset, 256);
  EXPECT_EQ(f.file("list"), a + b.substr(0, 60) + std::string(68, ' ') + a);

  AppendOptions existing_only;
  // Without leave to create, a missing file is reported as changed and no empty file is left
  // behind.
  existing_only.create = false;
  EXPECT_EQ(append_new_record(f.io, "other", bytes_of(a), existing_only, no_wait()).edit.outcome,
            EditOutcome::changed);
  EXPECT_FALSE(f.exists("other"));
}

TEST(RecordEdit, DeleteRemovesTheRecordSeenAndNoOther) {
  const std::string a = make_record("Acme", "Ann Lee"), b = make_record("Bolt", "Bob Roe"),
                    c = make_record("Cove", "Cy Dunn");
  struct Case {
    const char* what;
    std::string file;
    std::size_t index;
    std::string seen;
    EditOutcome outcome;
    // Compared as it stands, unlike in the update cases: empty here means a file left with no
    // records.
    std::string after;
  };
  const std::string short_c = c.substr(0, 90);
  const Case cases[] = {
      {"the middle one", a + b + c, 1, b, EditOutcome::written, a + c},
      {"the first one", a + b + c, 0, a, EditOutcome::written, b + c},
      {"the only one", a, 0, a, EditOutcome::written, ""},
      {"a short last one, as a view read it", a + short_c, 1, seen_at(a + short_c, 1), EditOutcome::written, a},
      {"one changed meanwhile", a + b + c, 1, c, EditOutcome::changed, a + b + c},
      {"one past the end", a + b, 2, c, EditOutcome::changed, a + b},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Files f;
    f.put_file("list", k.file);
    EditResult r = delete_record(f.io, "list", static_cast<std::int64_t>(k.index * kSize),
                                 bytes_of(k.seen), no_wait());
    EXPECT_EQ(r.outcome, k.outcome);
    EXPECT_EQ(f.file("list"), k.after);
    // Checked after refusals as well as deletes: no helper file may stay in the folder.
    EXPECT_EQ(test::names_in(f.dir.path()), std::set<std::string>{"list"});
  }
}

TEST(RecordEdit, TheSortOfANamedFileOrdersItInItsOwnFolder) {
  Files f;
  // Company and first name would both keep a in front; ordering by last name, Alpha before Zeta,
  // is what swaps them.
  const std::string a = make_record("Acme", "Ann Zeta"), b = make_record("Bolt", "Bob Alpha");
  f.put_file("list", a + b);
  EXPECT_EQ(sort_data_file(f.io, "list", SortField::name, no_wait()).outcome, SortResult::Outcome::done);
  EXPECT_EQ(f.file("list"), b + a);
  EXPECT_EQ(test::names_in(f.dir.path()), std::set<std::string>{"list"});
  EXPECT_EQ(sort_data_file(f.io, "gone", SortField::name, no_wait()).outcome, SortResult::Outcome::missing);
}

}  // namespace
}  // namespace maillist
