// The changes through the built server: an edit written as the menu's edit
// writes it, the append the form makes, the delete of duplicates --remove,
// and every refusal (a stale version, none, a bad body, the lock held
// elsewhere) leaving MAILDAT's bytes as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <thread>
#include <string>

#include "support/files.h"
#include "support/subprocess.h"
#include "support/web_server.h"

namespace maillist {
namespace {

using test::HttpResponse;
using test::make_record;
using test::ServeProcess;
using test::TempDir;

// The line carries its own CR LF because header lines are joined as plain text: `put` appends an
// `If-Match` line straight after it.
const std::string kJson = "Content-Type: application/json\r\n";

// In the file a record is 128 bytes: company at 0, name at 25, street at 50, city at 85 and a
// ten-byte phone at 118. Expected lists are built by joining such records, so every comparison
// below is byte for byte.
std::string ann() { return make_record("Acme Tools", "Ann Lee", "1 Main St", "Springfield, IL 62701", "555-1234"); }
std::string bob() { return make_record("Bolt Inc", "Bob Roe", "2 Elm St", "Boston, MA 02101"); }

// A list in a directory of its own with a server running on it. The file is written before the
// server starts, and `dir` is declared before `server` so that the server is destroyed first,
// while its directory still exists.
struct Served {
  TempDir dir;
  std::unique_ptr<ServeProcess> server;
  explicit Served(const std::string& list) {
    test::write_file(dir.file("MAILDAT"), list);
    server = std::make_unique<ServeProcess>(dir.path());
  }
  std::string list() const { return test::read_file(dir.file("MAILDAT")); }
  // Asks the server on each call, so the result is the record's version at that moment; a test
  // that needs an old version has to keep the string.
  std::string etag(int n) { return server->request("GET", "/api/records/" + std::to_string(n)).header("etag"); }
  // An empty `tag` leaves the `If-Match` line out altogether, which is how the case of a missing
  // version is made.
  HttpResponse put(int n, const std::string& body, const std::string& tag, const std::string& type = kJson) {
    return server->request("PUT", "/api/records/" + std::to_string(n), body,
                           type + (tag.empty() ? "" : "If-Match: " + tag + "\r\n"));
  }
};

TEST(WebWrites, AnEditChangesOnlyThatRecordsFieldsAsTheMenusEditWritesThem) {
  Served s(ann() + bob());
  ASSERT_TRUE(s.server->started());
  const std::string tag = s.etag(2);
  const HttpResponse r = s.put(2, R"({"name":"Cy Caf\u00e9", "phone":"555-9"})", tag);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(s.list(), ann() + make_record("Bolt Inc", "Cy Caf\x82", "2 Elm St", "Boston, MA 02101", "555-9"));
  EXPECT_EQ(nlohmann::json::parse(r.body)["name"], "Cy Caf\u00e9");
  EXPECT_NE(r.header("etag"), tag);
  // The answer to an edit already carries the version a later GET reports, so a client can edit
  // again without reading first.
  EXPECT_EQ(r.header("etag"), s.etag(2));

  // The old version is stale now: nothing is written.
  EXPECT_EQ(s.put(2, R"({"name":"Late"})", tag).status, 412);
  // A short last record (another program's) is filled out with blanks.
  Served short_list(ann() + bob().substr(0, 60));
  ASSERT_EQ(short_list.put(2, R"({"phone":"1"})", short_list.etag(2)).status, 200);
  // The cut at 60 falls inside the street field; 58 blanks bring the record to 118, where the
  // phone starts, and "1" with nine blanks ends it at 128.
  EXPECT_EQ(short_list.list(), ann() + bob().substr(0, 60) + std::string(58, ' ') + "1         ");
}

TEST(WebWrites, RefusedEditsWriteNothing) {
  Served s(ann() + bob());
  ASSERT_TRUE(s.server->started());
  // One version serves the whole table and the accepted edit after it. That works only while no
  // refused case changes record 1.
  const std::string tag = s.etag(1);
  struct Case {
    const char* what;
    int record;
    std::string body, tag, type;
    int status;
    // `find` gives 0 for an empty text, so a case without a message checks the status alone.
    std::string message;  // a part of the answer's message
  };
  // The lengths refused for name and street are the full field widths, 25 and 35; one character
  // fewer is accepted at the end of the test. The case for record 3 sends record 1's version and
  // still expects 404, not 412.
  const Case cases[] = {
      {"no If-Match", 1, R"({"name":"X"})", "", kJson, 428, ""},
      {"If-Match: *", 1, R"({"name":"X"})", "*", kJson, 428, ""},
      {"another record's version", 1, R"({"name":"X"})", s.etag(2), kJson, 412, ""},
      {"a version of nobody's", 1, R"({"name":"X"})", "\"abc\"", kJson, 412, ""},
      {"no such record", 3, R"({"name":"X"})", tag, kJson, 404, ""},
      {"broken JSON", 1, R"({"name":"X")", tag, kJson, 400, "JSON"},
      {"not an object", 1, R"(["X"])", tag, kJson, 400, ""},
      {"a name of 25 characters", 1, R"({"name":")" + std::string(25, 'n') + "\"}", tag, kJson, 400, "name"},
      {"a phone of 11", 1, R"({"phone":"12345678901"})", tag, kJson, 400, "phone"},
      {"a street of 35", 1, R"({"street":")" + std::string(35, 's') + "\"}", tag, kJson, 400, "street"},
      {"the euro sign", 1, R"({"city_state_zip":"5 \u20ac"})", tag, kJson, 400, "city_state_zip"},
      {"a control character", 1, R"({"company":"a\u0007b"})", tag, kJson, 400, "company"},
      {"a number", 1, R"({"company":5})", tag, kJson, 400, "company"},
      {"an unknown field", 1, R"({"email":"a@b"})", tag, kJson, 400, "email"},
      {"a form's body", 1, "name=X", tag, "Content-Type: application/x-www-form-urlencoded\r\n", 415, ""},
      {"plain text", 1, R"({"name":"X"})", tag, "Content-Type: text/plain\r\n", 415, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResponse r = s.put(c.record, c.body, c.tag, c.type);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    // Compared after each case, so that a stray write is reported under the case that made it.
    EXPECT_EQ(s.list(), ann() + bob());
  }
  // The longest of each field is taken.
  EXPECT_EQ(s.put(1, R"({"name":")" + std::string(24, 'n') + R"(","street":")" + std::string(34, 's') + "\"}", tag).status,
            200);
}

TEST(WebWrites, AppendWritesWhatTheFormWritesAndDeleteRemovesTheRecordSeen) {
  Served s(ann() + bob());
  ASSERT_TRUE(s.server->started());
  const HttpResponse made = s.server->request("POST", "/api/records", R"({"name":"Dee Dunn","city_state_zip":"Troy, NY"})", kJson);
  EXPECT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.header("location"), "/api/records/3");
  EXPECT_EQ(s.list(), ann() + bob() + make_record("", "Dee Dunn", "", "Troy, NY"));
  EXPECT_EQ(s.server->request("POST", "/api/records", R"({"name":")" + std::string(25, 'x') + "\"}", kJson).status, 400);

  const std::string tag = s.etag(2);
  // Aims at record 2 whatever version it is given, so the calls below differ only in their
  // `If-Match` line.
  const auto del = [&](const std::string& t) {
    return s.server->request("DELETE", "/api/records/2", "", t.empty() ? "" : "If-Match: " + t + "\r\n");
  };
  EXPECT_EQ(del("").status, 428);
  EXPECT_EQ(del(s.etag(1)).status, 412);
  EXPECT_EQ(s.list(), ann() + bob() + make_record("", "Dee Dunn", "", "Troy, NY"));
  EXPECT_EQ(del(tag).status, 204);
  // The delete closes the gap: the appended record moves from place 3 to place 2.
  EXPECT_EQ(s.list(), ann() + make_record("", "Dee Dunn", "", "Troy, NY"));
  // The same version again is another record's place now.
  EXPECT_EQ(del(tag).status, 412);
  // Nothing but the data file may remain in the directory after the append and the delete.
  EXPECT_EQ(test::names_in(s.dir.path()), std::set<std::string>{"MAILDAT"});

  // The first record of a list that is not there makes it.
  TempDir empty;
  ServeProcess fresh(empty.path());
  ASSERT_TRUE(fresh.started());
  EXPECT_EQ(fresh.request("POST", "/api/records", R"({"company":"Acme Tools"})", kJson).status, 201);
  EXPECT_EQ(test::read_file(empty.file("MAILDAT")), make_record("Acme Tools", ""));
}

TEST(WebWrites, WhileAnotherProgramHoldsTheLockAWriteWaitsThenSaysTheListIsBusy) {
  Served s(ann() + bob());
  ASSERT_TRUE(s.server->started());
  const std::string tag = s.etag(1);
  // Opened after the server started, so the server has no copy of this descriptor and closing it
  // here releases the lock.
  const int held = ::open(s.dir.file("MAILDAT").c_str(), O_RDWR);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse r = s.put(1, R"({"name":"X"})", tag);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("the list is busy"), std::string::npos) << r.body;
  // The lower bound shows that the server kept trying for the lock instead of refusing at once.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_EQ(s.list(), ann() + bob());
  // Reads go on meanwhile; once the lock ends, the write goes through.
  EXPECT_EQ(s.server->request("GET", "/api/records?q=Ann").status, 200);
  ::close(held);
  // The version read before the lock is still good, because the refused edit changed nothing.
  EXPECT_EQ(s.put(1, R"({"name":"X"})", tag).status, 200);
}

TEST(WebWrites, AnEndingSignalLetsTheWriteUnderWayFinishThenEndsWithStatusZero) {
  Served s(ann() + bob());
  ASSERT_TRUE(s.server->started());
  const std::string tag = s.etag(1);
  const int held = ::open(s.dir.file("MAILDAT").c_str(), O_RDWR);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  HttpResponse answer;
  // The request blocks until the lock is released, so it needs a thread of its own; `answer` may
  // be read only after the join.
  std::thread writer([&] { answer = s.put(1, R"({"name":"In Flight"})", tag); });
  // The write is under way, waiting for the lock, when the signal comes:
  // the server has the data file open.
  const auto holds_data_file = [&] {
    const std::string fds = "/proc/" + std::to_string(s.server->pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      std::error_code ec;
      // A descriptor can be closed between the listing and this read. With `ec` that gives an
      // empty path, which doesn't match, instead of an exception.
      if (std::filesystem::read_symlink(entry.path(), ec) == s.dir.file("MAILDAT")) return true;
    }
    return false;
  };
  const auto until = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Asked once more after the loop, so a condition that comes true right at the deadline still
    // counts.
    return done();
  };
  ASSERT_TRUE(until(holds_data_file));
  ::kill(s.server->pid(), SIGTERM);
  // It takes no new connection once the signal is taken; the one under way goes on.
  EXPECT_TRUE(until([&] { return test::run({"ss", "-Hltn", "sport = :" + std::to_string(s.server->port())}).out.empty(); }));
  ::close(held);
  // The lock has to be released before this join, since the writer's request is waiting for it.
  writer.join();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(s.server->wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(s.list(), make_record("Acme Tools", "In Flight", "1 Main St", "Springfield, IL 62701", "555-1234") + bob());
}

}  // namespace
}  // namespace maillist
