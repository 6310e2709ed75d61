// Replacing a whole file by a new one: the one way this program puts a file
// in another's place (the sort, an import, duplicates --remove, export -o,
// labels -o, MAILDAT.LST).  The new bytes go to a file of the program's own
// in the target's folder, never written through a link and never a file
// that stood there before:
//   - without a name (O_TMPFILE), where the file system allows it, so that a
//     run killed at any point leaves nothing behind;
//   - else under the target's name, the process id and a unique ending
//     ("out.pdf.4711-1a2b3c"), such a file of a process that is gone being
//     removed by the next replacement beside it;
//   - or under a fixed name that the caller claims (the sort's "temp").
// Once whole it is synced, given its name and renamed over the target, and
// the folder is synced.  Until that rename the target is untouched; on any
// failure before it the new file goes.  Shows nothing: the caller reports.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"

namespace maillist {

class ReplaceFile {
 public:
  explicit ReplaceFile(Io& io) : io_(io) {}
  // A file neither committed nor abandoned is abandoned.
  ~ReplaceFile() { abandon(); }
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Makes the file that is to take the place of `target` (a link there is
  // replaced, not followed).  `mode`: exactly these permission bits, the
  // umask left aside (it becomes the file it replaces); without it 0666
  // through the umask.  `fixed_name`: the name to build it under, in the
  // current folder, where a file left by an interrupted run is removed
  // first.  False, errno set, nothing left behind, when it cannot be made.
  [[nodiscard]] bool begin(const std::string& target, std::optional<mode_t> mode, const char* fixed_name = nullptr);
  // Buffers the bytes; false, errno set, once a write has failed.
  [[nodiscard]] bool write(const void* bytes, std::size_t n);
  // Writes what is held, syncs the file and puts it in the target's place,
  // then syncs the folder.  False, errno set, when a step failed: before
  // the rename the new file is gone and the target as it was; a folder that
  // will not sync leaves the rename made.  `still_wanted`, when given, is
  // asked the moment before the rename: false gives the new file up too.
  [[nodiscard]] bool commit(const std::function<bool()>& still_wanted = {});
  // Gives the new file up: it goes, and the target stays as it was.
  void abandon();

  [[nodiscard]] bool is_open() const { return out_.is_open(); }
  [[nodiscard]] bool failed() const { return out_.failed(); }

 private:
  bool open_unnamed(std::optional<mode_t> mode);
  bool open_named(std::optional<mode_t> mode, const char* fixed_name);
  // The new file's name for the rename: a fresh one linked to the unnamed file.
  bool give_name();

  Io& io_;
  std::string target_;
  std::string folder_;
  std::string name_;     // the new file's name; empty while it has none
  bool unnamed_ = false;  // made without a name (O_TMPFILE)
  OutStream out_;
};

// Creates exactly `name`, which must not exist (O_EXCL | O_NOFOLLOW), for
// writing into `out`; with `exact_mode`, exactly those permission bits.
// False, errno set and nothing left, when it cannot.
[[nodiscard]] bool open_new_file(Io& io, const std::string& name, std::optional<mode_t> exact_mode, OutStream& out);

// Creates `stem` followed by an ending unique to this process and moment
// ("MAILDAT.LST" gives "MAILDAT.LST.4711-1a2b3c"), as open_new_file does;
// the name made goes to `name`.
[[nodiscard]] bool open_fresh_file(Io& io, const std::string& stem, std::optional<mode_t> exact_mode, OutStream& out,
                                   std::string& name);

// Removes the files beside `target` that a run killed while it wrote left:
// the target's name, "." and an ending open_fresh_file makes, whose process
// is gone.  Nothing else is touched; a failure is let be.
void remove_leftovers(Io& io, const std::string& target);

}  // namespace maillist
