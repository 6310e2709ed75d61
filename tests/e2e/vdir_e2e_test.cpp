// The vdir folder as people use it beside an address book: the built
// program's export keeps it in step with the list, one card a file, and
// touches nothing it did not write; the import and the labels read it.
// Each card is read back by python3-vobject; the round trip runs against
// a Radicale server through vdirsyncer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/instance.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

// The interpreter is given by its full path, so a different python3 earlier on PATH, perhaps
// without the vobject module, is not picked up.
const std::string kPython = "/usr/bin/python3";

// Each .vcf file of a folder: how many cards python3-vobject finds in it, and its UID.
const char* kReadCards =
    "import os, sys, vobject\n"
    "d = sys.argv[1]\n"
    "for n in sorted(os.listdir(d)):\n"
    "    if not n.endswith('.vcf') or n.startswith('.'): continue\n"
    "    cards = list(vobject.readComponents(open(os.path.join(d, n), encoding='utf-8').read()))\n"
    "    print(n, len(cards), cards[0].uid.value)\n";

// The cards of a vCard export, each by its UID without "urn:uuid:".
std::map<std::string, std::string> cards_by_uid(const std::string& vcf) {
  // The text must be whole cards, each closed by END:VCARD with CRLF and holding a urn:uuid UID.
  // The search for the end mark starts at the current card, and adding 11, the mark's length with
  // its CRLF, puts `at` on the next card's first byte. Likewise 13 is the length of
  // "UID:urn:uuid:" and 36 that of a written UUID. Two cards of one UID would leave a single
  // entry, so a check of the map's size also checks that the UIDs differ.
  std::map<std::string, std::string> cards;
  for (std::size_t at = 0; at < vcf.size();) {
    const std::size_t end = vcf.find("END:VCARD\r\n", at) + 11;
    const std::string card = vcf.substr(at, end - at);
    const std::size_t uid = card.find("UID:urn:uuid:") + 13;
    cards[card.substr(uid, 36)] = card;
    at = end;
  }
  return cards;
}

// The time is in nanoseconds, so that a rewrite within the same second as the first write still
// shows. The struct starts zeroed, so a path that stat cannot read gives 0 and not a stray value.
long long mtime_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Hidden names are left out, and so is the program's own .maillist-vdir, which lets the result be
// compared directly with a set of UID-based names.
std::set<std::string> cards_in(const std::string& dir) {
  std::set<std::string> out;
  for (const std::string& n : names_in(dir))
    if (n.ends_with(".vcf") && n[0] != '.') out.insert(n);
  return out;
}

// The fields are company, name, street, city line and phone. Concatenated records make a whole
// data file, so the tests write and expect MAILDAT as plain sums of these strings.
const std::string kAnn = make_record("Peach Co", "Ann Abel", "1 Peach St", "Atlanta, GA 30301", "5550101");
const std::string kBob = make_record("", "Bob Baker", "2 Broadway", "New York, NY 10001");
const std::string kCy = make_record("Bay Inc", "Cy Cole", "3 Market St", "San Francisco, CA 94105");

// Three exports run into one folder, and each stage builds on the files the stage before it left:
// a first fill, a run with nothing to change, and a run after the list has changed. The vCard
// export of the same list serves as the reference for names and contents.
TEST(VdirEndToEnd, TheFolderKeepsInStepWithTheList) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), kAnn + kBob + kCy);
  write_file(dir.file("read_cards.py"), kReadCards);
  const std::string folder = dir.file("book/contacts/list");  // its parents are made too

  // One file a record, each the card the vCard export writes for it.
  RunResult r = run({kBinary, "export", "--format", "vdir", "-o", "book/contacts/list"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "maillist export: book/contacts/list: 3 files written, 0 left as they were, 0 removed\n");
  const RunResult vcf = run({kBinary, "export", "--format", "vcard"}, "", dir.path());
  const auto cards = cards_by_uid(vcf.out);
  // A size of 3 also shows that the three records got three different UIDs, without which they
  // could not have a file each.
  ASSERT_EQ(cards.size(), 3u);
  std::set<std::string> expected;
  for (const auto& [uid, card] : cards) {
    expected.insert(uid + ".vcf");
    EXPECT_EQ(read_file(folder + "/" + uid + ".vcf"), card) << uid;
  }
  // The loop above proves that the wanted files exist; comparing the whole set proves that there
  // is no .vcf file besides them.
  EXPECT_EQ(cards_in(folder), expected);
  const RunResult read = run({kPython, "read_cards.py", folder}, "", dir.path());
  ASSERT_EQ(read.status, 0) << read.err;
  std::string want;
  // The map runs in UID order and the script sorts by file name. As the UIDs are all of one
  // length, both orders agree and the two texts can be compared whole. The prefix that
  // cards_by_uid cut off is put back, because vobject reports the full UID value.
  for (const auto& [uid, card] : cards) want += uid + ".vcf 1 urn:uuid:" + uid + "\n";
  EXPECT_EQ(read.out, want);

  // Nothing to do: no file is rewritten, not even the list.
  std::map<std::string, long long> times;
  // This goes through names_in and not cards_in, so the hidden .maillist-vdir is timed along with
  // the cards.
  for (const std::string& n : names_in(folder)) times[n] = mtime_of(folder + "/" + n);
  r = run({kBinary, "export", "--format", "vdir", "-o", "book/contacts/list"}, "", dir.path());
  EXPECT_EQ(r.err, "maillist export: book/contacts/list: 0 files written, 3 left as they were, 0 removed\n");
  for (const auto& [n, t] : times) EXPECT_EQ(mtime_of(folder + "/" + n), t) << n << " was rewritten";

  // Bob moved, Cy is gone: Bob's new card in, his old one and Cy's out.
  const std::string moved = make_record("", "Bob Baker", "9 Elm St", "Boston, MA 02101");
  write_file(dir.file("MAILDAT"), kAnn + moved);
  r = run({kBinary, "export", "--format", "vdir", "-o", "book/contacts/list"}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "maillist export: book/contacts/list: 1 file written, 1 left as it was, 2 removed\n");
  const auto now = cards_by_uid(run({kBinary, "export", "--format", "vcard"}, "", dir.path()).out);
  std::set<std::string> now_names;
  for (const auto& [uid, card] : now) now_names.insert(uid + ".vcf");
  // The expected names come from a fresh export of the changed list, so a stale card still in the
  // folder fails here even if the counts in the message were right.
  EXPECT_EQ(cards_in(folder), now_names);
}

// Two kinds of file must survive an export: those the program did not write, and one it wrote that
// has since been changed. Both are set up in one folder, so a single run has to tell them apart
// from Ann's untouched card.
TEST(VdirEndToEnd, FilesOfOthersAndCardsEditedElsewhereAreLeftAlone) {
  TempDir dir;
  write_file(dir.file("MAILDAT"), kAnn + kBob);
  const std::string folder = dir.file("list");
  ASSERT_EQ(run({kBinary, "export", "--format", "vdir", "-o", "list"}, "", dir.path()).status, 0);
  const auto cards = cards_by_uid(run({kBinary, "export", "--format", "vcard"}, "", dir.path()).out);
  std::string ann_file, bob_file;
  // The UIDs are not known beforehand, so each card is recognised by whether it holds Ann's name.
  // The conditional picks which of the two strings the file name is assigned to.
  for (const auto& [uid, card] : cards) (card.find("Ann Abel") != std::string::npos ? ann_file : bob_file) = uid + ".vcf";

  // vdirsyncer's metadata, another program's card, a file of another kind,
  // and Cy's contact as it came in from a phone under a name of its own.
  const std::map<std::string, std::string> others = {
      {"displayname", "Contacts"},
      {"color", "#ff0000"},
      {"other.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:other\r\nFN:Di Dunn\r\nEND:VCARD\r\n"},
      {"notes.txt", "not a card"},
      {"phone-cy.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:from-the-phone\r\nFN:Cy Cole\r\nORG:Bay Inc\r\n"
                       "ADR;TYPE=WORK:;;3 Market St;San Francisco;CA;94105;\r\nEND:VCARD\r\n"},
  };
  for (const auto& [name, bytes] : others) write_file(folder + "/" + name, bytes);
  // Bob's card edited elsewhere (on the server, or by khard).
  const std::string edited = read_file(folder + "/" + bob_file) + "NOTE:edited\r\n";
  write_file(folder + "/" + bob_file, edited);

  // Cy joins the list as the phone's card gives him; Bob leaves it.
  const std::string cy = make_record("Bay Inc", "Cy Cole", "3 Market St", "San Francisco, CA 94105");
  // The trial import has a folder to itself, so it alters neither the list nor the vdir under
  // test. It makes sure that the phone's card really yields this record; if it did not, the export
  // below would rightly write a new card and the failure would be hard to read.
  TempDir check;
  write_file(check.file("cy.vcf"), others.at("phone-cy.vcf"));
  ASSERT_EQ(run({kBinary, "import", "cy.vcf"}, "", check.path()).status, 0);
  ASSERT_EQ(read_file(check.file("MAILDAT")), cy) << "the phone's card does not import as Cy's record";
  write_file(dir.file("MAILDAT"), kAnn + cy);
  const RunResult r = run({kBinary, "export", "--format", "vdir", "-o", "list"}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  // Ann's card is the 1 left as it was. Cy is already there as the phone's card, so 0 are written.
  // Bob has left the list, but his file was edited, so 0 are removed. These notices go to stderr
  // and the status is still 0.
  EXPECT_EQ(r.err, "maillist export: list/" + bob_file +
                       ": changed since this program wrote it (elsewhere); left as it is\n"
                       "maillist export: 1 record the folder holds as another card, not written again\n"
                       "maillist export: list: 0 files written, 1 left as it was, 0 removed\n");
  EXPECT_EQ(read_file(folder + "/" + bob_file), edited);
  for (const auto& [name, bytes] : others) EXPECT_EQ(read_file(folder + "/" + name), bytes) << name;
  std::set<std::string> names = {ann_file, bob_file, ".maillist-vdir"};
  for (const auto& [name, bytes] : others) names.insert(name);
  // The exact set rules out both a deleted file and an extra card for Cy.
  EXPECT_EQ(names_in(folder), names);
}

// Each case starts from a fresh folder with a data file, a link to it and a plain file, and must
// leave all three as they were. An output that cannot serve as a folder gives status 1, a missing
// -o gives 2.
TEST(VdirEndToEnd, AnOutputThatIsNoFolderOfItsOwnIsRefused) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    // An empty string means that the whole message is not compared; the check after it still asks
    // for the path to be named.
    std::string err;
  } cases[] = {
      {"-o the data file", {"-o", "MAILDAT"}, 1,
       "maillist export: -o MAILDAT: that is the data file; a vdir is a folder of its own\n"},
      {"-o a link to the data file", {"-o", "LINK"}, 1,
       "maillist export: -o LINK: that is the data file; a vdir is a folder of its own\n"},
      {"-o a plain file", {"-o", "list.vcf"}, 1, "maillist export: -o list.vcf: not a folder; a vdir is a folder of vCards\n"},
      {"-o under a plain file", {"-o", "list.vcf/cards"}, 1, ""},
      {"no -o", {}, 2, "maillist export: --format vdir: -o DIR is required, the folder to keep in step\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("MAILDAT"), kAnn);
    write_file(dir.file("list.vcf"), "a user's file");
    // The link's target is relative and so resolves beside the link, inside the test's folder. It
    // reaches the data file under another name, which a plain comparison of path strings would
    // miss.
    ASSERT_EQ(symlink("MAILDAT", dir.file("LINK").c_str()), 0);
    std::vector<std::string> argv = {kBinary, "export", "--format", "vdir"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, "", dir.path());
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    // The emptiness test comes first because args[1], the path after -o, does not exist in the
    // case without arguments.
    EXPECT_NE(r.err.find(c.args.empty() ? "-o DIR" : c.args[1]), std::string::npos) << r.err;
    // Nothing new may appear, so a refused run must not leave behind a folder or a .maillist-vdir
    // it had begun.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"MAILDAT", "LINK", "list.vcf"}));
    EXPECT_EQ(read_file(dir.file("MAILDAT")), kAnn);
    EXPECT_EQ(read_file(dir.file("list.vcf")), "a user's file");
  }
}

TEST(VdirEndToEnd, ImportAndLabelsReadTheFolderAndNameABrokenCardsFile) {
  TempDir dir;
  const std::string folder = dir.file("cards");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // b.vcf is written before a.vcf, so an import that followed the order of creation would put Bob
  // first and fail the check of the data file.
  write_file(folder + "/b.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Baker\r\nEND:VCARD\r\n");
  write_file(folder + "/a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Abel\r\nEND:VCARD\r\n");
  // Passed over: hidden, and of another kind.
  write_file(folder + "/.hidden.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Hidden\r\nEND:VCARD\r\n");
  write_file(folder + "/displayname", "Contacts");

  RunResult r = run({kBinary, "import", "cards"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "maillist import: 2 records imported, 0 skipped as duplicates, 0 rejected\n");
  // In the byte order of the names.
  EXPECT_EQ(read_file(dir.file("MAILDAT")), make_record("", "Ann Abel") + make_record("", "Bob Baker"));
  // Again: the cards are the records already there.
  r = run({kBinary, "import", "cards"}, "", dir.path());
  EXPECT_EQ(r.err, "maillist import: 0 records imported, 2 skipped as duplicates, 0 rejected\n");

  r = run({kBinary, "labels", "--from", "cards", "-o", "out.pdf"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Two labels match the two visible cards, so this command passes over the hidden file and
  // displayname just as the import does.
  EXPECT_EQ(r.err, "out.pdf: 2 labels on 1 page of avery-l7160\n");

  // A file that is no vCard, and a card broken inside one, by their names.
  write_file(folder + "/c.vcf", "hello\n");
  write_file(folder + "/d.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Di\r\n");
  r = run({kBinary, "import", "cards"}, "", dir.path());
  EXPECT_EQ(r.status, 65);
  // Both broken files are looked for in the output of one run, so the import must not stop at the
  // first one it meets.
  EXPECT_NE(r.err.find("maillist import: cards/c.vcf: not a vCard\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("maillist import: cards/d.vcf: line 5: a BEGIN:VCARD without its END:VCARD\n"),
            std::string::npos)
      << r.err;
  // Cy's card in d.vcf is whole and new to the list, yet it is not added: a run that finds broken
  // cards leaves the data file as it was.
  EXPECT_EQ(read_file(dir.file("MAILDAT")), make_record("", "Ann Abel") + make_record("", "Bob Baker"));
  r = run({kBinary, "labels", "--from", "cards", "-o", "out2.pdf"}, "", dir.path());
  EXPECT_EQ(r.status, 65);
  EXPECT_NE(r.err.find("maillist labels: cards/c.vcf: not a vCard\n"), std::string::npos) << r.err;
}

// A CardDAV server of the test's own: Radicale on a free loopback port, its
// collections in the test's folder, any login taken (auth none), stopped
// at the end.
class Radicale {
 public:
  // The steps depend on one another: the port goes into the configuration, and the configuration
  // must be on disk before the server starts. Without a port the constructor returns early with no
  // server, and running() stays false. The TempDir must outlive this object, since the server
  // works inside it.
  explicit Radicale(const TempDir& dir) : dir_(dir) {
    port_ = free_port();
    if (port_ == 0) return;
    // With owner_only a login reaches the collections under its own name, which is why the clients
    // below log in as "test" and use paths under /test/. As no passwords are checked, the one they
    // send does not matter.
    write_file(dir.file("radicale.conf"), "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) +
                                              "\nssl = False\n[auth]\ntype = none\n[rights]\ntype = owner_only\n"
                                              "[storage]\nfilesystem_folder = " + dir.file("collections") +
                                              "\n[logging]\nlevel = warning\n");
    server_.emplace("/usr/bin/radicale", dir.path(), std::vector<std::string>{"-C", dir.file("radicale.conf")});
    // The wait ends when the port answers or when the process has died, so a failed start does not
    // use up the full 30 seconds. The second running() then tells the two outcomes apart.
    running_ = eventually([&] { return answers(port_) || !server_->running(); }, std::chrono::seconds(30)) &&
               server_->running();
  }
  ~Radicale() {
    // There is nothing to stop if no port was found. Otherwise the wait after the signal lets the
    // server finish before its folder is removed.
    if (!server_) return;
    server_->signal(SIGTERM);
    (void)server_->wait(std::chrono::seconds(30));
  }
  bool running() const { return running_; }
  int port() const { return port_; }

 private:
  // Binding with sin_port left at 0 makes the system choose an unused port, and getsockname reads
  // back which one it chose. The socket is closed so that the server can bind that port itself. A
  // return of 0 means failure, as no socket is bound to port 0.
  static int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    close(s);
    return ok ? ntohs(a.sin_port) : 0;
  }
  // A completed connect is enough to show that something is listening; no request is sent. The
  // constructor calls this again and again while waiting, so each try opens and closes a socket of
  // its own.
  static bool answers(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  const TempDir& dir_;
  int port_ = 0;
  // Set once at the end of the start-up and not refreshed, so it tells whether the server came up,
  // not whether it is still alive.
  bool running_ = false;
  // Optional because the process can be started only after the port and the configuration exist;
  // it stays empty if no port was found.
  std::optional<Instance> server_;
};

// The collection over HTTP, as a CardDAV client sees it: made (extended
// MKCOL), its cards listed (PROPFIND, then GET of each, read by
// python3-vobject: "UID FN" a line, sorted), a card put (PUT).
const char* kDav =
    "import base64, http.client, sys, vobject, xml.etree.ElementTree as ET\n"
    "port, what = int(sys.argv[1]), sys.argv[2]\n"
    "auth = {'Authorization': 'Basic ' + base64.b64encode(b'test:x').decode()}\n"
    "def ask(method, path, body=None, headers={}):\n"
    "    c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)\n"
    "    c.request(method, path, body, {**auth, **headers})\n"
    "    r = c.getresponse()\n"
    "    return r.status, r.read()\n"
    "if what == 'mkcol':\n"
    "    s, _ = ask('MKCOL', '/test/list/', '<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" '\n"
    "        'xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop><D:resourcetype><D:collection/>'\n"
    "        '<C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>')\n"
    "    print(s)\n"
    "elif what == 'put':\n"
    "    s, _ = ask('PUT', '/test/list/' + sys.argv[3], open(sys.argv[4], 'rb').read(),\n"
    "               {'Content-Type': 'text/vcard', 'If-None-Match': '*'})\n"
    "    print(s)\n"
    "else:\n"
    "    s, body = ask('PROPFIND', '/test/list/', '<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\">'\n"
    "        '<D:prop><D:getetag/></D:prop></D:propfind>', {'Depth': '1'})\n"
    "    lines = []\n"
    "    for href in ET.fromstring(body).iter('{DAV:}href'):\n"
    "        if not href.text.endswith('.vcf'): continue\n"
    "        s, card = ask('GET', href.text)\n"
    "        for c in vobject.readComponents(card.decode('utf-8')):\n"
    "            lines.append(c.uid.value + ' ' + c.fn.value)\n"
    "    print('\\n'.join(sorted(lines)))\n";

TEST(VdirEndToEnd, ThroughVdirsyncerToARadicaleServerAndBack) {
  // The skip returns from the test at once, before any folder or server is made.
  for (const char* tool : {"/usr/bin/radicale", "/usr/bin/vdirsyncer"})
    if (!file_exists(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages radicale, vdirsyncer)";
  TempDir dir;
  // Declared after dir and so destroyed before it: the server is stopped while its folder still
  // exists.
  Radicale server(dir);
  ASSERT_TRUE(server.running()) << "radicale did not start on 127.0.0.1:" << server.port();
  const std::string port = std::to_string(server.port());
  write_file(dir.file("dav.py"), kDav);
  // Runs the script with the port put in front of the given arguments and returns what it printed.
  // A failure is noted with EXPECT, since ASSERT cannot be used in a function that returns a
  // value.
  auto dav = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kPython, "dav.py", port});
    const RunResult r = run(args, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // 201 is HTTP's "Created". The collection must be there before vdirsyncer runs, because its
  // configuration points straight at /test/list/.
  ASSERT_EQ(dav({"mkcol"}), "201\n");
  ASSERT_EQ(mkdir(dir.file("status").c_str(), 0755), 0);
  // With collections set to null the two storages are paired directly, one folder with one address
  // book. The fileext setting limits the local side to .vcf files, so .maillist-vdir is not sent
  // to the server.
  write_file(dir.file("vdirsyncer.conf"),
             "[general]\nstatus_path = \"" + dir.file("status") +
                 "/\"\n[pair contacts]\na = \"local\"\nb = \"remote\"\ncollections = null\n"
                 "[storage local]\ntype = \"filesystem\"\npath = \"" + dir.file("contacts/list") +
                 "\"\nfileext = \".vcf\"\n[storage remote]\ntype = \"carddav\"\nurl = \"http://127.0.0.1:" + port +
                 "/test/list/\"\nusername = \"test\"\npassword = \"x\"\n");
  auto vdirsyncer = [&](const std::string& what) {
    // HOME is the test's folder, which keeps the run away from the user's own files.
    const RunResult r = run({"env", "HOME=" + dir.path(), "/usr/bin/vdirsyncer", "-c", dir.file("vdirsyncer.conf"), what},
                            "", dir.path());
    EXPECT_EQ(r.status, 0) << "vdirsyncer " << what << ": " << r.err;
  };
  // Returns stderr, because that is where import and export print the counts compared below.
  auto maillist = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.err;
  };

  // The list up to the server: each record one contact, under its UID.
  write_file(dir.file("MAILDAT"), kAnn + kBob + kCy);
  maillist({"export", "--format", "vdir", "-o", "contacts/list"});
  // The export has to come first, as it creates the local folder, and vdirsyncer wants a pair
  // discovered before its first sync.
  vdirsyncer("discover");
  vdirsyncer("sync");
  std::string want;
  for (const auto& [uid, card] : cards_by_uid(run({kBinary, "export", "--format", "vcard"}, "", dir.path()).out)) {
    // The search includes the preceding line break, so that it matches FN at the start of a line
    // and not the same letters inside another property. The 5 skips "\r\nFN:", and the name runs
    // up to the next carriage return.
    const std::size_t fn = card.find("\r\nFN:") + 5;
    want += "urn:uuid:" + uid + " " + card.substr(fn, card.find('\r', fn) - fn) + "\n";
  }
  EXPECT_EQ(dav({"list"}), want);

  // A contact added on the server comes in once, and is not sent back.
  write_file(dir.file("di.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:from-the-server\r\nFN:Di Dunn\r\n"
                                 "ADR;TYPE=WORK:;;4 Lake Shore Dr;Chicago;IL;60601;\r\nEND:VCARD\r\n");
  ASSERT_EQ(dav({"put", "di.vcf", dir.file("di.vcf")}), "201\n");
  vdirsyncer("sync");
  // The folder now holds four cards. The three exported ones match records already in the list,
  // and only Di's is new.
  EXPECT_EQ(maillist({"import", "contacts/list"}),
            "maillist import: 1 record imported, 3 skipped as duplicates, 0 rejected\n");
  EXPECT_EQ(read_file(dir.file("MAILDAT")),
            kAnn + kBob + kCy + make_record("", "Di Dunn", "4 Lake Shore Dr", "Chicago, IL 60601"));
  // The list has four records now, but Di's is already in the folder under the server's UID.
  // Writing it again under a UID of the program's own would give the server a second Di at the
  // next sync.
  EXPECT_EQ(maillist({"export", "--format", "vdir", "-o", "contacts/list"}),
            "maillist export: 1 record the folder holds as another card, not written again\n"
            "maillist export: contacts/list: 0 files written, 3 left as they were, 0 removed\n");
  vdirsyncer("sync");
  // The new line goes in front because the script sorts its lines and "from-the-server" comes
  // before "urn:uuid:".
  EXPECT_EQ(dav({"list"}), "from-the-server Di Dunn\n" + want);
}

}  // namespace
}  // namespace maillist::test
