// A set of files written as one output: the PNG or SVG pages of a label run.
// A list beside them (the manifest, "sheet.png.pages") names the files of
// the set's last run, so that a run of fewer pages removes the pages of the
// last one beyond its own, and touches no file the list does not name, even
// one whose name looks like a page.
//
// Each file is written under a fresh name of its own beside its target
// (open_fresh_file) and synced; only when every one is whole are they put in
// place.  The list is the commit: it first names each fresh file and its
// target and the old files to go, then the files are renamed and removed,
// then it names the new set alone.  A run cut short before the list was
// written leaves the old set whole (its fresh files are removed by the next
// run as leftovers); one cut short after it is finished by the next run,
// before that run begins: the set is the old one or the new one, never a mix.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/store/data_file.h"
#include "core/store/io.h"

namespace maillist {

class FileSet {
 public:
  // `manifest`: the list's name; the files of the set stand in its folder.
  FileSet(Io& io, std::string manifest) : io_(io), manifest_(std::move(manifest)) {}
  // Files neither committed nor abandoned are abandoned.
  ~FileSet() { abandon(); }
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Finishes what a run cut short while it committed left, and reads the
  // list of the last run.  False, errno set, when the list cannot be read
  // or written (a list that is not this program's is a failure: EINVAL).
  [[nodiscard]] bool begin();
  // Starts the next file of the set, to take the place of `name` (in the
  // list's folder); false, errno set, when it cannot be made.
  [[nodiscard]] bool open(const std::string& name);
  [[nodiscard]] bool write(const void* bytes, std::size_t n);
  // Syncs and closes the file being written; it waits under its fresh name.
  [[nodiscard]] bool close();
  // Puts every file in its place and removes the files of the last run that
  // this one did not write.  False, errno set, when a step failed: before the
  // list is written nothing has changed and the fresh files are gone.
  [[nodiscard]] bool commit();
  // Gives every fresh file up; the old set stays as it was.
  void abandon();

  // The files of the last run removed by commit().
  [[nodiscard]] std::size_t removed() const { return removed_; }

 private:
  struct Entry {
    std::string name;   // in the list's folder
    std::string fresh;  // the new file that is to take its place; empty when none
  };
  std::string path(const std::string& name) const;
  bool write_list(const std::vector<Entry>& put, const std::vector<std::string>& remove);
  // Carries out a list's renames and removals; counts the files removed.
  bool carry_out(const std::vector<Entry>& put, const std::vector<std::string>& remove);

  Io& io_;
  std::string manifest_;
  std::string folder_;
  std::vector<std::string> last_;  // the files of the last run
  std::vector<Entry> files_;       // this run's, in order
  OutStream out_;                  // the file being written
  std::size_t removed_ = 0;
};

}  // namespace maillist
