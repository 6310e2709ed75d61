// libFuzzer target for what a vdir folder holds that another program may
// have written: the input, cut at its first NUL, is the folder's list
// (.maillist-vdir) and one card file of another program's.  The export
// keeps the folder in step with two records over them, the import reads
// the folder back; both must end with an answer, and the export must
// never touch the other program's card.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/interchange/vdir.h"
#include "core/record/record.h"
#include "core/store/io.h"

namespace {

bool put(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string get(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

void remove_all(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace maillist;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view list = input.substr(0, cut);
  const std::string_view card = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vdir_fuzz.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return 0;
  if (put(dir + "/" + kVdirListName, list) && put(dir + "/other.vcf", card)) {
    std::uint8_t records[2 * kRecordSize];
    for (std::size_t i = 0; i < sizeof records; ++i) records[i] = static_cast<std::uint8_t>(i < kRecordSize ? 'A' : 'B');
    PosixIo io;
    const HomeCountry home;
    (void)export_vdir(io, dir, records, 2, home);
    if (get(dir + "/other.vcf") != card) __builtin_trap();
    ImportBatch batch;
    (void)import_vdir(io, dir, InputEncoding::utf8, batch, false, home);
  }
  remove_all(dir);
  return 0;
}
