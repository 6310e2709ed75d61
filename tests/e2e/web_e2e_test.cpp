// maillist serve through the built binary: the address it prints, the read
// API, and the refusals that keep every other site out, each checked to
// leave MAILDAT's bytes as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>
#include <regex>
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

std::string sample_list() {
  return make_record("Acme Tools", "Ann Lee", "1 Main St", "Springfield, IL 62701", "555-1234") +
         make_record("Bolt Inc", "Bob <svg onload=alert(1)>", "2 Elm St", "Boston, MA 02101") +
         make_record("", "Cy Acme", "3 Oak Rd", "Austin, TX 73301") +
         // a code page 437 byte: 0x82 is e with an acute accent on the screen
         make_record("Caf\x82 Ole", "Dee Dunn");
}

nlohmann::json json_of(const HttpResponse& r) { return nlohmann::json::parse(r.body, nullptr, false); }

std::string header_lines(const std::string& name, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += name + std::to_string(i) + ": x\r\n";
  return lines;
}

TEST(WebServer, PrintsItsAddressWithAFreshTokenAndEndsCleanlyOnTheEndingSignals) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), sample_list());
  for (int sig : {SIGINT, SIGTERM}) {
    ServeProcess a(dir.path()), b(dir.path());
    ASSERT_TRUE(a.started()) << a.err();
    ASSERT_TRUE(b.started()) << b.err();
    EXPECT_TRUE(std::regex_match(a.url(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[A-Za-z0-9_-]{22,})")))
        << a.url();
    EXPECT_NE(a.token(), b.token());
    EXPECT_EQ(a.request("GET", "/api/records").status, 200);
    EXPECT_EQ(a.stop(sig), 0) << a.err();
    EXPECT_EQ(b.stop(sig), 0) << b.err();
  }
  EXPECT_EQ(test::read_file(dir.file("MAILDAT")), sample_list());
}

TEST(WebServer, APortInUseIsAClearMessageAndStatusOne) {
  TempDir dir;
  ServeProcess first(dir.path());
  ASSERT_TRUE(first.started());
  ServeProcess second(dir.path(), {"--port", std::to_string(first.port())});
  EXPECT_FALSE(second.started());
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 1);
  EXPECT_NE(second.err().find("in use"), std::string::npos) << second.err();
}

TEST(WebServer, ListensOnLoopbackAloneAtTheDefaultPortOrTheOneAsked) {
  TempDir dir;
  // The default port may be taken by a server the user runs: then only the
  // message is checked.
  ServeProcess standard(dir.path(), {});
  if (standard.started()) {
    EXPECT_EQ(standard.port(), 8463);
  } else {
    EXPECT_NE(standard.err().find("8463"), std::string::npos) << standard.err();
  }
  standard.stop();
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  // Reached on [::1] where the machine has it, on no other address.
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool has_ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) ::close(probe);
  if (has_ipv6) {
    const HttpResponse r = test::http_raw(
        s.port(), "GET /api/records HTTP/1.1\r\nHost: [::1]:" + std::to_string(s.port()) +
                      "\r\nAuthorization: Bearer " + s.token() + "\r\nConnection: close\r\n\r\n",
        std::chrono::seconds(20), true);
    EXPECT_EQ(r.status, 200);
  }
  const std::string listening = test::run({"ss", "-Hltn", "sport = :" + std::to_string(s.port())}).out;
  std::smatch m;
  for (std::string rest = listening; std::regex_search(rest, m, std::regex(R"(\s(\S+):[0-9]+\s)")); rest = m.suffix())
    EXPECT_TRUE(m[1] == "127.0.0.1" || m[1] == "[::1]") << listening;
}

TEST(WebServer, TheTokenIsTradedForAStrictHttpOnlyCookieThatReadsButNeverWrites) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), sample_list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  const HttpResponse visit = s.request("GET", "/?token=" + s.token(), "", "", false);
  EXPECT_EQ(visit.status / 100, 3);
  EXPECT_EQ(visit.header("location"), "/");
  const std::string cookie = visit.header("set-cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_NE(pair.find(s.token()), std::string::npos);

  EXPECT_EQ(s.request("GET", "/api/records", "", "Cookie: " + pair + "\r\n", false).status, 200);
  EXPECT_EQ(s.request("GET", "/?token=wrong" + s.token(), "", "", false).status, 403);
  for (const char* method : {"PUT", "POST", "DELETE"}) {
    const HttpResponse r = s.request(method, std::string("/api/records") + (method[0] == 'P' && method[1] == 'O' ? "" : "/1"),
                                     R"({"name":"Mallory"})",
                                     "Cookie: " + pair + "\r\nContent-Type: application/json\r\nIf-Match: *\r\n", false);
    EXPECT_TRUE(r.status == 401 || r.status == 403) << method << " " << r.status;
  }
  EXPECT_EQ(test::read_file(dir.file("MAILDAT")), sample_list());
}

TEST(WebServer, RefusesEveryRequestFromElsewhereAndLeavesTheListAsItWas) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), sample_list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  const std::string port = std::to_string(s.port());
  const std::string auth = "Authorization: Bearer " + s.token() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::vector<int> statuses;
  };
  const std::string body = R"({"name":"Mallory"})";
  const std::string put = "PUT /api/records/1 HTTP/1.1\r\nContent-Type: application/json\r\nIf-Match: *\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
  const Case cases[] = {
      {"no token", "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", {401, 403}},
      {"no token, the page", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", {401, 403}},
      {"no token, a write", put + "Host: 127.0.0.1:" + port + "\r\n\r\n" + body, {401, 403}},
      {"a wrong token", "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer x\r\n\r\n",
       {401, 403}},
      {"a foreign Origin, a read",
       "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + "Origin: http://evil.example\r\n\r\n",
       {403}},
      {"a foreign Origin, a write", put + "Host: 127.0.0.1:" + port + "\r\n" + auth + "Origin: http://evil.example\r\n\r\n" + body, {403}},
      {"the same host on another port",
       "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + "Origin: http://127.0.0.1:1\r\n\r\n",
       {403}},
      {"a cross-site fetch",
       "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + "Sec-Fetch-Site: cross-site\r\n\r\n",
       {403}},
      {"a foreign Host (DNS rebinding)", "GET /api/records HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + auth + "\r\n",
       {403, 421}},
      {"a foreign Host, a write", put + "Host: evil.example:" + port + "\r\n" + auth + "\r\n" + body, {403, 421}},
      {"the loopback name on another port", "GET /api/records HTTP/1.1\r\nHost: localhost:1\r\n" + auth + "\r\n",
       {403, 421}},
      {"no Host", "GET /api/records HTTP/1.1\r\n" + auth + "\r\n", {400, 403, 421}},
      {"an oversize body",
       "PUT /api/records/1 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: 67108865\r\n\r\n{",
       {413}},
      {"a header line over 8 KiB",
       "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + "X-Long: " + std::string(8200, 'a') +
           "\r\n\r\n",
       {431}},
      {"101 header lines", "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + header_lines("X-", 99) + "\r\n",
       {431}},
      {"a request line over 8 KiB",
       "GET /api/records?q=" + std::string(8200, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + "\r\n",
       {414, 431}},
      {"a chunked body", "PUT /api/records/1 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth +
                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\n\r\n",
       {411, 413}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = test::http_raw(s.port(), c.request);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end()) << r.status << r.body;
    // No data, no CORS; the headers every answer carries.
    EXPECT_EQ(r.body.find("Ann Lee"), std::string::npos);
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
    EXPECT_NE(r.header("content-security-policy").find("default-src 'self'; frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    // The refusal comes at once, never after a wait for a body that is not sent.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (r.status == 413) {
      EXPECT_EQ(r.header("connection"), "close");
    }
    EXPECT_EQ(test::read_file(dir.file("MAILDAT")), sample_list());
  }
  // 100 header lines are still taken.
  EXPECT_EQ(test::http_raw(s.port(), "GET /api/records HTTP/1.1\r\nHost: localhost:" + port + "\r\n" + auth +
                                         header_lines("X-", 98) + "\r\n")
                .status,
            200);
  EXPECT_EQ(s.stop(), 0);
}

TEST(WebServer, TheRecordsAreTheExportsAndEachHasAVersionThatFollowsItsBytes) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), sample_list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());

  const nlohmann::json all = json_of(s.request("GET", "/api/records"));
  ASSERT_EQ(all["total"], 4);
  ASSERT_EQ(all["records"].size(), 4u);
  EXPECT_EQ(all["records"][0], nlohmann::json({{"index", 1},
                                               {"company", "Acme Tools"},
                                               {"name", "Ann Lee"},
                                               {"street", "1 Main St"},
                                               {"city_state_zip", "Springfield, IL 62701"},
                                               {"phone", "555-1234"}}));
  EXPECT_EQ(all["records"][3]["company"], "Caf\u00e9 Ole");

  struct Search {
    std::string query;
    int total;
    std::vector<int> indexes;
  };
  const Search searches[] = {
      {"q=Acme", 2, {1, 3}},          // Company or Name, in file order
      {"q=acme", 0, {}},              // case counts
      {"q=Acme&offset=1", 2, {3}},    // the total counts every page
      {"q=Acme&limit=1", 2, {1}},
      {"q=e&offset=1&limit=2", 4, {2, 3}},
      {"offset=3", 4, {4}},
      {"q=Caf%C3%A9", 1, {4}},        // UTF-8 in, code page 437 matched
      {"q=Ann%20LeeBolt", 0, {}},
  };
  for (const Search& q : searches) {
    SCOPED_TRACE(q.query);
    const nlohmann::json page = json_of(s.request("GET", "/api/records?" + q.query));
    EXPECT_EQ(page["total"], q.total);
    std::vector<int> got;
    for (const auto& r : page["records"]) got.push_back(r["index"]);
    EXPECT_EQ(got, q.indexes);
  }
  EXPECT_EQ(s.request("GET", "/api/records?q=%E2%82%AC").status, 400);  // the euro sign is not in code page 437
  EXPECT_EQ(s.request("GET", "/api/records?limit=x").status, 400);

  const HttpResponse one = s.request("GET", "/api/records/2");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(json_of(one)["name"], "Bob <svg onload=alert(1)>");
  const std::string tag = one.header("etag");
  EXPECT_EQ(tag.front(), '"');
  EXPECT_NE(tag.substr(0, 2), "W/");
  EXPECT_EQ(s.request("GET", "/api/records/2").header("etag"), tag);
  EXPECT_NE(s.request("GET", "/api/records/1").header("etag"), tag);
  for (const char* missing : {"/api/records/0", "/api/records/5", "/api/records/x", "/api/nothing"})
    EXPECT_EQ(s.request("GET", missing).status, 404) << missing;

  // Another program changes one byte of the record: its version changes.
  std::string changed = sample_list();
  changed[128 + 30] = 'X';
  test::write_file(dir.file("MAILDAT"), changed);
  EXPECT_NE(s.request("GET", "/api/records/2").header("etag"), tag);
}

TEST(WebServer, OpenHandsTheAddressToXdgOpen) {
  TempDir dir;
  // A stand-in xdg-open that writes down what it was asked to open.
  const std::string bin = dir.file("bin");
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  test::write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  ServeProcess s(dir.path(), {"--port", "0", "--open"});
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(s.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::read_file(bin + "/opened") != s.url() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(test::read_file(bin + "/opened"), s.url());
  EXPECT_EQ(s.stop(), 0);
  // Without one, the page is still served and the report says why it was not opened.
  ::setenv("PATH", dir.path().c_str(), 1);
  ServeProcess alone(dir.path(), {"--port", "0", "--open"});
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(alone.started());
  EXPECT_EQ(alone.request("GET", "/api/records").status, 200);
  EXPECT_EQ(alone.stop(), 0);
  EXPECT_NE(alone.err().find("xdg-open"), std::string::npos) << alone.err();
}

TEST(WebServer, DataNamesAnotherFileAndTheMissingListIsEmpty) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), make_record("Not", "This One"));
  test::write_file(dir.file("other.dat"), sample_list());
  ServeProcess s(dir.path(), {"--port", "0", "--data", "other.dat"});
  ASSERT_TRUE(s.started());
  EXPECT_EQ(json_of(s.request("GET", "/api/records"))["total"], 4);
  ServeProcess none(dir.path(), {"--port", "0", "--data", "none.dat"});
  ASSERT_TRUE(none.started());
  EXPECT_EQ(json_of(none.request("GET", "/api/records"))["total"], 0);
  EXPECT_FALSE(test::file_exists(dir.file("none.dat")));
}

}  // namespace
}  // namespace maillist
