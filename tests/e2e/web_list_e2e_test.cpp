// The whole-list routes through the built server, each beside the
// subcommand or menu choice it must match byte for byte: the export, the
// duplicates, the sort; and hostile bodies refused in bounded time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/e2e.h"
#include "support/files.h"
#include "support/private_cups.h"
#include "support/subprocess.h"
#include "support/web_server.h"

namespace maillist {
namespace {

using test::make_record;
using test::ServeProcess;
using test::TempDir;

std::string list() {
  return make_record("Acme Tools", "Ann Zeta", "1 Main St", "Springfield, IL 62701", "555-1234") +
         make_record("Bolt Inc", "Bob Alpha", "2 Elm Street", "Boston, MA 02101") +
         make_record("", "ann zeta", "1 Main Street", "Springfield, IL 62701") +
         make_record("Caf\x82", "Cy =SUM(A1)", "3 Oak Rd", "Toronto, ON M5V 2T6, Canada", "555-99");
}

TEST(WebList, TheExportIsTheBytesOfTheExportSubcommand) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  for (const char* format : {"csv", "tsv", "vcard", "ldif"}) {
    SCOPED_TRACE(format);
    const test::RunResult cli = test::run({test::kBinary, "export", "--format", format}, "", dir.path());
    ASSERT_EQ(cli.status, 0) << cli.err;
    const test::HttpResponse r = s.request("GET", std::string("/api/export?format=") + format);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, cli.out);
    EXPECT_NE(r.header("content-disposition").find("attachment"), std::string::npos);
  }
  EXPECT_EQ(s.request("GET", "/api/export?format=xml").status, 400);
}

TEST(WebList, TheDuplicatesAreTheGroupsOfTheDuplicatesSubcommand) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  const test::RunResult cli = test::run({test::kBinary, "duplicates"}, "", dir.path());
  ASSERT_EQ(cli.status, 0) << cli.err;
  const nlohmann::json answer = nlohmann::json::parse(s.request("GET", "/api/duplicates").body);
  std::string lines;
  for (const auto& group : answer["groups"]) {
    std::string line;
    for (const auto& r : group) line += (line.empty() ? "" : " ") + std::to_string(r["index"].get<int>());
    lines += line + ": " + group[0]["name"].get<std::string>() + "\n";
  }
  EXPECT_EQ(lines, cli.out);
  EXPECT_FALSE(answer["groups"].empty());
}

TEST(WebList, TheSortOrdersAsMenuFiveAndOnlyWithTheTokenInTheHeader) {
  for (const char* by : {"name", "zip"}) {
    SCOPED_TRACE(by);
    TempDir menu, web;
    test::write_file(menu.file("MAILDAT"), list());
    test::write_file(web.file("MAILDAT"), list());
    const test::RunResult sorted = test::run({test::kBinary}, std::string("5\n") + (by[0] == 'z' ? "Z" : "N") + "\n6\n", menu.path());
    ASSERT_EQ(sorted.status, 0);
    ASSERT_NE(test::read_file(menu.file("MAILDAT")), list());
    ServeProcess s(web.path());
    ASSERT_TRUE(s.started());
    const int refused = s.request("POST", std::string("/api/sort?by=") + by, "", "", false).status;
    EXPECT_TRUE(refused == 401 || refused == 403) << refused;
    EXPECT_EQ(test::read_file(web.file("MAILDAT")), list());
    EXPECT_EQ(s.request("POST", std::string("/api/sort?by=") + by).status, 200);
    EXPECT_EQ(test::read_file(web.file("MAILDAT")), test::read_file(menu.file("MAILDAT")));
    EXPECT_EQ(test::names_in(web.path()), std::set<std::string>{"MAILDAT"});
    EXPECT_EQ(s.request("POST", "/api/sort?by=phone").status, 400);
  }
}

TEST(WebList, TheLabelsAreWhatTheLabelsSubcommandWrites) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  // The PDF read back by poppler, beside the subcommand's.
  const auto text_of = [&](const std::string& pdf, const char* name) {
    test::write_file(dir.file(name), pdf);
    return test::run({"pdftotext", "-layout", dir.file(name), "-"}).out;
  };
  for (const std::string query : {"", "template=Avery%205160", "envelope=10&return_address=Me", "match=Bolt&copies=2"}) {
    SCOPED_TRACE(query);
    std::vector<std::string> args = {test::kBinary, "labels", "-o", "-"};
    if (query == "template=Avery%205160") args.insert(args.end(), {"--template", "Avery 5160"});
    if (query.starts_with("envelope")) args.insert(args.end(), {"--envelope", "10", "--return-address", "Me"});
    if (query.starts_with("match")) args.insert(args.end(), {"--match", "Bolt", "--copies", "2"});
    const test::RunResult cli = test::run(args, "", dir.path());
    ASSERT_EQ(cli.status, 0) << cli.err;
    const test::HttpResponse pdf = s.request("GET", "/api/labels.pdf?" + query);
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.header("content-type"), "application/pdf");
    const std::string served = text_of(pdf.body, "served.pdf");
    EXPECT_EQ(served, text_of(cli.out, "cli.pdf"));
    EXPECT_NE(served.find("Bob Alpha"), std::string::npos);
    const test::HttpResponse png = s.request("GET", "/api/labels.png?page=1&" + query);
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  EXPECT_EQ(s.request("GET", "/api/labels.png?page=9").status, 404);
  const test::HttpResponse unknown = s.request("GET", "/api/labels.png?template=no-such-product");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("no such template"), std::string::npos) << unknown.body;
  EXPECT_EQ(s.request("GET", "/api/labels.pdf?template=..%2Fetc%2Fpasswd").status, 400);
  const nlohmann::json products = nlohmann::json::parse(s.request("GET", "/api/templates?q=5160").body);
  bool found = false;
  for (const auto& p : products["templates"]) found = found || p["template"] == "Avery 5160";
  EXPECT_TRUE(found) << products.dump();
  EXPECT_EQ(test::read_file(dir.file("MAILDAT")), list());
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"MAILDAT", "served.pdf", "cli.pdf"}));
}

TEST(WebList, ThePrintersAreThoseOfListPrintersAndOnlyWithTheToken) {
  TempDir dir;
  TempDir spool;
  test::PrivateCups cups(spool.path());
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("beta")) << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("alpha")) << cups.failure();
  ASSERT_EQ(test::run({"env", "CUPS_SERVER=" + cups.socket(), "lpadmin", "-d", "beta"}).status, 0);
  ServeProcess s(dir.path(), {"--port", "0"}, {"CUPS_SERVER=" + cups.socket()});
  ASSERT_TRUE(s.started());

  const test::HttpResponse r = s.request("GET", "/api/printers");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type").rfind("application/json", 0), 0u);
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(R"({"printers": [{"name": "alpha", "default": false},
                                                                               {"name": "beta", "default": true}]})"));

  const std::string port = std::to_string(s.port());
  const std::string auth = "Authorization: Bearer " + s.token() + "\r\n";
  const struct {
    const char* what;
    std::string request;
  } refused[] = {
      {"no token", "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"a wrong token", "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                            "\r\nAuthorization: Bearer x" + s.token() + "\r\n\r\n"},
      {"a foreign Host", "GET /api/printers HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + auth + "\r\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const test::HttpResponse no = test::http_raw(s.port(), c.request);
    EXPECT_TRUE(no.status == 401 || no.status == 403 || no.status == 421) << no.status;
    EXPECT_EQ(no.body.find("alpha"), std::string::npos) << no.body;
  }
  EXPECT_EQ(test::names_in(dir.path()), std::set<std::string>{});
}

TEST(WebList, ThePrintersWithNoSchedulerAreA503ThatSaysSo) {
  TempDir dir;
  ServeProcess s(dir.path(), {"--port", "0"}, {"CUPS_SERVER=" + dir.file("no-cupsd")});
  ASSERT_TRUE(s.started());
  const test::HttpResponse r = s.request("GET", "/api/printers");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(nlohmann::json::parse(r.body)["error"].get<std::string>().find("no CUPS scheduler answers"),
            std::string::npos)
      << r.body;
}

TEST(WebList, AnImportLeavesTheListAsTheImportSubcommandDoes) {
  const std::string csv = "Name,Company,Phone,Street\nZed Zoo,Zoo Inc,555,9 Elm\nAnn Zeta,Acme Tools,555-1234,1 Main St\n"
                          "\"<b>Bold</b>\",Q,1,\n";
  const std::string bad = "Name,Phone\n" + std::string(30, 'n') + ",1\nOk Name,2\n";
  const std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Vee Card\r\nORG:Cards Ltd\r\nEND:VCARD\r\n";
  struct Case {
    const char* what;
    std::string body, query;
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {"a CSV file", csv, "", {}, 200},
      {"a vCard", vcard, "", {}, 200},
      {"a row too long: nothing", bad, "", {}, 400},
      {"a row too long, skip_bad", bad, "skip_bad=1", {"--skip-bad"}, 200},
      {"latin1", "Name\nJos\xe9\n", "encoding=latin1", {"--encoding", "latin1"}, 200},
      {"a column mapped", "Who,Firm\nMo Map,Map Co\n", "map=Name%3DWho&map=Company%3DFirm",
       {"--map", "Name=Who", "--map", "Company=Firm"}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir cli_dir, web_dir;
    test::write_file(cli_dir.file("MAILDAT"), list());
    test::write_file(web_dir.file("MAILDAT"), list());
    std::vector<std::string> args = {test::kBinary, "import", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    (void)test::run(args, c.body, cli_dir.path());
    ServeProcess s(web_dir.path());
    ASSERT_TRUE(s.started());
    // The dry run writes nothing and tells what would be stored.
    const test::HttpResponse dry = s.request("POST", "/api/import?dry_run=1&" + c.query, c.body);
    EXPECT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(test::read_file(web_dir.file("MAILDAT")), list());
    const nlohmann::json preview = nlohmann::json::parse(dry.body);
    EXPECT_FALSE(preview["report"].empty());
    EXPECT_EQ(preview["records"].size() * 128 + list().size(),
              c.status == 200 ? test::read_file(cli_dir.file("MAILDAT")).size() : list().size() + 128);
    const test::HttpResponse r = s.request("POST", "/api/import?" + c.query, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(test::read_file(web_dir.file("MAILDAT")), test::read_file(cli_dir.file("MAILDAT")));
    EXPECT_EQ(test::names_in(web_dir.path()), std::set<std::string>{"MAILDAT"});
  }
}

TEST(WebList, HostileBodiesEndInAClearErrorAtOnce) {
  TempDir dir;
  test::write_file(dir.file("MAILDAT"), list());
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());
  const std::string tag = s.request("GET", "/api/records/1").header("etag");
  const std::string json = "Content-Type: application/json\r\nIf-Match: " + tag + "\r\n";
  const std::string nested(60000, '[');
  const std::string strings = "{\"name\":\"" + std::string(60000, 'a') + "\"}";
  const std::string huge = "{\"name\":\"" + std::string(5 << 20, 'a') + "\"}";
  for (const std::string* body : {&nested, &strings, &huge}) {
    const auto start = std::chrono::steady_clock::now();
    const test::HttpResponse r = s.request("PUT", "/api/records/1", *body, json);
    EXPECT_TRUE(r.status == 400 || r.status == 413) << r.status;
    EXPECT_NE(r.body.find("error"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(test::read_file(dir.file("MAILDAT")), list());
  EXPECT_EQ(s.request("GET", "/api/records/1").status, 200);
}

}  // namespace
}  // namespace maillist
