// `maillist labels` and `maillist letters` run as people run them, for the
// end-to-end tests of the label sheets, the envelopes and the letters.
#pragma once

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {

// The binary's `command` in `dir` with a plain environment: the C locale
// (A4 paper), no printer chosen by PRINTER, LPDEST or the user's own lpoptions.
inline RunResult sheets_command(const char* command, const TempDir& dir, const std::vector<std::string>& args,
                                const std::vector<std::string>& env) {
  std::vector<std::string> argv = {
      "env", "-u", "PRINTER", "-u", "LPDEST", "LC_ALL=C", "HOME=" + dir.path(), "TMPDIR=" + dir.file("tmp")};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kBinary);
  argv.push_back(command);
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "", dir.path());
}

inline RunResult labels(const TempDir& dir, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  return sheets_command("labels", dir, args, env);
}

inline RunResult letters(const TempDir& dir, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  return sheets_command("letters", dir, args, env);
}

}  // namespace maillist::test
