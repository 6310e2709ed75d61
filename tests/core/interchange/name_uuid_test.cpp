// SHA-1 by either engine against the FIPS 180 examples and each other, and
// the records' UUIDs, which stored cards depend on, pinned.
#include "core/interchange/name_uuid.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace maillist {
namespace {

std::string hex(const std::array<std::uint8_t, 20>& d) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto b : d) s += {kHex[b >> 4], kHex[b & 15]};
  return s;
}

TEST(Sha1, BothEnginesGiveTheStandardsDigests) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (Sha1Engine engine : {Sha1Engine::portable, best_sha1_engine()})
    for (const Case& c : cases) EXPECT_EQ(hex(sha1(c.text, engine)), c.digest) << c.text.size();
  // Every length about the block's edges, where the padding moves.
  std::string text;
  for (int n = 0; n < 200; ++n, text += static_cast<char>(n * 37))
    EXPECT_EQ(hex(sha1(text, best_sha1_engine())), hex(sha1(text, Sha1Engine::portable))) << n;
}

TEST(RecordUuid, StaysTheSameForTheSameName) {
  const std::string record = test::make_record("Acme", "Ann Lee", "1 Elm St", "Salem, OR 97301", "5550100");
  EXPECT_EQ(record_uuid(record + "0"), "4c8b0614-6de0-5e6d-8301-06875ae0a500");
  char out[kUuidLength];
  put_record_uuid(out, record + "1", Sha1Engine::portable);
  EXPECT_EQ(std::string(out, kUuidLength), record_uuid(record + "1"));
}

}  // namespace
}  // namespace maillist
