// The in-process test harness: a fresh temporary directory, a scripted
// keyboard, the screen model, a fault-capable I/O seam and a fresh state
// object.  A test types keys, runs a real procedure, then reads the screen at
// a row and column and the files byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "program.h"
#include "store/io.h"
#include "support/faulty_io.h"

namespace maillist::test {

// A directory made for one test and removed, with what it holds, at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  int fd_ = -1;
};

// The bytes of a file, or std::nullopt-like empty optional when it is missing.
bool file_exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// A 128-byte record of the five texts, blank-padded as the program writes them.
std::string make_record(std::string_view company, std::string_view name, std::string_view street = "",
                        std::string_view city_state_zip = "", std::string_view phone = "");

struct Scenario {
  TempDir dir;
  PosixIo posix{dir.fd()};
  FaultyIo io{posix};
  ScriptKeyboard keys;
  Screen screen;
  Console console{screen, keys};
  Program prog{console, io};

  void type(std::string_view k) { keys.type(k); }
  // The bytes shown from (row, col) on, `len` cells long.
  std::string at(int row, int col, int len) const { return screen.bytes(row, col, len); }
  // Whether `text` stands at (row, col).
  bool shows(int row, int col, std::string_view text) const {
    return screen.bytes(row, col, static_cast<int>(text.size())) == text;
  }
  std::string line(int row) const { return screen.line(row); }

  std::string path(std::string_view name) const { return dir.file(name); }
  std::string file(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return file_exists(path(name)); }
  void put_file(std::string_view name, std::string_view bytes) const { write_file(path(name), bytes); }
};

// Compares the whole screen with tests/golden/<name>.txt (25 lines, trailing
// blanks removed).  With MAILLIST_UPDATE_GOLDEN=1 in the environment the file
// is written from the screen instead.
void expect_golden_screen(const Screen& screen, const std::string& name);

}  // namespace maillist::test
