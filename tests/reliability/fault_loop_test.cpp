// Every I/O call of every action that writes, failed in turn.  For each
// action the loop fails its first I/O call, then its second, and so on, until
// the action runs to its end without meeting the failure; each failure once
// as ENOSPC, EIO and a short write, each once transient (that call alone) and
// once persistent (that call and every later one), and once as a disk that
// fills up there.  After every case the operator is back at the menu after
// the message, no "temp" is left, and the files hold what the operator was
// shown: the records written before, those confirmed as written, nothing
// torn.  Where a persistent fault also fails the undo (the truncate of a
// failed append, the removal of "temp"), nothing can be put back, and the
// case is held to what a crash must leave instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <set>
#include <string>

#include "reliability/operator.h"

namespace maillist::test {
namespace {

// What an action's files may hold after a case.
enum class Outcome {
  appended,  // MAILDAT: the records before and those confirmed
  whole_or_nothing,  // MAILDAT: as the fault-free run left it, or (only after a message) as before
  printed,  // MAILDAT unchanged; the output complete, or a prefix after a message
};

struct WriteAction {
  const char* name;
  const char* plan;  // keys from the menu on; the operator answers "6" at the menu after it
  Outcome outcome;
  const char* output;  // the label output, for printed
};

const WriteAction kActions[] = {
    {"create", "3\rNEW CO\rNew Person\r9 New Rd\rNEWTOWN, NT 99999\r5550001\r1\r\rSecond Person\r\r\r\r0\r",
     Outcome::appended, nullptr},
    {"replace", "1\rLee\rR\rREPLACED CO\rReplaced Name\r1 R St\rRTOWN, RT 11111\r5552222\r", Outcome::whole_or_nothing,
     nullptr},
    {"field_edit", "1\rJones\rE\r3\rEdited Street\rM\r", Outcome::whole_or_nothing, nullptr},
    {"label_to_prn", "1\rJones\rP\rN\rM\r", Outcome::printed, "prn"},
    {"labels_to_file", "4\rY\r", Outcome::printed, "MAILDAT.LST"},
    {"sort_name", "5\rN\r", Outcome::whole_or_nothing, nullptr},
    {"sort_zip", "5\rZ\r", Outcome::whole_or_nothing, nullptr},
};

void PrintTo(const WriteAction& a, std::ostream* os) { *os << a.name; }

// A fault of FaultyIo (that call alone, or it and every later call), or a
// disk that fills up at that call (FaultyIo's disk_full: writes and fsyncs fail from
// then on, truncate, unlink and rename still work).
struct Fault {
  const char* name;
  int error;
  FaultyIo::Kind kind;
  bool persistent;
  bool disk_full;
};

const Fault kFaults[] = {
    {"ENOSPC", ENOSPC, FaultyIo::Kind::error, false, false},
    {"ENOSPC persistent", ENOSPC, FaultyIo::Kind::error, true, false},
    {"EIO", EIO, FaultyIo::Kind::error, false, false},
    {"EIO persistent", EIO, FaultyIo::Kind::error, true, false},
    {"short write", ENOSPC, FaultyIo::Kind::short_write, false, false},
    {"short write persistent", ENOSPC, FaultyIo::Kind::short_write, true, false},
    {"disk full", ENOSPC, FaultyIo::Kind::short_write, false, true},
};

struct Result {
  SessionEnd ending;
  std::string data;
  std::string output;
  bool temp_left;
  std::set<std::string> names;  // what the folder holds afterwards
  bool fault_hit;
  std::string failed_call;
  bool undo_failed = false;
  int confirmed;
  int menus_after_start;
  bool completed;  // the action's keys were all typed before the menu came back
  int exit_status;
  std::vector<std::string> messages;
  std::string screen;
};

bool is_undo(const std::string& call) {
  return call == "ftruncate" || call == "pwrite" || call == "write" || call.rfind("unlink", 0) == 0;
}

Result run_case(const WriteAction& a, const std::string& before, long n, const Fault* f) {
  Rig rig(a.plan);
  rig.put_file("MAILDAT", before);
  if (f && f->disk_full) rig.io.fill_disk_at(n);
  if (f && !f->disk_full) rig.io.fail_at(n, f->error, f->kind, f->persistent);
  Result r;
  r.ending = rig.run();
  r.data = rig.file("MAILDAT");
  r.output = a.output ? rig.file(a.output) : "";
  r.temp_left = rig.exists("temp");
  r.names = names_in(rig.dir.path());
  r.fault_hit = rig.io.fault_hit();
  const auto& log = rig.io.log();
  if (f && n <= static_cast<long>(log.size())) r.failed_call = log[n - 1];
  // Under a persistent fault the calls that would put things back fail too.
  if (f && f->persistent)
    r.undo_failed = std::any_of(log.begin() + std::min<long>(n, static_cast<long>(log.size())), log.end(), is_undo);
  r.confirmed = rig.op.records_confirmed();
  r.menus_after_start = rig.op.menus_after_start();
  r.completed = rig.op.actions_completed() > 0;
  r.exit_status = rig.exit_status;
  r.messages = rig.op.messages();
  r.screen = rig.screen.text();
  return r;
}

// "fdopen failed" and status 1 is the documented end when the data file
// cannot be opened for update: that is the one case that ends the program.
// It follows a fault in that open, or any persistent fault before it.
bool fatal_open(const Result& r, const Fault& f) {
  bool in_open = r.failed_call.rfind("open MAILDAT", 0) == 0 || r.failed_call == "fstat";
  return r.ending == SessionEnd::program_exit && r.exit_status == 1 && (in_open || f.persistent) &&
         r.screen.find("fdopen failed") != std::string::npos;
}

// Each byte as it was or as the fault-free run left it.
bool bytes_old_or_new(const std::string& data, const std::string& before, const std::string& clean) {
  if (data.size() != before.size() || clean.size() != before.size()) return false;
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] != before[i] && data[i] != clean[i]) return false;
  return true;
}

struct Counts {
  int cases = 0, with_message = 0, fatal = 0, undo_failed = 0;
};

// What the files may hold after one case.
void check_case(const WriteAction& a, const Fault& f, const std::string& before, const Result& clean,
                const Result& r, const std::string& where, Counts& counts) {
  const bool told = !r.messages.empty();
  counts.with_message += told;
  if (fatal_open(r, f)) {
    ++counts.fatal;
    EXPECT_EQ(r.data, before) << where;
    EXPECT_FALSE(r.temp_left) << where;
    return;
  }
  ASSERT_EQ(r.ending, SessionEnd::exit_chosen) << where << "\n" << r.screen;
  EXPECT_GE(r.menus_after_start, 1) << where << ": not back at the menu";
  if (r.undo_failed) {
    // Nothing can be put back, so the guarantee is a crash's: the records
    // before and those confirmed are there, the one in flight may be too,
    // whole or torn, and the operator has been told.
    ++counts.undo_failed;
    EXPECT_TRUE(told) << where << ": a failure not reported";
  } else {
    EXPECT_FALSE(r.temp_left) << where;
    EXPECT_EQ(r.data.size() % 128, 0u) << where;
    // No file stays behind: no copy, no half-made list of labels.
    for (const std::string& name : r.names)
      EXPECT_TRUE(name == "MAILDAT" || name == "MAILDAT.LST" || name == "prn") << where << ": " << name << " left";
  }
  switch (a.outcome) {
    case Outcome::appended: {
      const std::string all = clean.data;
      std::size_t seen = before.size() + 128 * static_cast<std::size_t>(r.confirmed);
      if (r.undo_failed) {
        EXPECT_TRUE(r.data.size() >= seen && r.data.size() <= std::min(seen + 128, all.size()) &&
                    all.compare(0, r.data.size(), r.data) == 0)
            << where;
      } else if (told) {
        EXPECT_EQ(r.data, all.substr(0, seen)) << where << ": " << r.messages.front();
      } else {
        EXPECT_EQ(r.data, all) << where << ": a record lost and nothing said";
      }
      break;
    }
    case Outcome::whole_or_nothing:
      if (r.undo_failed && a.output == nullptr && r.data != before && r.data != clean.data) {
        EXPECT_TRUE(bytes_old_or_new(r.data, before, clean.data)) << where;
      } else if (told) {
        EXPECT_TRUE(r.data == before || r.data == clean.data) << where << ": " << r.messages.front();
      } else if (r.completed) {
        EXPECT_EQ(r.data, clean.data) << where << ": the write was lost and nothing said";
      } else {
        EXPECT_EQ(r.data, before) << where << ": written, but the operator never got that far";
      }
      break;
    case Outcome::printed:
      EXPECT_EQ(r.data, before) << where;
      if (told || !r.completed) {
        EXPECT_EQ(clean.output.compare(0, r.output.size(), r.output), 0) << where << ": not a prefix";
      } else {
        EXPECT_EQ(r.output, clean.output) << where << ": labels lost and nothing said";
      }
      break;
  }
}

class FaultLoop : public ::testing::TestWithParam<WriteAction> {};

TEST_P(FaultLoop, EveryCallFailedInTurnLosesNothing) {
  const WriteAction& a = GetParam();
  const std::string before = three_records();
  const Result clean = run_case(a, before, 0, nullptr);
  ASSERT_EQ(clean.ending, SessionEnd::exit_chosen) << clean.screen;
  ASSERT_TRUE(clean.messages.empty()) << clean.messages.front();
  if (a.outcome == Outcome::printed) {
    ASSERT_FALSE(clean.output.empty()) << "the fault-free run printed nothing";
  } else {
    ASSERT_NE(clean.data, before) << "the fault-free run wrote nothing";
  }

  Counts counts;
  for (const Fault& f : kFaults) {
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 1000) << "the action never ends";
      Result r = run_case(a, before, n, &f);
      if (!r.fault_hit) break;
      ++counts.cases;
      check_case(a, f, before, clean, r,
                 std::string(a.name) + ", " + f.name + " at call " + std::to_string(n) + " (" + r.failed_call + ")",
                 counts);
    }
  }
  std::cout << "fault loop, " << a.name << ": " << counts.cases << " cases, " << counts.with_message
            << " with a message, " << counts.fatal << " ending in \"fdopen failed\", " << counts.undo_failed
            << " where a persistent fault also failed the undo\n";
}

INSTANTIATE_TEST_SUITE_P(Actions, FaultLoop, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace maillist::test
