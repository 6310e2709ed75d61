// Every command of the built program that writes a file changes the file it
// names and no other: the data file that --data names (in this folder or
// another, through a link, or missing), the output that -o names, or the
// menu's fixed MAILDAT, MAILDAT.LST and "temp".  A user's files beside them
// that look like the names the program gives its new files, and a user's
// own "temp" beside a subcommand's data file, stay as they are.  An output
// that is the data file being read, by any name or link, is refused with
// nothing written; a data file that exists but cannot be read leaves the
// old labels file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

namespace fs = std::filesystem;

// Two records and a repeat of the first, in an order that a sort on the
// Name changes.
std::string list_of(const std::string& tag) {
  const std::string zulu = make_record(tag + " Co", "Ann Zulu", "1 Main St", "Salem, OR 97301", "5550001");
  const std::string able = make_record(tag + " Inc", "Bob Able", "2 Elm St", "Eugene, OR 97401", "5550002");
  return zulu + able + zulu;
}
std::string sorted_list_of(const std::string& tag) {
  const std::string list = list_of(tag);
  return list.substr(128, 128) + list.substr(0, 128) + list.substr(0, 128);
}
std::string without_repeat(const std::string& tag) { return list_of(tag).substr(0, 256); }

const std::string kNewRow = "Company,Name,Street,City State Zip,Phone\r\nNew Co,New Name,9 New St,\"Bend, OR 97701\",5559999\r\n";
const std::string kNewRecord = make_record("New Co", "New Name", "9 New St", "Bend, OR 97701", "5559999");
const std::string kOldLabels = "old labels\r\n";

// The labels file's bytes for `list`: six CR LF lines a record.
std::string labels_of(const std::string& list) {
  std::string out;
  for (std::size_t at = 0; at + 128 <= list.size(); at += 128) {
    out += "\r\n" + list.substr(at, 25) + "\r\n" + list.substr(at + 25, 25) + "\r\n" + list.substr(at + 50, 35) +
           "\r\n" + list.substr(at + 85, 32) + "\r\n\r\n";
  }
  return out;
}

// Every name under the folder: a file's bytes, a link's target, or "<dir>".
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).string();
    if (e.is_symlink()) s[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) s[name] = "<dir>";
    else s[name] = read_file(e.path().string());
  }
  return s;
}

// A process id that is surely gone: a child that has ended and been reaped.
std::string gone_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  return child > 0 && waitpid(child, nullptr, 0) == child ? std::to_string(child) : "";
}

// The folder every case starts from: three lists (here, another here, one
// in a sub-folder), links to two of them, old labels, and a row to import;
// and beside each file a command writes, a user's files whose names end
// like a date, or a number and hexadecimal digits.
void lay_out(const TempDir& dir) {
  write_file(dir.file("MAILDAT"), list_of("M"));
  write_file(dir.file("OTHER"), list_of("O"));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("sub/list.dat"), list_of("S"));
  ASSERT_EQ(symlink("sub/list.dat", dir.file("LINK").c_str()), 0);
  ASSERT_EQ(symlink("MAILDAT", dir.file("MLINK").c_str()), 0);
  write_file(dir.file("MAILDAT.LST"), kOldLabels);
  write_file(dir.file("new.csv"), kNewRow);
  const std::string gone = gone_process();
  ASSERT_NE(gone, "");
  for (const char* target : {"MAILDAT", "OTHER", "sub/list.dat", "MAILDAT.LST", "out.csv", "out.pdf", "page.svg"})
    for (const std::string& ending : {std::string(".2023-12"), std::string(".2022-0a"), "." + gone + "-1a2b3c"})
      write_file(dir.file(std::string(target) + ending), "a user's file");
}

// How a case's folder differs from the layout before it runs.
using Setup = std::function<void(const TempDir&)>;
void as_is(const TempDir&) {}
void maildat_missing(const TempDir& d) { ASSERT_EQ(unlink(d.file("MAILDAT").c_str()), 0); }
void maildat_a_link(const TempDir& d) {
  maildat_missing(d);
  ASSERT_EQ(symlink("sub/list.dat", d.file("MAILDAT").c_str()), 0);
}
// A MAILDAT that is there but cannot be read, even by root.
void maildat_unreadable(const TempDir& d) {
  maildat_missing(d);
  ASSERT_EQ(mkdir(d.file("MAILDAT").c_str(), 0755), 0);
}
void pages_named_like_the_list(const TempDir& d) { write_file(d.file("page-1.svg"), list_of("P")); }
void users_temp(const TempDir& d) { write_file(d.file("temp"), "a user's temp"); }

// What a changed file must hold: exactly these bytes, or (an export, a PDF) begin with them.
struct Expect {
  std::string bytes;
  bool prefix = false;
};

struct Case {
  const char* what;
  Setup setup;
  std::vector<std::string> args;  // after the program's name; none for the menu
  std::string keys;               // standard input: the menu's keys
  int status;
  std::map<std::string, Expect> changed;  // the only files that may differ afterwards
};

std::vector<Case> cases() {
  const Expect csv{"Company,Name", true};
  const Expect pdf{"%PDF-", true};
  std::vector<Case> c = {
      // import: the named list gets the new record after its own.
      {"import into MAILDAT", as_is, {"import", "new.csv", "--data", "MAILDAT"}, "", 0,
       {{"MAILDAT", {list_of("M") + kNewRecord}}}},
      {"import into MAILDAT beside a user's temp", users_temp, {"import", "new.csv"}, "", 0,
       {{"MAILDAT", {list_of("M") + kNewRecord}}}},
      {"import into another file", as_is, {"import", "new.csv", "--data", "OTHER"}, "", 0,
       {{"OTHER", {list_of("O") + kNewRecord}}}},
      {"import into a file in another folder", as_is, {"import", "new.csv", "--data", "sub/list.dat"}, "", 0,
       {{"sub/list.dat", {list_of("S") + kNewRecord}}}},
      {"import into a file in another folder, no MAILDAT", maildat_missing,
       {"import", "new.csv", "--data", "sub/list.dat"}, "", 0, {{"sub/list.dat", {list_of("S") + kNewRecord}}}},
      {"import through a link", as_is, {"import", "new.csv", "--data", "LINK"}, "", 0,
       {{"sub/list.dat", {list_of("S") + kNewRecord}}}},
      {"import into a missing file", as_is, {"import", "new.csv", "--data", "sub/new.dat"}, "", 0,
       {{"sub/new.dat", {kNewRecord}}}},
      // duplicates --remove: the named list loses its repeat.
      {"duplicates in MAILDAT", as_is, {"duplicates", "--remove", "--data", "MAILDAT"}, "", 0,
       {{"MAILDAT", {without_repeat("M")}}}},
      {"duplicates in MAILDAT beside a user's temp", users_temp, {"duplicates", "--remove"}, "", 0,
       {{"MAILDAT", {without_repeat("M")}}}},
      {"duplicates in another file", as_is, {"duplicates", "--remove", "--data", "OTHER"}, "", 0,
       {{"OTHER", {without_repeat("O")}}}},
      {"duplicates in another folder", maildat_missing, {"duplicates", "--remove", "--data", "sub/list.dat"}, "", 0,
       {{"sub/list.dat", {without_repeat("S")}}}},
      {"duplicates through a link", as_is, {"duplicates", "--remove", "--data", "LINK"}, "", 0,
       {{"sub/list.dat", {without_repeat("S")}}}},
      {"duplicates in a missing file", as_is, {"duplicates", "--remove", "--data", "sub/none"}, "", 1, {}},
      // export -o: only the output, and never over the list it reads.
      {"export of MAILDAT", as_is, {"export", "--data", "MAILDAT", "-o", "out.csv"}, "", 0, {{"out.csv", csv}}},
      {"export of another file", as_is, {"export", "--data", "OTHER", "-o", "out.csv"}, "", 0, {{"out.csv", csv}}},
      {"export from another folder", as_is, {"export", "--data", "sub/list.dat", "-o", "out.csv"}, "", 0,
       {{"out.csv", csv}}},
      {"export through a link", as_is, {"export", "--data", "LINK", "-o", "out.csv"}, "", 0, {{"out.csv", csv}}},
      {"export of a missing file", as_is, {"export", "--data", "none", "-o", "out.csv"}, "", 1, {}},
      {"export -o MAILDAT", as_is, {"export", "-o", "MAILDAT"}, "", 1, {}},
      {"export -o ./MAILDAT", as_is, {"export", "-o", "./MAILDAT"}, "", 1, {}},
      {"export -o a link to MAILDAT", as_is, {"export", "-o", "MLINK"}, "", 1, {}},
      {"export --data OTHER -o OTHER", as_is, {"export", "--data", "OTHER", "-o", "OTHER"}, "", 1, {}},
      {"export -o the target of the data's link", as_is, {"export", "--data", "LINK", "-o", "sub/list.dat"}, "", 1,
       {}},
      {"export -o a link to the data", as_is, {"export", "--data", "sub/list.dat", "-o", "LINK"}, "", 1, {}},
      // labels -o: the same.
      {"labels of MAILDAT", as_is, {"labels", "--data", "MAILDAT", "-o", "out.pdf"}, "", 0, {{"out.pdf", pdf}}},
      {"labels of another file", as_is, {"labels", "--data", "OTHER", "-o", "out.pdf"}, "", 0, {{"out.pdf", pdf}}},
      {"labels from another folder", as_is, {"labels", "--data", "sub/list.dat", "-o", "out.pdf"}, "", 0,
       {{"out.pdf", pdf}}},
      {"labels through a link", as_is, {"labels", "--data", "LINK", "-o", "out.pdf"}, "", 0, {{"out.pdf", pdf}}},
      {"labels of a missing file", as_is, {"labels", "--data", "none", "-o", "out.pdf"}, "", 1, {}},
      {"labels -o MAILDAT", as_is, {"labels", "-o", "MAILDAT"}, "", 1, {}},
      {"labels -o ./MAILDAT", as_is, {"labels", "-o", "./MAILDAT"}, "", 1, {}},
      {"labels -o a link to MAILDAT", as_is, {"labels", "-o", "MLINK"}, "", 1, {}},
      {"labels --data OTHER -o OTHER", as_is, {"labels", "--data", "OTHER", "-o", "OTHER"}, "", 1, {}},
      {"labels -o a link to the data", as_is, {"labels", "--data", "sub/list.dat", "-o", "LINK"}, "", 1, {}},
      {"labels' page file is the data", pages_named_like_the_list,
       {"labels", "--format", "svg", "--data", "page-1.svg", "-o", "page.svg"}, "", 1, {}},
      // Menu choice 4 to MAILDAT.LST.
      {"menu 4 of MAILDAT", as_is, {}, "4\ny\n6\n", 0, {{"MAILDAT.LST", {labels_of(list_of("M"))}}}},
      {"menu 4 of a MAILDAT link", maildat_a_link, {}, "4\ny\n6\n", 0, {{"MAILDAT.LST", {labels_of(list_of("S"))}}}},
      {"menu 4 without MAILDAT", maildat_missing, {}, "4\ny\n\n6\n", 0, {{"MAILDAT.LST", {""}}}},
      {"menu 4 of an unreadable MAILDAT", maildat_unreadable, {}, "4\ny\n\n6\n", 0, {}},
      // Menu choice 5: the sort.
      {"sort of MAILDAT", as_is, {}, "5\nn\n6\n", 0, {{"MAILDAT", {sorted_list_of("M")}}}},
      {"sort of a MAILDAT link", maildat_a_link, {}, "5\nn\n6\n", 0, {{"sub/list.dat", {sorted_list_of("S")}}}},
      {"sort without MAILDAT", maildat_missing, {}, "5\n\n6\n", 0, {}},
  };
  return c;
}

TEST(NamedFiles, EachCommandChangesTheFileItNamesAndNoOther) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    lay_out(dir);
    c.setup(dir);
    const Snapshot before = snapshot(dir.path());
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, c.keys, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    const Snapshot after = snapshot(dir.path());
    for (const auto& [name, bytes] : before) {
      if (c.changed.count(name)) continue;
      auto now = after.find(name);
      EXPECT_TRUE(now != after.end() && now->second == bytes) << name << " changed or went; " << r.err;
    }
    for (const auto& [name, bytes] : after)
      if (!before.count(name) && !c.changed.count(name)) ADD_FAILURE() << name << " appeared; " << r.err;
    for (const auto& [name, expect] : c.changed) {
      auto now = after.find(name);
      if (now == after.end()) {
        ADD_FAILURE() << name << " is missing; " << r.err;
      } else if (expect.prefix) {
        EXPECT_EQ(now->second.rfind(expect.bytes, 0), 0u) << name << " holds " << now->second.substr(0, 40);
      } else {
        EXPECT_EQ(now->second, expect.bytes) << name;
      }
    }
  }
}

}  // namespace
}  // namespace maillist::test
