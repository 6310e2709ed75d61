// SHA-1 as FIPS 180-4 gives it, and the version 5 UUID of RFC 9562 over it.
#include "core/interchange/name_uuid.h"

#include <cstring>
#include <string>

namespace maillist {
namespace {

// The namespace of the records' UUIDs: a UUID of this program's own.
constexpr std::array<std::uint8_t, 16> kRecordNamespace = {0x3c, 0x1e, 0x5a, 0x27, 0x94, 0x0b, 0x4d, 0x61,
                                                           0xa8, 0x52, 0x7f, 0x0e, 0xc1, 0x39, 0x64, 0xd2};

// `n` must be from 1 to 31: at 0 the right shift would be by the full 32 bits, which is undefined.
std::uint32_t rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one block of 64 bytes into `h`, which carries the state from block to block, so the blocks
// must come in order. The words are put together byte by byte, most significant first, whatever
// the byte order of the machine.
void sha1_block(std::uint32_t h[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
    else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
    else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    else f = b ^ c ^ d, k = 0xCA62C1D6;
    std::uint32_t t = rotate(a, 5) + f + e + k + w[i];
    e = d, d = c, c = rotate(b, 30), b = a, a = t;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  // Whole blocks are hashed where they stand, which leaves 0 to 63 bytes for the tail.
  for (; n >= 64; p += 64, n -= 64) sha1_block(h, p);
  // The last bytes, a 1 bit, zeros and the length in bits.
  std::uint8_t tail[128] = {};
  std::memcpy(tail, p, n);
  tail[n] = 0x80;
  // The 0x80 byte and the eight length bytes need nine places: 55 bytes left still fit one block,
  // 56 take a second.
  const std::size_t blocks = n + 9 <= 64 ? 1 : 2;
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  // Writes the length backwards from the end of the last block, so that its most significant byte
  // comes first. It counts the whole input, not just the tail.
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < blocks; ++b) sha1_block(h, tail + 64 * b);
  std::array<std::uint8_t, 20> digest;
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string record_uuid(std::string_view name) {
  // The namespace comes before the name in the hash, so changing a byte of it would give every
  // record a new UUID.
  std::string input(reinterpret_cast<const char*>(kRecordNamespace.data()), kRecordNamespace.size());
  input.append(name);
  auto d = sha1(input);
  // The version replaces the upper four bits (0xA7 becomes 0x57) and the variant the upper two of
  // its byte (0xFF becomes 0xBF). This must come before the digits are written. The last four
  // bytes of the digest are not used.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);  // version 5
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);  // the RFC's variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

}  // namespace maillist
