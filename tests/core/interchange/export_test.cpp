// The exporter's blocks: a long list's cards and entries written on a few
// threads are the bytes that one record at a time gives, and the UIDs of
// equal records are numbered in file order.
#include "core/interchange/export.h"

#include <gtest/gtest.h>

#include <string>

#include "core/interchange/name_uuid.h"
#include "support/files.h"

namespace maillist {
namespace {

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Enough records that reserve() shares the blocks out, names and records
// repeating, a blank one now and then, some lines that cannot be parsed.
std::string long_list(std::size_t count) {
  std::string list;
  for (std::size_t k = 0; k < count; ++k) {
    if (k % 997 == 5) {
      list += std::string(kRecordSize, k % 2 ? ' ' : '\xFF');
      continue;
    }
    const std::string n = std::to_string(k % 5000);
    list += test::make_record(k % 3 ? "" : "Acme " + n, k % 7 ? "Ann Lee " + n : "ANN LEE " + n, n + " Elm St",
                              k % 11 ? "Salem, OR 97301" : "Somewhere far", "555");
  }
  return list;
}

TEST(Exporter, ABlockOnThreadsIsWhatOneRecordAtATimeGives) {
  constexpr std::size_t kCount = 70000;  // 8.5 MiB: past the size that gets threads
  const std::string list = long_list(kCount);
  for (ExportFormat format : {ExportFormat::vcard, ExportFormat::ldif}) {
    Exporter one({.format = format}), blocks({.format = format});
    blocks.reserve(kCount);
    std::string a, b;
    for (std::size_t k = 0; k < kCount; ++k) a.append(one.add(bytes(list) + k * kRecordSize, k + 1));
    for (std::size_t k = 0; k < kCount; k += 16384) {
      const std::size_t n = std::min<std::size_t>(16384, kCount - k);
      b.append(blocks.add_block(bytes(list) + k * kRecordSize, n, k + 1));
    }
    EXPECT_TRUE(a == b) << "format " << static_cast<int>(format);
    EXPECT_EQ(one.blank(), blocks.blank());
    EXPECT_EQ(one.unparsed(), blocks.unparsed());
    EXPECT_EQ(blocks.blank(), 71u);
    EXPECT_GT(blocks.unparsed(), 0u);
  }
}

TEST(Exporter, EqualRecordsAreNumberedInTheirUids) {
  const std::string record = test::make_record("Acme", "Ann Lee", "1 Elm St", "Salem, OR 97301", "5550100");
  const std::string other = test::make_record("", "Bo Hart");
  const std::string list = record + other + record + record;
  Exporter exporter({.format = ExportFormat::vcard});
  const std::string cards(exporter.add_block(bytes(list), 4, 1));
  std::size_t at = 0;
  for (const std::string& name : {record + "0", other + "0", record + "1", record + "2"}) {
    at = cards.find("UID:urn:uuid:", at);
    ASSERT_NE(at, std::string::npos);
    at += 13;
    EXPECT_EQ(cards.substr(at, kUuidLength), record_uuid(name));
  }
}

}  // namespace
}  // namespace maillist
