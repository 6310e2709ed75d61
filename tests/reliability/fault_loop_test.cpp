// Every I/O call of every action that writes, failed in turn.  For each
// action the loop fails its first I/O call, then its second, and so on, until
// the action runs to its end without meeting the failure; each failure once
// as ENOSPC, EIO and a short write, each once transient (that call alone) and
// once persistent (that call and every later one).  After every case the
// operator is back at the menu after the message, no "temp" is left, and the
// files hold what the operator was shown: the records written before, those
// confirmed as written, nothing torn.
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "reliability/operator.h"

namespace maillist::test {
namespace {

std::string three_records() {
  return make_record("Acme Corporation Limited", "Jones", "1 High St", "ANYTOWN, ST 12345", "5551234") +
         make_record("", "JOHN SMITH JR.", "22 Elm Rd", "OTHERTON, XY 54321-6789", "5559876") +
         make_record("ZEBRA CO", "Ann Lee", "", "BIGCITY, AB 00001", "");
}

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

struct Fault {
  const char* name;
  int error;
  FaultyIo::Kind kind;
  bool persistent;
};

const Fault kFaults[] = {
    {"ENOSPC", ENOSPC, FaultyIo::Kind::error, false}, {"ENOSPC persistent", ENOSPC, FaultyIo::Kind::error, true},
    {"EIO", EIO, FaultyIo::Kind::error, false},       {"EIO persistent", EIO, FaultyIo::Kind::error, true},
    {"short write", ENOSPC, FaultyIo::Kind::short_write, false},
    {"short write persistent", ENOSPC, FaultyIo::Kind::short_write, true},
};

struct Result {
  Ending ending;
  std::string data;
  std::string output;
  bool temp_left;
  bool fault_hit;
  std::string failed_call;
  int confirmed;
  int menus_after_start;
  std::vector<std::string> messages;
  std::string screen;
};

Result run_case(const WriteAction& a, const std::string& before, long fail_at, const Fault* f) {
  Rig rig(a.plan);
  rig.put_file("MAILDAT", before);
  if (f) rig.io.fail_at(fail_at, f->error, f->kind, f->persistent);
  Result r;
  r.ending = rig.run();
  r.data = rig.file("MAILDAT");
  r.output = a.output ? rig.file(a.output) : "";
  r.temp_left = rig.exists("temp");
  r.fault_hit = rig.io.fault_hit();
  if (f && fail_at <= static_cast<long>(rig.io.log().size())) r.failed_call = rig.io.log()[fail_at - 1];
  r.confirmed = rig.op.records_confirmed();
  r.menus_after_start = rig.op.menus_after_start();
  r.messages = rig.op.messages();
  r.screen = rig.screen.text();
  return r;
}

// "fdopen failed" and status 1 is the documented end when the data file
// cannot be opened for update: that is the one case that ends the program.
bool fatal_open(const Result& r) {
  return r.ending == Ending::program_exit && (r.failed_call.rfind("open MAILDAT", 0) == 0 || r.failed_call == "fstat") &&
         r.screen.find("fdopen failed") != std::string::npos;
}

class FaultLoop : public ::testing::TestWithParam<WriteAction> {};

TEST_P(FaultLoop, EveryCallFailedInTurnLosesNothing) {
  const WriteAction& a = GetParam();
  const std::string before = three_records();
  const Result clean = run_case(a, before, 0, nullptr);
  ASSERT_EQ(clean.ending, Ending::exit_chosen) << clean.screen;
  ASSERT_TRUE(clean.messages.empty()) << clean.messages.front();
  if (a.outcome == Outcome::printed) {
    ASSERT_FALSE(clean.output.empty()) << "the fault-free run printed nothing";
  } else {
    ASSERT_NE(clean.data, before) << "the fault-free run wrote nothing";
  }
  const std::string appended = a.outcome == Outcome::appended ? clean.data.substr(before.size()) : "";

  int cases = 0, fatal = 0, with_message = 0;
  for (const Fault& f : kFaults) {
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 1000) << "the action never ends";
      Result r = run_case(a, before, n, &f);
      if (!r.fault_hit) break;
      ++cases;
      std::string where = std::string(a.name) + ", " + f.name + " at call " + std::to_string(n) + " (" +
                          r.failed_call + ")";
      EXPECT_FALSE(r.temp_left) << where;
      EXPECT_EQ(r.data.size() % 128, 0u) << where;
      if (fatal_open(r)) {
        ++fatal;
        EXPECT_EQ(r.data, before) << where;
        continue;
      }
      ASSERT_EQ(r.ending, Ending::exit_chosen) << where << "\n" << r.screen;
      EXPECT_GE(r.menus_after_start, 1) << where;
      bool told = !r.messages.empty();
      with_message += told;
      switch (a.outcome) {
        case Outcome::appended: {
          std::size_t k = static_cast<std::size_t>(r.confirmed);
          EXPECT_EQ(r.data, before + appended.substr(0, std::min(k * 128, appended.size()))) << where;
          if (!told) {
            EXPECT_EQ(r.data, clean.data) << where << ": a record lost and nothing said";
          }
          break;
        }
        case Outcome::whole_or_nothing:
          if (told) {
            EXPECT_TRUE(r.data == before || r.data == clean.data) << where << ": " << r.messages.front();
          } else {
            EXPECT_EQ(r.data, clean.data) << where << ": the write was lost and nothing said";
          }
          break;
        case Outcome::printed:
          EXPECT_EQ(r.data, before) << where;
          if (told) {
            EXPECT_EQ(clean.output.compare(0, r.output.size(), r.output), 0) << where << ": not a prefix";
          } else {
            EXPECT_EQ(r.output, clean.output) << where << ": labels lost and nothing said";
          }
          break;
      }
    }
  }
  std::cout << "fault loop, " << a.name << ": " << cases << " cases (" << with_message
            << " with a message, " << fatal << " ending in \"fdopen failed\")\n";
}

INSTANTIATE_TEST_SUITE_P(Actions, FaultLoop, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace maillist::test
