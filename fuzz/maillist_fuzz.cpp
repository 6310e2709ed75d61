// The fuzz target: one run of the whole program, in process, on a data file
// and a key sequence taken from the fuzzer's input.  The input is
//
//   byte 0     flags: bits 0-1 a fault to inject (0 none, 1 ENOSPC, 2 EIO,
//              3 a short write), bit 2 set when no "MAILDAT" exists at start
//   byte 1     the I/O call the fault hits, counted from 1 (byte + 1)
//   bytes 2-3  the data file's length L, little-endian, cut to what follows
//   L bytes    the data file "MAILDAT"
//   the rest   the keys, one byte a key, as the keyboard delivers them
//
// Each run empties one work directory, writes "MAILDAT" into it, and runs
// one session with the keys until "6" or until they run out.  The sanitizers
// catch crashes and undefined behaviour; the watch below checks what must
// hold whatever the keys:
//   - the cursor stays on the 25 x 80 screen;
//   - whenever the menu waits for its answer, no file is open;
//   - "MAILDAT" is never opened with O_TRUNC, unlinked or renamed away, and
//     is truncated only to a length that keeps every record it held;
//   - a write to "MAILDAT" touches no whole record but the current one
//     (current_offset), so appends land behind the records;
//   - every whole record no write touched is unchanged, and a data file whose
//     length was a multiple of 128 stays one;
//   - a file renamed over "MAILDAT" (the sort) holds exactly the whole
//     records of the data file it replaces, in some order;
//   - nothing but "MAILDAT", "MAILDAT.LST", "prn" and "temp" appears in the
//     directory, and after "6" no "temp" is left.
// The fault, when one is asked for, fails one call only: the program must
// recover from it without losing a record.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "core/store/io.h"
#include "screens/program.h"
#include "screens/session.h"
#include "support/faulty_io.h"

namespace {

using namespace maillist;

constexpr std::size_t kRec = kRecordSize;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "maillist_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The file's bytes, read past the seam (no fault, no count); nothing when missing.
std::optional<std::string> slurp(int dir, const char* name) {
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::vector<std::string> whole_records(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kRec <= bytes.size(); at += kRec) records.push_back(bytes.substr(at, kRec));
  std::sort(records.begin(), records.end());
  return records;
}

// Watches every call that reaches the file system (a FaultyIo above it
// keeps the calls it fails) and stops the run at the first one that could
// cost a record.
class WatchIo : public test::NoSyncIo {
 public:
  explicit WatchIo(int dir) : NoSyncIo(dir), dir_(dir) {
    auto bytes = slurp(dir_, kDataFileName);
    exists_ = bytes.has_value();
    set_baseline(bytes.value_or(""));
  }

  void watch(const Program& p) { program_ = &p; }

  int open(const char* name, int flags, mode_t mode = 0) override {
    if (is_data(name) && (flags & O_TRUNC)) fail("MAILDAT opened with O_TRUNC");
    int fd = NoSyncIo::open(name, flags, mode);
    if (fd >= 0) {
      open_[fd] = name;
      if (is_data(name)) exists_ = true;
    }
    return fd;
  }
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override {
    if (is_data_fd(fd)) check_data_write(fd, offset, n);
    return NoSyncIo::pwrite(fd, buf, n, offset);
  }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    if (is_data_fd(fd)) check_data_write(fd, ::lseek(fd, 0, SEEK_CUR), n);
    return NoSyncIo::write(fd, buf, n);
  }
  int ftruncate(int fd, off_t length) override {
    if (is_data_fd(fd) && static_cast<std::size_t>(length) < baseline_.size())
      fail("MAILDAT truncated to " + std::to_string(length) + " bytes, below the " +
           std::to_string(baseline_.size()) + " it held");
    return NoSyncIo::ftruncate(fd, length);
  }
  int close(int fd) override {
    open_.erase(fd);
    return NoSyncIo::close(fd);
  }
  int rename(const char* from, const char* to) override {
    if (is_data(from)) fail("MAILDAT renamed away");
    std::optional<std::string> incoming;
    if (is_data(to)) {
      incoming = slurp(dir_, from);
      std::string current = slurp(dir_, kDataFileName).value_or("");
      if (!incoming || incoming->size() % kRec != 0 || whole_records(*incoming) != whole_records(current))
        fail(std::string("\"") + from + "\" renamed over MAILDAT does not hold its records");
    }
    int r = NoSyncIo::rename(from, to);
    if (r == 0 && incoming) set_baseline(*incoming);
    return r;
  }
  int unlink(const char* name) override {
    if (is_data(name)) fail("MAILDAT unlinked");
    return NoSyncIo::unlink(name);
  }

  // What must hold whenever the menu waits for its answer, and at the end.
  void check_between_actions(const char* when) const {
    if (!open_.empty()) fail(std::string(when) + ": \"" + open_.begin()->second + "\" is still open");
    check_records(when);
    check_directory(when);
  }

  void check_records(const char* when) const {
    auto now = slurp(dir_, kDataFileName);
    if (!now) {
      if (exists_) fail(std::string(when) + ": MAILDAT has gone");
      return;
    }
    if (aligned_ && now->size() % kRec != 0)
      fail(std::string(when) + ": MAILDAT is " + std::to_string(now->size()) + " bytes, no multiple of 128");
    for (std::size_t slot = 0; slot < addressed_.size(); ++slot) {
      if (addressed_[slot]) continue;
      if (now->compare(slot * kRec, kRec, baseline_, slot * kRec, kRec) != 0)
        fail(std::string(when) + ": record " + std::to_string(slot + 1) + " changed, and no action wrote it");
    }
  }

  void check_directory(const char* when) const {
    int fd = ::dup(dir_);
    DIR* d = ::fdopendir(fd);
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == "MAILDAT" || name == "MAILDAT.LST" || name == "prn" ||
          name == "temp")
        continue;
      fail(std::string(when) + ": the program made \"" + std::string(name) + "\"");
    }
    ::closedir(d);
  }

 private:
  static bool is_data(const char* name) { return std::strcmp(name, kDataFileName) == 0; }
  bool is_data_fd(int fd) const {
    auto it = open_.find(fd);
    return it != open_.end() && it->second == kDataFileName;
  }

  void set_baseline(const std::string& bytes) {
    baseline_ = bytes;
    aligned_ = bytes.size() % kRec == 0;
    addressed_.assign(bytes.size() / kRec, false);
  }

  // A write may touch the current record and whatever lies behind the last
  // whole record; no other record.
  void check_data_write(int fd, off_t offset, std::size_t n) {
    if (n == 0) return;
    if (offset < 0) fail("a write to MAILDAT at a negative offset");
    struct stat st;
    if (::fstat(fd, &st) != 0) fail("fstat of MAILDAT failed");
    std::size_t whole = static_cast<std::size_t>(st.st_size) / kRec;
    std::size_t first = static_cast<std::size_t>(offset) / kRec;
    std::size_t last = (static_cast<std::size_t>(offset) + n - 1) / kRec;
    std::size_t current = program_ ? static_cast<std::size_t>(program_->current_offset) / kRec : 0;
    for (std::size_t slot = first; slot <= last && slot < whole; ++slot) {
      if (slot != current)
        fail("a write of " + std::to_string(n) + " bytes at " + std::to_string(offset) + " touches record " +
             std::to_string(slot + 1) + " while record " + std::to_string(current + 1) + " is current");
    }
    for (std::size_t slot = first; slot <= last && slot < addressed_.size(); ++slot) addressed_[slot] = true;
  }

  int dir_;
  const Program* program_ = nullptr;
  std::map<int, std::string> open_;
  std::string baseline_;
  bool exists_ = false;
  bool aligned_ = true;
  std::vector<bool> addressed_;
};

// The scripted keys, with a look at the screen before each one.
class WatchKeyboard : public Keyboard {
 public:
  WatchKeyboard(const std::uint8_t* keys, std::size_t n, const WatchIo& watch) : keys_(keys), n_(n), watch_(watch) {}

  std::optional<std::uint8_t> next_key(const Screen& screen) override {
    check_cursor(screen);
    if (screen.row() == 20 && screen.col() == 55 && screen.bytes(20, 19, 36) == "Enter the Number of Your Choice.... ")
      watch_.check_between_actions("back at the menu");
    if (pos_ == n_) return std::nullopt;
    return keys_[pos_++];
  }

  static void check_cursor(const Screen& screen) {
    if (screen.row() < 1 || screen.row() > Screen::kRows || screen.col() < 1 || screen.col() > Screen::kCols)
      fail("cursor at row " + std::to_string(screen.row()) + ", column " + std::to_string(screen.col()));
  }

 private:
  const std::uint8_t* keys_;
  std::size_t n_;
  std::size_t pos_ = 0;
  const WatchIo& watch_;
};

struct WorkDir {
  std::string path;
  int fd = -1;
};

WorkDir& work_dir() {
  static WorkDir dir;  // the fuzzer's process-wide work directory, made once
  return dir;
}

void remove_work_dir() {
  WorkDir& dir = work_dir();
  if (dir.fd >= 0) ::close(dir.fd);
  std::error_code ec;
  std::filesystem::remove_all(dir.path, ec);
}

void empty_work_dir(int dir) {
  int fd = ::dup(dir);
  DIR* d = ::fdopendir(fd);
  ::rewinddir(d);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(work_dir().path + "/" + name, ec);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "maillist-fuzz-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp failed");
  WorkDir& dir = work_dir();
  dir.path = tmpl;
  dir.fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) fail("cannot open the work directory");
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;
  const int dir = work_dir().fd;
  empty_work_dir(dir);

  const std::uint8_t flags = data[0];
  const long fault_call = static_cast<long>(data[1]) + 1;
  std::size_t data_len = static_cast<std::size_t>(data[2]) | static_cast<std::size_t>(data[3]) << 8;
  data_len = std::min(data_len, size - 4);
  const std::uint8_t* file = data + 4;
  const std::uint8_t* keys = file + data_len;
  const std::size_t key_count = size - 4 - data_len;

  if (!(flags & 4)) {
    int fd = ::openat(dir, kDataFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, file, data_len) != static_cast<ssize_t>(data_len) || ::close(fd) != 0)
      fail("cannot write the starting data file");
  }

  WatchIo watch(dir);
  test::FaultyIo faulty(watch);
  static constexpr int kErrors[] = {0, ENOSPC, EIO, ENOSPC};
  if (int kind = flags & 3)
    faulty.fail_at(fault_call, kErrors[kind], kind == 3 ? test::FaultyIo::Kind::short_write
                                                        : test::FaultyIo::Kind::error);
  WatchKeyboard keyboard(keys, key_count, watch);
  Screen screen;
  Console console(screen, keyboard);
  bool chose_exit = false;
  {
    Program p(console, faulty);
    watch.watch(p);
    chose_exit = run_session(p).how == SessionEnd::exit_chosen;
  }
  WatchKeyboard::check_cursor(screen);
  watch.check_between_actions("at the end");
  if (chose_exit) {
    struct stat st;
    if (::fstatat(dir, "temp", &st, AT_SYMLINK_NOFOLLOW) == 0) fail("\"temp\" left behind after Exit");
  }
  return 0;
}
