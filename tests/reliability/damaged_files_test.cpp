// Damaged and hostile files in the working directory.  Whatever is found
// there, every action gives its documented behaviour or a clear message,
// never crashes, comes back to the menu, and changes nothing but "MAILDAT"
// (or the file its link names), "MAILDAT.LST", "prn" and "temp".
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "reliability/operator.h"

namespace maillist::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted_records(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 128 <= bytes.size(); at += 128) out.push_back(bytes.substr(at, 128));
  std::sort(out.begin(), out.end());
  return out;
}

// Everything in the directory, by relative path: a file's bytes, a link's
// target, or a directory mark.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      all[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      all[rel] = "directory";
    else
      all[rel] = "file " + read_file(it->path().string());
  }
  return all;
}

// Fails for every difference outside the names the program may write.
void expect_only_own_files_changed(const std::map<std::string, std::string>& before,
                                   const std::map<std::string, std::string>& after, const std::string& data_target,
                                   const std::string& where) {
  auto own = [&](const std::string& rel) {
    return rel == "MAILDAT" || rel == "MAILDAT.LST" || rel == "prn" || rel == "temp" || rel == data_target;
  };
  for (const auto& [rel, what] : before) {
    if (own(rel)) continue;
    auto it = after.find(rel);
    EXPECT_TRUE(it != after.end() && it->second == what)
        << where << ": \"" << rel << "\" was changed or removed: " << what << " -> " << (it == after.end() ? "gone" : it->second);
  }
  for (const auto& [rel, what] : after)
    EXPECT_TRUE(own(rel) || before.count(rel)) << where << ": \"" << rel << "\" was made";
}

// A regular file's bytes; nothing for a directory or a missing file.
std::string contents(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? read_file(path) : "";
}

bool is_root() { return ::geteuid() == 0; }

struct Action {
  const char* name;
  const char* plan;
};

const Action kReview{"review", "2\r\r"};
const Action kSearch{"search", "1\r\rC\rC\rC\rC\rM\r"};
const Action kLabelsToFile{"labels to file", "4\rY\r"};
const Action kLabelsToPrinter{"labels to printer", "4\rN\r"};
const Action kLabelToPrn{"one label to prn", "1\r\rP\rN\rM\r"};
const Action kSortName{"sort", "5\rN\r"};
const Action kCreate{"create", "3\rNEW CO\rNew One\r\r\r\r0\r"};
const std::string kNewRecord = make_record("NEW CO", "New One");

struct Outcome {
  SessionEnd ending;
  bool saw_end_of_records;
  std::vector<std::string> messages;
  std::string screen;
  std::string data;
  std::string list;
};

// Runs one action on a prepared directory and checks what holds for every
// case: the run ends at the menu (or with the documented "fdopen failed"),
// no "temp" is left, and nothing but the program's own files changed.
Outcome run_action(const std::function<void(Rig&)>& prepare, const Action& action, const std::string& where,
                   const std::string& data_target = "") {
  Rig rig(action.plan);
  prepare(rig);
  auto before = snapshot(rig.dir.path());
  Outcome out;
  out.ending = rig.run();
  out.messages = rig.op.messages();
  out.screen = rig.screen.text();
  out.saw_end_of_records = rig.op.saw("End of Records");
  out.data = contents(rig.path(data_target.empty() ? "MAILDAT" : data_target));
  out.list = contents(rig.path("MAILDAT.LST"));
  std::string label = where + ", " + action.name;
  if (out.ending == SessionEnd::program_exit) {
    EXPECT_EQ(rig.exit_status, 1) << label;
    EXPECT_NE(out.screen.find("fdopen failed"), std::string::npos) << label << "\n" << out.screen;
  } else {
    EXPECT_EQ(out.ending, SessionEnd::exit_chosen) << label << "\n" << out.screen;
    EXPECT_GE(rig.op.menus_after_start(), 1) << label;
  }
  struct stat st;
  bool temp_now = ::lstat(rig.path("temp").c_str(), &st) == 0;
  bool temp_before = before.count("temp") > 0;
  EXPECT_TRUE(temp_before || !temp_now) << label << ": \"temp\" left behind";
  expect_only_own_files_changed(before, snapshot(rig.dir.path()), data_target, label);
  return out;
}

bool told(const Outcome& o, const std::string& text) {
  return std::any_of(o.messages.begin(), o.messages.end(),
                     [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// ---- Data files of odd sizes and contents ----

struct OddFile {
  const char* name;
  std::string bytes;
};

void PrintTo(const OddFile& f, std::ostream* os) { *os << f.name; }

class OddDataFile : public ::testing::TestWithParam<OddFile> {};

TEST_P(OddDataFile, EveryActionKeepsItsBytes) {
  const std::string bytes = GetParam().bytes;
  const std::string where = GetParam().name;
  auto prepare = [&](Rig& rig) { rig.put_file("MAILDAT", bytes); };
  const std::size_t whole = bytes.size() / 128 * 128;
  const std::size_t slots = (bytes.size() + 127) / 128;

  // Reading actions change nothing.
  for (const Action& a : {kReview, kSearch, kLabelToPrn}) {
    Outcome o = run_action(prepare, a, where);
    EXPECT_EQ(o.data, bytes) << where << ", " << a.name;
    EXPECT_TRUE(o.messages.empty()) << where << ", " << a.name << ": " << o.messages.front();
  }
  EXPECT_TRUE(run_action(prepare, kReview, where).saw_end_of_records) << where;

  // A label for every record, the trailing bytes included; bytes past the end print as 0xFF.
  Outcome labels = run_action(prepare, kLabelsToFile, where);
  EXPECT_EQ(labels.data, bytes) << where;
  EXPECT_EQ(labels.list.size(), 129 * slots) << where;

  // The sort keeps every whole record and drops only the trailing bytes.
  Outcome sorted = run_action(prepare, kSortName, where);
  EXPECT_TRUE(sorted.messages.empty()) << where << ": " << sorted.messages.front();
  EXPECT_EQ(sorted.data.size(), whole) << where;
  EXPECT_EQ(sorted_records(sorted.data), sorted_records(bytes)) << where;

  // An append first fills a partial record out with blanks, then lands on the 128-byte grid.
  Outcome created = run_action(prepare, kCreate, where);
  std::string padded = bytes + std::string(slots * 128 - bytes.size(), ' ');
  EXPECT_EQ(created.data, padded + kNewRecord) << where;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddDataFile,
    ::testing::Values(OddFile{"empty", ""}, OddFile{"one_byte", "A"},
                      OddFile{"127_bytes", three_records().substr(0, 127)},
                      OddFile{"129_bytes", three_records().substr(0, 129)},
                      OddFile{"zero_bytes", std::string(384, '\0')},
                      OddFile{"ff_bytes", std::string(384, '\xff')}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Things that are not the plain files they should be ----

// With no data file to read, the reading actions show `message` (the
// missing-file screen, or the one for a file this user may not read) and
// change nothing; the entry form ends with "fdopen failed".
void expect_data_file_refused(const std::function<void(Rig&)>& prepare, const std::string& where,
                              const char* message = "Sorry, no data file exists...") {
  for (const Action& a : {kReview, kSearch, kSortName}) {
    Outcome o = run_action(prepare, a, where);
    EXPECT_TRUE(told(o, message)) << where << ", " << a.name << "\n" << o.screen;
  }
  Outcome labels = run_action(prepare, kLabelsToFile, where);
  EXPECT_TRUE(told(labels, message)) << where;
  EXPECT_EQ(labels.list, "") << where << ": a missing data file counts as no records";
  EXPECT_EQ(run_action(prepare, kCreate, where).ending, SessionEnd::program_exit) << where;
}

TEST(HostileFiles, DirectoryNamedMaildat) {
  expect_data_file_refused(
      [](Rig& rig) {
        fs::create_directory(rig.path("MAILDAT"));
        rig.put_file("MAILDAT/keep", "kept");
      },
      "MAILDAT a directory");
}

TEST(HostileFiles, UnreadableMaildat) {
  // Permission bits do not stop root from reading, so there the open is
  // refused through the I/O seam as the kernel would refuse it.
  if (is_root()) std::cout << "running as root: MAILDAT's open fails with EACCES through the I/O seam\n";
  const std::string bytes = three_records();
  expect_data_file_refused(
      [&](Rig& rig) {
        rig.put_file("MAILDAT", bytes);
        ::chmod(rig.path("MAILDAT").c_str(), 0);
        if (is_root()) rig.io.fail_at(1, EACCES);
      },
      "MAILDAT unreadable", "Sorry, unable to read the data file...");
}

TEST(HostileFiles, MaildatAsSymlinkIsFollowedAndKept) {
  const std::string bytes = three_records();
  auto prepare = [&](Rig& rig) {
    fs::create_directory(rig.path("store"));
    rig.put_file("store/real.dat", bytes);
    fs::create_symlink("store/real.dat", rig.path("MAILDAT"));
  };
  const std::string target = "store/real.dat";
  EXPECT_TRUE(run_action(prepare, kReview, "MAILDAT a link", target).saw_end_of_records);

  Outcome sorted = run_action(prepare, kSortName, "MAILDAT a link", target);
  EXPECT_TRUE(sorted.messages.empty()) << sorted.messages.front();
  EXPECT_EQ(sorted.data, bytes.substr(128, 128) + bytes.substr(0, 128) + bytes.substr(256, 128));

  Outcome created = run_action(prepare, kCreate, "MAILDAT a link", target);
  EXPECT_EQ(created.data, bytes + kNewRecord);

  // The link itself survives both writers.
  Rig rig(std::string(kSortName.plan) + Operator::kNextAction + kCreate.plan);
  prepare(rig);
  rig.run();
  EXPECT_EQ(fs::read_symlink(rig.path("MAILDAT")), "store/real.dat");
  EXPECT_EQ(sorted_records(rig.file("store/real.dat")), sorted_records(bytes + kNewRecord));
}

TEST(HostileFiles, LeftoverTempLinkIsNotFollowed) {
  const std::string bytes = three_records();
  Outcome o = run_action(
      [&](Rig& rig) {
        rig.put_file("MAILDAT", bytes);
        rig.put_file("victim", "not the program's");
        fs::create_symlink("victim", rig.path("temp"));
      },
      kSortName, "temp a link");
  EXPECT_TRUE(o.messages.empty()) << o.messages.front();
  EXPECT_EQ(sorted_records(o.data), sorted_records(bytes));
  // run_action checked that "victim" is unchanged.
}

TEST(HostileFiles, LeftoverTempDirectoryStopsTheSortSafely) {
  const std::string bytes = three_records();
  Outcome o = run_action(
      [&](Rig& rig) {
        rig.put_file("MAILDAT", bytes);
        fs::create_directory(rig.path("temp"));
        rig.put_file("temp/keep", "kept");
      },
      kSortName, "temp a directory");
  EXPECT_TRUE(told(o, "Sorry, unable to open file for sorting...")) << o.screen;
  EXPECT_EQ(o.data, bytes);
}

TEST(HostileFiles, ListFileThatIsADirectory) {
  const std::string bytes = three_records();
  Outcome o = run_action(
      [&](Rig& rig) {
        rig.put_file("MAILDAT", bytes);
        fs::create_directory(rig.path("MAILDAT.LST"));
        rig.put_file("MAILDAT.LST/keep", "kept");
      },
      kLabelsToFile, "MAILDAT.LST a directory");
  EXPECT_TRUE(told(o, "Sorry, unable to")) << o.screen;
  EXPECT_EQ(o.data, bytes);
}

TEST(HostileFiles, PrinterThatIsFull) {
  const std::string bytes = three_records();
  auto prepare = [&](Rig& rig) {
    rig.put_file("MAILDAT", bytes);
    fs::create_symlink("/dev/full", rig.path("prn"));
  };
  for (const Action& a : {kLabelToPrn, kLabelsToPrinter}) {
    Rig rig(a.plan);
    prepare(rig);
    EXPECT_EQ(rig.run(), SessionEnd::exit_chosen) << a.name;
    ASSERT_FALSE(rig.op.messages().empty()) << a.name << "\n" << rig.screen.text();
    EXPECT_NE(rig.op.messages().front().find("Sorry, unable to"), std::string::npos) << a.name;
    EXPECT_EQ(rig.file("MAILDAT"), bytes) << a.name;
    EXPECT_EQ(fs::read_symlink(rig.path("prn")), "/dev/full") << a.name << ": the printer link was replaced";
  }
}

}  // namespace
}  // namespace maillist::test
