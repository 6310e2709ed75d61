// make_maildat: writes a data file of realistic records, for trying the
// program on a large list and for the benchmarks.  The same count and seed
// always give the same file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "generator.h"
#include "core/store/io.h"

namespace {

constexpr const char* kUsage =
    "Usage: make_maildat [--seed N] [--force] COUNT [FILE]\n"
    "Writes COUNT address records of 128 bytes to FILE (MAILDAT in the current\n"
    "directory when none is given).  The same COUNT and seed (default 1) always\n"
    "give the same file.  An existing FILE is left alone unless --force is given.\n";

// Reads a whole decimal number from 0 to `max`; `out` is changed only on success. The empty text
// is refused first because strtoull would give 0 for it with nothing left over.
bool parse_number(const char* text, long long max, long long& out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  // The sign is checked separately because strtoull accepts "-1" and wraps it to a huge unsigned
  // value. The test on `end` refuses trailing text, as in "12x".
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > static_cast<unsigned long long>(max)) return false;
  out = static_cast<long long>(value);
  return true;
}

}  // namespace

// Exit status is 0 for success or --help, 1 when the file cannot be written and 2 for a bad
// command line.
int main(int argc, char** argv) {
  long long seed = 1;
  bool force = false;
  const char* count_text = nullptr;
  const char* path = "MAILDAT";
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--force") {
      force = true;
    } else if (arg == "--seed" && i + 1 < argc) {
      // The increment takes the seed's value, so the loop does not see it as COUNT.
      if (!parse_number(argv[++i], 0x7FFFFFFFFFFFFFFFLL, seed)) {
        std::fprintf(stderr, "make_maildat: bad seed '%s'\n", argv[i]);
        return 2;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A closing --seed without a value ends up here too, as does a negative COUNT. A lone "-"
      // does not and counts as a positional argument.
      std::fputs(kUsage, stderr);
      return 2;
    } else if (positional == 0) {
      count_text = argv[i];
      ++positional;
    } else if (positional == 1) {
      path = argv[i];
      ++positional;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The upper bound of 2^40 records of 128 bytes makes 2^47 bytes. A COUNT of zero is accepted.
  long long count = 0;
  // A data file's offsets must stay far below what a 64-bit offset holds.
  if (count_text == nullptr || !parse_number(count_text, 1LL << 40, count)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  maillist::PosixIo io;
  if (!maillist::tools::write_list(io, path, static_cast<std::uint64_t>(seed), count, force)) {
    if (errno == EEXIST)
      std::fprintf(stderr, "make_maildat: %s exists; give --force to replace it\n", path);
    else
      std::fprintf(stderr, "make_maildat: cannot write %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  return 0;
}
