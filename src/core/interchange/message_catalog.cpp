// The .mo format: a header of 32-bit words (magic, revision, the number of
// strings, the offsets of the original and translation tables), then two
// tables of (length, offset) pairs pointing at the strings.
#include "core/interchange/message_catalog.h"

#include <cstdint>

namespace maillist {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::size_t kHeaderWords = 5;

class Words {
 public:
  Words(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

  // The word at `at`, or nothing when it runs past the bytes.
  std::optional<std::uint32_t> at(std::uint64_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    if (swapped_) return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }

  // The string of the table entry at `at` (length, then offset), cut at
  // its first NUL.
  std::optional<std::string_view> string(std::uint64_t at) const {
    const auto length = this->at(at), offset = this->at(at + 4);
    if (!length || !offset || *offset > bytes_.size() || bytes_.size() - *offset < *length) return std::nullopt;
    std::string_view s = bytes_.substr(*offset, *length);
    return s.substr(0, s.find('\0'));
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

}  // namespace

std::optional<std::vector<CatalogEntry>> read_message_catalog(std::string_view bytes) {
  if (bytes.size() < 4 * kHeaderWords) return std::nullopt;
  const Words little(bytes, false);
  const bool swapped = little.at(0) != kMagic;
  const Words words(bytes, swapped);
  if (words.at(0) != kMagic) return std::nullopt;
  const std::uint32_t count = *words.at(8), originals = *words.at(12), translations = *words.at(16);
  // Each entry takes 8 bytes in each table: a count past that is a lie.
  if (count > bytes.size() / 16) return std::nullopt;
  std::vector<CatalogEntry> entries;
  entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto original = words.string(originals + 8 * i), translation = words.string(translations + 8 * i);
    if (!original || !translation) return std::nullopt;
    entries.push_back({*original, *translation});
  }
  return entries;
}

}  // namespace maillist
