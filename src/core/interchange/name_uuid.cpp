// SHA-1 as FIPS 180-4 gives it, and the version 5 UUID of RFC 9562 over it.
#include "core/interchange/name_uuid.h"

#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace maillist {
namespace {

// The namespace of the records' UUIDs: a UUID of this program's own.
constexpr std::array<std::uint8_t, 16> kRecordNamespace = {0x3c, 0x1e, 0x5a, 0x27, 0x94, 0x0b, 0x4d, 0x61,
                                                           0xa8, 0x52, 0x7f, 0x0e, 0xc1, 0x39, 0x64, 0xd2};

// n must be from 1 to 31, for a shift by 32 is undefined; the callers use 1, 5 and 30.
std::uint32_t rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one block of 64 bytes into h, which carries the state from block to block, so blocks must
// come in order.
void sha1_block(std::uint32_t h[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  // The words are put together byte by byte, high byte first, so the result does not depend on the
  // processor's byte order.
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
    // The order matters: each variable takes its neighbour's old value before that one is
    // overwritten, and t was worked out from all five beforehand.
    e = d, d = c, c = rotate(b, 30), b = a, a = t;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

#if defined(__x86_64__)
// The blocks through the SHA extensions: four rounds an instruction, the
// message schedule by sha1msg1 and sha1msg2 (Intel's "New Instructions
// Supporting the Secure Hash Algorithm on Intel Architecture Processors").
__attribute__((target("sha,sse4.1"))) void sha1_blocks_extended(std::uint32_t h[5], const std::uint8_t* p,
                                                                std::size_t blocks) {
  // Reverses all 16 bytes, which both makes the words big-endian and puts the first of them in the
  // highest lane, where the SHA instructions expect it.
  const __m128i kBigEndian = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
  // 0x1B reverses the four lanes, so that h[0] comes to lie in the highest one. The same shuffle
  // before the final store puts them back.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abcd_before = abcd, e_before = e0;
    // Twenty vectors of four words are the 80 words of the portable version's schedule.
    __m128i m[20];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), kBigEndian);
    for (int i = 4; i < 20; ++i)
      m[i] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m[i - 4], m[i - 3]), m[i - 2]), m[i - 1]);
    // Only the first group adds e as it stands. Later ones get theirs from the state four rounds
    // earlier, through sha1nexte.
    __m128i e = _mm_add_epi32(e0, m[0]);
    __m128i previous = abcd;
// A macro and not a loop, since the instruction takes f as a constant built into it. The index is
// held at 19 so that the last use, which skips the line, still names an element of m.
#define MAILLIST_SHA1_ROUNDS(i, f)                       \
  previous = abcd;                                       \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f);                \
  if ((i) < 19) e = _mm_sha1nexte_epu32(previous, m[(i) + 1 < 20 ? (i) + 1 : 19]);
    // Five groups of four rounds for each f make the 20 rounds that share a function and constant.
    // Afterwards previous holds the state before the last group, from which the final e is
    // derived.
    MAILLIST_SHA1_ROUNDS(0, 0) MAILLIST_SHA1_ROUNDS(1, 0) MAILLIST_SHA1_ROUNDS(2, 0) MAILLIST_SHA1_ROUNDS(3, 0)
    MAILLIST_SHA1_ROUNDS(4, 0) MAILLIST_SHA1_ROUNDS(5, 1) MAILLIST_SHA1_ROUNDS(6, 1) MAILLIST_SHA1_ROUNDS(7, 1)
    MAILLIST_SHA1_ROUNDS(8, 1) MAILLIST_SHA1_ROUNDS(9, 1) MAILLIST_SHA1_ROUNDS(10, 2) MAILLIST_SHA1_ROUNDS(11, 2)
    MAILLIST_SHA1_ROUNDS(12, 2) MAILLIST_SHA1_ROUNDS(13, 2) MAILLIST_SHA1_ROUNDS(14, 2) MAILLIST_SHA1_ROUNDS(15, 3)
    MAILLIST_SHA1_ROUNDS(16, 3) MAILLIST_SHA1_ROUNDS(17, 3) MAILLIST_SHA1_ROUNDS(18, 3) MAILLIST_SHA1_ROUNDS(19, 3)
#undef MAILLIST_SHA1_ROUNDS
    e0 = _mm_sha1nexte_epu32(previous, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

void sha1_blocks(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks, Sha1Engine engine) {
#if defined(__x86_64__)
  // The caller must choose this engine only where the processor has the instructions, as nothing
  // is checked here. On other platforms each engine means the portable code.
  if (engine == Sha1Engine::sha_extensions) return sha1_blocks_extended(h, p, blocks);
#endif
  (void)engine;
  for (; blocks > 0; --blocks, p += 64) sha1_block(h, p);
}

}  // namespace

Sha1Engine best_sha1_engine() {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  // Leaf 7: EBX bit 29 is SHA; leaf 1: ECX bits 9 and 19 are SSSE3 and SSE4.1.
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 29 & 1) != 0 && __get_cpuid(1, &a, &b, &c, &d) &&
      (c >> 9 & 1) != 0 && (c >> 19 & 1) != 0)
    return Sha1Engine::sha_extensions;
#endif
  return Sha1Engine::portable;
}

// Hashes the whole blocks straight from the input, then one or two more built in tail from what is
// left.
std::array<std::uint8_t, 20> sha1(std::string_view bytes, Sha1Engine engine) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t whole = bytes.size() / 64;
  sha1_blocks(h, p, whole, engine);
  p += 64 * whole;
  const std::size_t n = bytes.size() % 64;
  // The last bytes, a 1 bit, zeros and the length in bits.
  std::uint8_t tail[128] = {};
  // An empty view may have a null pointer, which memcpy must not be given even for no bytes.
  if (n > 0) std::memcpy(tail, p, n);
  tail[n] = 0x80;
  // The 0x80 byte and the length need nine bytes: 55 left over still fit one block (64), while 56
  // need a second (65).
  const std::size_t blocks = n + 9 <= 64 ? 1 : 2;
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  // The length goes in the last eight bytes of the last block, high byte first.
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  sha1_blocks(h, tail, blocks, engine);
  std::array<std::uint8_t, 20> digest;
  // Takes each word's high byte first: byte 5 is h[1] >> 16.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

// Writes exactly 36 characters and no NUL, so out must have room for them and the caller must know
// the length.
void put_record_uuid(char* out, std::string_view name, Sha1Engine engine) {
  // The namespace and the name side by side; a record's name (its bytes
  // and a count) fits the buffer on the stack.
  char stack[256];
  std::string heap;
  char* input = stack;
  // Names of up to 240 bytes fit beside the 16 of the namespace; only longer ones cost an
  // allocation.
  if (kRecordNamespace.size() + name.size() > sizeof stack) {
    heap.resize(kRecordNamespace.size() + name.size());
    input = heap.data();
  }
  std::memcpy(input, kRecordNamespace.data(), kRecordNamespace.size());
  if (!name.empty()) std::memcpy(input + kRecordNamespace.size(), name.data(), name.size());
  auto d = sha1({input, kRecordNamespace.size() + name.size()}, engine);
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);  // version 5
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);  // the RFC's variant
  constexpr char kHex[] = "0123456789abcdef";
  // Only the first 16 of the digest's 20 bytes are used. The dashes before bytes 4, 6, 8 and 10
  // give groups of 8, 4, 4, 4 and 12 digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[d[i] >> 4];
    *out++ = kHex[d[i] & 15];
  }
}

std::string record_uuid(std::string_view name) {
  // Sized beforehand, because put_record_uuid writes into the characters and cannot make the
  // string grow.
  std::string out(kUuidLength, '\0');
  put_record_uuid(out.data(), name, best_sha1_engine());
  return out;
}

}  // namespace maillist
