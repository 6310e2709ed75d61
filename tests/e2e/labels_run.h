// `maillist labels` run as people run it, for the end-to-end tests of the
// label sheets and the envelopes.
#pragma once

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {

// The binary in `dir` with a plain environment: the C locale (A4 paper), no
// printer chosen by PRINTER, LPDEST or the user's own lpoptions.
inline RunResult labels(const TempDir& dir, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {
      "env", "-u", "PRINTER", "-u", "LPDEST", "LC_ALL=C", "HOME=" + dir.path(), "TMPDIR=" + dir.file("tmp")};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kBinary);
  argv.push_back("labels");
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "", dir.path());
}

}  // namespace maillist::test
