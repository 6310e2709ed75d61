// Replacing a whole file by a new one: the one way this program puts a file
// in another's place (the sort, an import, duplicates --remove, export -o,
// labels -o, MAILDAT.LST).  The new bytes go to a file of the program's own
// in the target's folder, never written through a link and never a file
// that stood there before:
//   - without a name (O_TMPFILE), where the file system allows it, so that a
//     run killed at any point leaves nothing behind;
//   - else under the target's name, this program's mark, the process id and
//     a unique ending ("out.pdf.maillist-new-4711-0000a1b2c3d4e5f6"), such a
//     file of this user's whose process is gone being removed by the next
//     replacement beside it (no file of the user's own carries the mark by
//     chance, so only the program's own leftovers go);
//   - or under a fixed name that the caller claims (the sort's "temp").
// The new file is given the old one's permission bits, owner (where this
// process may give it) and group before it takes its place; a group that
// cannot be kept stops the replacement before a byte is written.  Once
// whole it is synced, given its name and renamed over the target, and the
// folder is synced.  Until that rename the target is untouched; on any
// failure before it the new file goes.  Shows nothing: the caller reports.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"

namespace maillist {

// What a new file takes over from the file it replaces: exactly its
// permission bits (the umask left aside), its owner where this process may
// give it, and its group.  Without them the new file is made as any new
// file is: 0666 through the umask, this process's own.
struct Inherited {
  Inherited() = default;
  Inherited(std::nullopt_t) {}
  Inherited(mode_t bits) : mode(bits) {}
  Inherited(std::optional<mode_t> bits) : mode(bits) {}
  // The permission bits, owner and group of the file `st` describes.
  static Inherited from(const struct stat& st) {
    Inherited i(static_cast<mode_t>(st.st_mode & 0777));
    i.owner = st.st_uid;
    i.group = st.st_gid;
    return i;
  }

  std::optional<mode_t> mode;
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
};

class ReplaceFile {
 public:
  explicit ReplaceFile(Io& io) : io_(io) {}
  // A file neither committed nor abandoned is abandoned.
  ~ReplaceFile() { abandon(); }
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Makes the file that is to take the place of `target` (a link there is
  // replaced, not followed), with what it inherits from the file it
  // replaces.  `fixed_name`: the name to build it under, in the current
  // folder, where a file left by an interrupted run is removed first.
  // False, errno set, nothing left behind, when it cannot be made, or
  // cannot be given the group (unkept_group() then tells which).
  [[nodiscard]] bool begin(const std::string& target, const Inherited& like, const char* fixed_name = nullptr);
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
  // After a begin() that failed because the new file could not be given
  // the replaced file's group: that group.
  [[nodiscard]] std::optional<gid_t> unkept_group() const { return unkept_group_; }

 private:
  bool open_unnamed(std::optional<mode_t> mode);
  bool open_named(std::optional<mode_t> mode, const char* fixed_name);
  // Gives the new file the owner and group it inherits; false, errno set,
  // when the group cannot be given.
  bool take_owner_and_group(const Inherited& like);
  // The new file's name for the rename: a fresh one linked to the unnamed file.
  bool give_name();

  Io& io_;
  std::string target_;
  std::string folder_;
  std::string name_;     // the new file's name; empty while it has none
  bool unnamed_ = false;  // made without a name (O_TMPFILE)
  std::optional<gid_t> unkept_group_;
  OutStream out_;
};

// Creates exactly `name`, which must not exist (O_EXCL | O_NOFOLLOW), for
// writing into `out`; with `exact_mode`, exactly those permission bits.
// False, errno set and nothing left, when it cannot.
[[nodiscard]] bool open_new_file(Io& io, const std::string& name, std::optional<mode_t> exact_mode, OutStream& out);

// Creates `stem` followed by this program's mark and an ending unique to
// this process and moment ("MAILDAT.LST" gives
// "MAILDAT.LST.maillist-new-4711-0000a1b2c3d4e5f6"), as open_new_file does;
// the name made goes to `name`.
[[nodiscard]] bool open_fresh_file(Io& io, const std::string& stem, std::optional<mode_t> exact_mode, OutStream& out,
                                   std::string& name);

// Removes the files beside `target` that a run killed while it wrote left:
// plain files of this user named as open_fresh_file names them, whose
// process is gone.  Nothing else is touched (a name of another shape, a
// user's "list.csv.2023-12" among them, stays); a failure is let be.
void remove_leftovers(Io& io, const std::string& target);

// The group's name ("users"), or its number where it has none.
[[nodiscard]] std::string group_name(gid_t group);

}  // namespace maillist
