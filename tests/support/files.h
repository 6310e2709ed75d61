// What every in-process test stands on: a fresh temporary directory, the
// real file system behind a fault-capable I/O seam over it, and the files
// read and written byte for byte.  Nothing here knows the console.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/store/io.h"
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

// The names in a directory, "." and ".." left out.
std::set<std::string> names_in(const std::string& dir);

// Whether the process `pid` holds open a file without a name in the
// directory `dir` (a new file made with O_TMPFILE, not yet in place).
bool holds_unnamed_file_in(int pid, const std::string& dir);

// Whether the file (or a link by that name) exists; its bytes (empty when it is missing); writing it.
bool file_exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// A 128-byte record of the five texts, blank-padded as the program writes them.
std::string make_record(std::string_view company, std::string_view name, std::string_view street = "",
                        std::string_view city_state_zip = "", std::string_view phone = "");

// The name index that the record-by-record walk makes of the data file
// `list`: the first 50 bytes of every record, a last part-record filled out
// with 0xFF.
std::string index_entries(std::string_view list);

// A fresh directory and the seam over it: the fault injection of every test.
struct Files {
  TempDir dir;
  PosixIo posix{dir.fd()};
  FaultyIo io{posix};

  std::string path(std::string_view name) const { return dir.file(name); }
  std::string file(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return file_exists(path(name)); }
  void put_file(std::string_view name, std::string_view bytes) const { write_file(path(name), bytes); }
};

}  // namespace maillist::test
