// Putting the sorted copy in the place of the data file without ever
// leaving the operator without one.  The records go, in key order and byte
// for byte, into a new temporary file beside the data file, which is synced
// and closed and then renamed over "MAILDAT" in one step; until that rename
// the data file is only ever read.  Shows nothing: the caller tells the
// operator what happened.
#pragma once

#include <string>

#include "sort/sort_keys.h"
#include "store/io.h"

namespace maillist {

struct Program;

enum class RewriteResult { done, cannot_create, cannot_write };

// Where the sorted copy is built and what it replaces.  A "MAILDAT" that is a
// symbolic link keeps its link: the file it names is replaced, and the copy
// is built in that file's directory so that the rename stays on one file
// system.
struct RewritePlan {
  std::string target;     // the file replaced: "MAILDAT", or the file the link names
  std::string directory;  // the directory that holds it, synced after the rename
  std::string temp;       // the copy being built
};

// Follows "MAILDAT" through any symbolic links; false when a link cannot be read.
bool plan_rewrite(Io& io, RewritePlan& plan);

// Removes a leftover copy and creates the copy afresh in aux_stream, with
// exactly the permission bits `mode`; false (nothing left behind) when it
// cannot be created.
bool open_sort_temp(Program& p, const RewritePlan& plan, mode_t mode);

// Closes data_stream, writes work's records in key order into the copy (with
// the permission bits of the data file open in data_stream) and renames it
// over the data file.
// On any failure before the rename the data file is as it was and the copy
// is removed.
RewriteResult write_sorted_file(Program& p, const SortWork& work);

}  // namespace maillist
