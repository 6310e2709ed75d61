// A dozen clients searching and a few editing at once, for a few seconds,
// on loopback alone and bounded in count and time: no answer is a 5xx, and
// every edit the server acknowledged is in the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/web_server.h"

namespace maillist {
namespace {

using Clock = std::chrono::steady_clock;
using test::ServeProcess;

constexpr int kRecords = 3000;
constexpr int kSearchers = 12;
constexpr int kEditors = 3;
constexpr int kEditsEach = 40;  // records of its own per editor
constexpr auto kRunFor = std::chrono::seconds(4);
constexpr int kMostRequests = 3000;  // per client

TEST(WebLoad, SearchersAndEditorsAtOnceGetNoServerErrorAndLoseNoEdit) {
  test::TempDir dir;
  std::string list;
  for (int i = 0; i < kRecords; ++i)
    list += test::make_record("Company " + std::to_string(i % 97), "Person " + std::to_string(i), "1 Main St",
                              "Springfield, IL 62701");
  test::write_file(dir.file("MAILDAT"), list);
  ServeProcess s(dir.path());
  ASSERT_TRUE(s.started());

  std::atomic<int> server_errors{0}, no_answer{0}, searches{0}, edits{0}, stale{0};
  std::mutex acknowledged_mutex;
  std::map<int, std::string> acknowledged;  // record number: the name last written there
  const Clock::time_point end = Clock::now() + kRunFor;
  auto count = [&](const test::HttpResponse& r) {
    if (r.status == 0) ++no_answer;
    if (r.status >= 500) ++server_errors;
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < kSearchers; ++c)
    clients.emplace_back([&, c] {
      for (int n = 0; n < kMostRequests && Clock::now() < end; ++n) {
        const std::string key = n % 3 == 0 ? "MISS" : "Company " + std::to_string((c * 7 + n) % 97);
        const test::HttpResponse r = s.request("GET", "/api/records?limit=20&q=" + test::url_encoded(key));
        count(r);
        ++searches;
      }
    });
  for (int e = 0; e < kEditors; ++e)
    clients.emplace_back([&, e] {
      for (int n = 0; n < kMostRequests && Clock::now() < end; ++n) {
        const int number = 1 + e * kEditsEach + n % kEditsEach;
        const std::string path = "/api/records/" + std::to_string(number);
        const test::HttpResponse got = s.request("GET", path);
        count(got);
        const std::string name = "Edit " + std::to_string(e) + "-" + std::to_string(n);
        // Now and then a version that is stale: refused, never written.
        const bool late = n % 10 == 9;
        const std::string tag = late ? "\"" + std::string(256, '0') + "\"" : got.header("etag");
        const test::HttpResponse put = s.request("PUT", path, "{\"name\":\"" + name + "\"}",
                                                 "Content-Type: application/json\r\nIf-Match: " + tag + "\r\n");
        count(put);
        if (put.status == 412) ++stale;
        if (put.status == 200) {
          ++edits;
          std::lock_guard<std::mutex> hold(acknowledged_mutex);
          acknowledged[number] = name;
        }
      }
    });
  for (std::thread& t : clients) t.join();

  EXPECT_EQ(server_errors.load(), 0);
  EXPECT_EQ(no_answer.load(), 0);
  EXPECT_GT(searches.load(), kSearchers);
  EXPECT_GT(edits.load(), kEditors);
  EXPECT_GT(stale.load(), 0);
  const std::string after = test::read_file(dir.file("MAILDAT"));
  ASSERT_EQ(after.size(), list.size());
  for (const auto& [number, name] : acknowledged) {
    const std::string record = after.substr(static_cast<std::size_t>(number - 1) * 128, 128);
    EXPECT_EQ(record.substr(25, 25), (name + std::string(25, ' ')).substr(0, 25)) << "record " << number;
    EXPECT_EQ(record.substr(0, 25), list.substr(static_cast<std::size_t>(number - 1) * 128, 25));
  }
  // The records no editor touched are as they were.
  EXPECT_EQ(after.substr(kEditors * kEditsEach * 128), list.substr(kEditors * kEditsEach * 128));
  EXPECT_EQ(s.stop(), 0);
}

}  // namespace
}  // namespace maillist
