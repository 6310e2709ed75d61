// The built program's export, import and duplicates: the round trip of
// every byte but NUL, the exports read back by independent readers
// (Python's csv module, python3-vobject, python3-ldap's ldif module), and
// imports killed while they
// write.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/record/record.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

extern char** environ;

namespace maillist {
namespace {

using test::kBinary;
using test::make_record;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kPython = "/usr/bin/python3";

// Records as the entry form writes them, each field within its limit and
// blank padded, holding any byte but NUL.
std::string random_records(int count, std::uint64_t seed) {
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(seed >> 33);
  };
  std::string file;
  for (int k = 0; k < count; ++k) {
    std::string rec(kRecordSize, ' ');
    for (const Field& f : kFields) {
      const int len = static_cast<int>(next() % (f.limit + 1));
      for (int i = 0; i < len; ++i) {
        // Mostly the bytes a list does not usually hold: 0x01-0x1F and 0x80-0xFF.
        unsigned r = next() % 4;
        unsigned byte = r == 0 ? 1 + next() % 31 : r == 1 ? 0x80 + next() % 128 : 1 + next() % 255;
        rec[static_cast<std::size_t>(f.offset + i)] = static_cast<char>(byte);
      }
    }
    file += rec;
  }
  return file;
}

TEST(InterchangeEndToEnd, ExportThenImportGivesTheSameBytes) {
  const std::string records = random_records(3000, 7);
  for (const char* format : {"csv", "tsv"}) {
    TempDir from, to;
    write_file(from.file("MAILDAT"), records);
    auto exported = test::run({kBinary, "export", "--format", format, "-o", "list.txt"}, "", from.path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    auto imported = test::run({kBinary, "import", from.file("list.txt")}, "", to.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "maillist import: 3000 records imported, 0 skipped as duplicates, 0 rejected\n");
    EXPECT_TRUE(read_file(to.file("MAILDAT")) == records) << format;
  }
  // Through a pipe, the import reading standard input.
  TempDir from, to;
  write_file(from.file("MAILDAT"), records);
  auto exported = test::run({kBinary, "export"}, "", from.path());
  auto imported = test::run({kBinary, "import", "-"}, exported.out, to.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(read_file(to.file("MAILDAT")) == records);
}

// Fields joined by 0x1F, rows by 0x1E, as Python's csv module reads them.
const char* kReadCsv =
    "import csv, sys\n"
    "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
    "    rows = list(csv.reader(f, delimiter=sys.argv[2]))\n"
    "sys.stdout.write('\\x1e'.join('\\x1f'.join(r) for r in rows))\n";

std::vector<std::vector<std::string>> split_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (char c : text) {
    if (c == '\x1e') rows.emplace_back(1);
    else if (c == '\x1f') rows.back().emplace_back();
    else rows.back().back() += c;
  }
  return rows;
}

const std::string kSample = make_record("Acme, Inc.", "Ann \"Annie\" Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100") +
                            make_record("", "Zo\x89 M\x81ller", "\x01\x0A\x0D\x7F", "Qu\x82" "bec, QC G1R 4P5", "") +
                            make_record("\xC4\xC4\xC4", "", "", "London SW1A 1AA", "555");

TEST(InterchangeEndToEnd, PythonsCsvModuleReadsTheExports) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), kSample);
  write_file(dir.file("read_csv.py"), kReadCsv);
  ASSERT_EQ(test::run({kBinary, "export", "--bom", "-o", "out.csv"}, "", dir.path()).status, 0);
  auto csv = test::run({kPython, "read_csv.py", "out.csv", ","}, "", dir.path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(split_rows(csv.out), (std::vector<std::vector<std::string>>{
                                     {"Company", "Name", "Street", "City State Zip", "Phone"},
                                     {"Acme, Inc.", "Ann \"Annie\" Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100"},
                                     {"", "Zo\u00EB M\u00FCller", "\u263A\u25D9\u266A\u2302", "Qu\u00E9bec, QC G1R 4P5", ""},
                                     {"\u2500\u2500\u2500", "", "", "London SW1A 1AA", "555"}}));

  ASSERT_EQ(test::run({kBinary, "export", "--format", "tsv", "--split-csz", "-o", "out.tsv"}, "", dir.path()).status, 0);
  auto tsv = test::run({kPython, "read_csv.py", "out.tsv", "\t"}, "", dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  auto rows = split_rows(tsv.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Company", "Name", "Street", "City", "State", "Zip", "Phone"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"", "Zo\u00EB M\u00FCller", "\u263A\u25D9\u266A\u2302", "Qu\u00E9bec",
                                               "QC", "G1R 4P5", ""}));
  EXPECT_EQ(rows[3][3], "London SW1A 1AA");

  // The duplicates report in CSV, too.
  write_file(dir.file("MAILDAT"), kSample + kSample.substr(0, kRecordSize));
  auto dup = test::run({kBinary, "duplicates", "--format", "csv"}, "", dir.path());
  write_file(dir.file("dup.csv"), dup.out);
  auto dup_rows = test::run({kPython, "read_csv.py", "dup.csv", ","}, "", dir.path());
  EXPECT_EQ(split_rows(dup_rows.out)[2],
            (std::vector<std::string>{"1", "4", "Acme, Inc.", "Ann \"Annie\" Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100"}));
}

// Each card's properties, one a line, as python3-vobject parses them.
const char* kReadVcards =
    "import sys, vobject\n"
    "out = []\n"
    "for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
    "    n = card.n.value\n"
    "    line = ['FN=' + card.fn.value, 'N=' + n.family + '|' + n.given]\n"
    "    if hasattr(card, 'org'): line.append('ORG=' + '|'.join(card.org.value))\n"
    "    if hasattr(card, 'adr'):\n"
    "        a = card.adr.value\n"
    "        line.append('ADR=' + '|'.join([a.street, a.city, a.region, a.code]) + ';' + ','.join(card.adr.params['TYPE']))\n"
    "    if hasattr(card, 'label'): line.append('LABEL=' + card.label.value)\n"
    "    if hasattr(card, 'tel'): line.append('TEL=' + card.tel.value)\n"
    "    out.append(' / '.join(line))\n"
    "sys.stdout.write('\\n'.join(out) + '\\n')\n";

TEST(InterchangeEndToEnd, Python3VobjectReadsTheCardsFoldedLinesAndAll) {
  TempDir dir;
  // A company and a street of three-byte characters: their lines pass 75 octets.
  const std::string folded = make_record(std::string(24, '\xC4'), "Mary Ann O'Neil", std::string(34, '\xB0'),
                                         "Boston, MA 02108-1234", "617 555");
  write_file(dir.file("MAILDAT"), kSample + folded);
  write_file(dir.file("read_vcards.py"), kReadVcards);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "out.vcf"}, "", dir.path()).status, 0);
  const std::string vcf = read_file(dir.file("out.vcf"));
  EXPECT_NE(vcf.find("\r\n "), std::string::npos) << "some line is folded";
  for (std::size_t at = 0, end; (end = vcf.find("\r\n", at)) != std::string::npos; at = end + 2)
    EXPECT_LE(end - at, 75u) << vcf.substr(at, end - at);
  auto cards = test::run({kPython, "read_vcards.py", "out.vcf"}, "", dir.path());
  ASSERT_EQ(cards.status, 0) << cards.err;
  const std::string box24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "\u2500";
    return s;
  }();
  const std::string shade34 = [] {
    std::string s;
    for (int i = 0; i < 34; ++i) s += "\u2591";
    return s;
  }();
  EXPECT_EQ(cards.out,
            "FN=Ann \"Annie\" Lee / N=Lee|Ann \"Annie\" / ORG=Acme, Inc. / ADR= 1 Elm Rd|Salem|OR|97301;WORK / "
            "TEL=5550100\n"
            "FN=Zo\u00EB M\u00FCller / N=M\u00FCller|Zo\u00EB / ADR=\u263A\u25D9\u266A\u2302|Qu\u00E9bec|QC|G1R 4P5;WORK\n"
            "FN=\u2500\u2500\u2500 / N=| / ORG=\u2500\u2500\u2500 / LABEL=London SW1A 1AA / TEL=555\n"
            "FN=Mary Ann O'Neil / N=O'Neil|Mary Ann / ORG=" + box24 + " / ADR=" + shade34 +
                "|Boston|MA|02108-1234;WORK / TEL=617 555\n");
  // And the cards come back in.
  TempDir to;
  auto imported = test::run({kBinary, "import", dir.file("out.vcf")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")).substr(3 * kRecordSize), folded);
}

// Each card's UID, N and ORG as python3-vobject parses them.
const char* kReadUids =
    "import sys, vobject\n"
    "for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
    "    n = card.n.value\n"
    "    org = '|'.join(card.org.value) if hasattr(card, 'org') else ''\n"
    "    print(card.uid.value, n.family, n.given, n.suffix, org, sep='/')\n";

TEST(InterchangeEndToEnd, CardsHaveStableUidsAndNamesAsAddressBooksSplitThem) {
  TempDir dir;
  const std::string records = make_record("", "ROBERT KING JR.", "1 Elm St", "Salem, OR 97301") +
                              make_record("", "Lee, Ann", "", "", "555") +
                              make_record("Acme Corp", "", "2 Oak Ave", "") +
                              make_record("", "ROBERT KING JR.", "1 Elm St", "Salem, OR 97301");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_uids.py"), kReadUids);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "a.vcf"}, "", dir.path()).status, 0);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "vcard", "-o", "b.vcf"}, "", dir.path()).status, 0);
  EXPECT_EQ(read_file(dir.file("a.vcf")), read_file(dir.file("b.vcf")));
  auto cards = test::run({kPython, "read_uids.py", "a.vcf"}, "", dir.path());
  ASSERT_EQ(cards.status, 0) << cards.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = cards.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(cards.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << cards.out;
  std::vector<std::string> uids;
  for (auto& l : lines) {
    const std::size_t slash = l.find('/');
    uids.push_back(l.substr(0, slash));
    EXPECT_EQ(uids.back().size(), 45u) << l;  // urn:uuid: and 36
    EXPECT_EQ(uids.back()[23], '5') << l;     // a name-based UUID
    l.erase(0, slash);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"/KING/ROBERT/JR./", "/Lee/Ann//", "////Acme Corp", "/KING/ROBERT/JR./"}));
  for (std::size_t i = 0; i < uids.size(); ++i)
    for (std::size_t j = i + 1; j < uids.size(); ++j) EXPECT_NE(uids[i], uids[j]);
  // The company alone comes back without a name.
  TempDir to;
  auto imported = test::run({kBinary, "import", dir.file("a.vcf")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")), records.substr(0, 3 * kRecordSize));
}

// Each entry's DN and attributes, as python3-ldap's ldif module parses them.
const char* kReadLdif =
    "import sys, ldif\n"
    "p = ldif.LDIFRecordList(open(sys.argv[1], 'rb'))\n"
    "p.parse()\n"
    "for dn, attrs in p.all_records:\n"
    "    print(dn)\n"
    "    for k in sorted(attrs):\n"
    "        print(' ', k, '|'.join(v.decode('utf-8') for v in attrs[k]))\n";

TEST(InterchangeEndToEnd, PythonsLdifModuleReadsTheEntries) {
  TempDir dir;
  const std::string records = kSample + make_record("", "Lee, Ann", "", "", "") + make_record("", "LEE, ANN", "", "", "") +
                              make_record("", "", "9 Elm", "", "");
  write_file(dir.file("MAILDAT"), records);
  write_file(dir.file("read_ldif.py"), kReadLdif);
  ASSERT_EQ(test::run({kBinary, "export", "--format", "ldif", "-o", "out.ldif"}, "", dir.path()).status, 0);
  auto entries = test::run({kPython, "read_ldif.py", "out.ldif"}, "", dir.path());
  ASSERT_EQ(entries.status, 0) << entries.err;
  const std::string classes = "  objectClass top|person|organizationalPerson|inetOrgPerson\n";
  EXPECT_EQ(entries.out,
            "cn=Ann \\\"Annie\\\" Lee\n"
            "  cn Ann \"Annie\" Lee\n  givenName Ann \"Annie\"\n  l Salem\n  o Acme, Inc.\n" + classes +
                "  postalCode 97301\n  sn Lee\n  st OR\n  street  1 Elm Rd\n  telephoneNumber 5550100\n"
                "cn=Zo\u00EB M\u00FCller\n"
                "  cn Zo\u00EB M\u00FCller\n  givenName Zo\u00EB\n  l Qu\u00E9bec\n" + classes +
                "  postalCode G1R 4P5\n  sn M\u00FCller\n  st QC\n  street \u263A\u25D9\u266A\u2302\n"
                "cn=\u2500\u2500\u2500\n"
                "  cn \u2500\u2500\u2500\n  o \u2500\u2500\u2500\n" + classes +
                "  postalAddress $London SW1A 1AA\n  sn \u2500\u2500\u2500\n  telephoneNumber 555\n"
                "cn=Lee\\, Ann\n"
                "  cn Lee, Ann\n  givenName Ann\n" + classes + "  sn Lee\n"
                "cn=LEE\\, ANN+uid=5\n"
                "  cn LEE, ANN\n  givenName ANN\n" + classes + "  sn LEE\n  uid 5\n"
                "uid=6\n" + classes + "  street 9 Elm\n  uid 6\n");
  // And the entries come back in.
  TempDir to;
  auto imported = test::run({kBinary, "import", "--allow-duplicates", dir.file("out.ldif")}, "", to.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read_file(to.file("MAILDAT")), records);
}

// Polls until `ready` holds or the process has ended; true when it holds.
template <typename Ready>
bool wait_until(pid_t pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::yield();
  }
  return false;
}

// `maillist import CSV` started in `dir`, its report thrown away; -1 when
// it cannot be started.
pid_t start_import(const std::string& dir, const std::string& csv) {
  std::vector<std::string> argv = {kBinary, "import", csv};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const bool started = posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// Imports killed with SIGKILL as the copy appears, half-way through it,
// and just after the rename: MAILDAT is always the old file or the new.
TEST(InterchangeEndToEnd, AnImportKilledLeavesTheOldFileOrTheNew) {
  TempDir work;
  const std::string tools = MAILLIST_TOOLS_DIR;
  ASSERT_EQ(test::run({tools + "/make_maildat", "--seed", "3", "200000", "big"}, "", work.path()).status, 0);
  ASSERT_EQ(test::run({kBinary, "export", "--data", "big", "-o", "big.csv"}, "", work.path()).status, 0);
  ASSERT_EQ(test::run({tools + "/make_maildat", "--seed", "4", "500", "old"}, "", work.path()).status, 0);
  const std::string old = read_file(work.file("old"));
  const std::string csv = work.file("big.csv");
  std::string fresh;
  {
    TempDir clean;
    write_file(clean.file("MAILDAT"), old);
    ASSERT_EQ(test::run({kBinary, "import", csv}, "", clean.path()).status, 0);
    fresh = read_file(clean.file("MAILDAT"));
  }
  ASSERT_GT(fresh.size(), old.size());

  auto size_of = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL;
  };
  struct Moment {
    const char* name;
    long long temp_size;  // kill once "temp" holds this many bytes; -1: once MAILDAT is the new file
  };
  const Moment moments[] = {{"the copy created", 0}, {"half the copy written", static_cast<long long>(fresh.size() / 2)},
                            {"the rename done", -1}};
  int killed_in_flight = 0;
  for (const Moment& m : moments) {
    for (int round = 0; round < 3; ++round) {
      TempDir dir;
      write_file(dir.file("MAILDAT"), old);
      const pid_t pid = start_import(dir.path(), csv);
      ASSERT_GT(pid, 0);
      const std::string temp = dir.file("temp"), data = dir.file("MAILDAT");
      bool hit = wait_until(pid, [&] {
        return m.temp_size >= 0 ? size_of(temp) >= m.temp_size
                                : size_of(data) == static_cast<long long>(fresh.size());
      });
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
      if (hit && WIFSIGNALED(status)) ++killed_in_flight;
      const std::string now = read_file(data);
      EXPECT_TRUE(now == old || now == fresh) << m.name << ": MAILDAT is " << now.size() << " bytes";
    }
  }
  EXPECT_GT(killed_in_flight, 0) << "no import was killed while it ran";

  // The signals that end a program are held while the copy is written: the
  // import undoes its copy, then ends with 128 + the signal's number.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    TempDir dir;
    write_file(dir.file("MAILDAT"), old);
    const pid_t pid = start_import(dir.path(), csv);
    ASSERT_GT(pid, 0);
    const std::string temp = dir.file("temp");
    const bool in_flight = wait_until(pid, [&] { return size_of(temp) > 0; });
    kill(pid, sig);
    int status;
    waitpid(pid, &status, 0);
    const std::string now = read_file(dir.file("MAILDAT"));
    if (in_flight) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << sig << ": " << status;
    }
    EXPECT_TRUE(now == old || now == fresh) << sig;
    EXPECT_FALSE(test::file_exists(temp)) << sig;
  }
}

}  // namespace
}  // namespace maillist
