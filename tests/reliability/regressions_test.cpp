// Faults that the fault loop and the fuzzer found, each pinned down where it
// lived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "screens/entry_form.h"
#include "reliability/operator.h"
#include "core/store/data_file.h"

namespace maillist::test {
namespace {

// The number of the first call named `what` that `run` makes, counted as
// FaultyIo counts.
template <class Run>
long first_call(const std::string& what, const std::string& plan, Run run) {
  Rig rig(plan);
  rig.put_file("MAILDAT", three_records());
  run(rig);
  const auto& log = rig.io.log();
  auto it = std::find(log.begin(), log.end(), what);
  return it == log.end() ? 0 : static_cast<long>(it - log.begin()) + 1;
}

// A read that fails is not the end of the file: the caller is told.
TEST(Regression, ReadAtTellsAFailedReadFromTheEndOfTheFile) {
  Rig rig("");
  rig.put_file("MAILDAT", three_records());
  DataFile file;
  ASSERT_TRUE(file.open(rig.io, "MAILDAT", O_RDONLY));
  std::uint8_t buf[128];
  EXPECT_TRUE(file.read_at(3 * 128, buf, 128)) << "past the end is no failure";
  EXPECT_EQ(buf[0], 0xFF);
  rig.io.fail_at(rig.io.calls() + 2, EIO);  // the fill's fstat, then its pread
  EXPECT_FALSE(file.read_at(128, buf, 128));
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_TRUE(file.read_at(128, buf, 128)) << "a transient failure passes";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 128), three_records().substr(128, 128));
}

// The replace used to write back what it "read" when its write failed: with
// the read failed too, that was 0xFF over the first half of the record.
TEST(Regression, ReplaceThatCannotReadTheOldRecordWritesNothing) {
  const std::string fields = "NEW CO\rNew Name\r\r\r\r";
  auto replace_record_2 = [](Rig& rig) {
    rig.session.prog.action_letter = 'R';
    rig.session.prog.current_offset = 128;
    try {
      entry_form(rig.session.prog, FormMode::replace);
    } catch (const InputEnded&) {
    }
  };
  long pread_call = first_call("pread", fields, replace_record_2);
  ASSERT_GT(pread_call, 0);
  Rig rig(fields);
  rig.put_file("MAILDAT", three_records());
  rig.io.fail_at(pread_call, EIO, FaultyIo::Kind::short_write, true);
  replace_record_2(rig);
  EXPECT_EQ(rig.file("MAILDAT"), three_records());
  EXPECT_TRUE(rig.op.saw("Sorry, unable to write to the data file..."));
}

// A label whose record could not be read used to go out as 0xFF bytes, and
// the print was reported as done.
TEST(Regression, LabelOfARecordThatCannotBeReadIsNotPrinted) {
  const std::string plan = "4\rY\r";
  auto print_all = [](Rig& rig) { rig.run(); };
  long pread_call = first_call("pread", plan, print_all);
  ASSERT_GT(pread_call, 0);
  Rig rig(plan);
  rig.put_file("MAILDAT", three_records());
  rig.io.fail_at(pread_call, EIO);
  EXPECT_EQ(rig.run(), SessionEnd::exit_chosen);
  EXPECT_TRUE(rig.op.saw("Sorry, unable to write the labels..."));
  EXPECT_EQ(rig.file("MAILDAT.LST").find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace maillist::test
