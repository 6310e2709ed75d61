// Loading the label-sheet module and calling a command's entry point in it.
#include "cli/sheets_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <string>

#include "cli/labels_module.h"

#ifndef MAILLIST_MODULE_DIR
#define MAILLIST_MODULE_DIR "../lib/maillist"
#endif

namespace maillist {
namespace {

// A size as a person writes it: "6", "6.5".
std::string points(double pt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", pt);
  return buf;
}

// The folder of the running executable, whatever name started it.
std::string executable_dir() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return ".";
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

// The module is looked for beside the executable (the build tree), then in
// the program's library folder beside the installed executable's
// (bin/../lib/maillist).
void* sheets_module_entry(const char* command, const char* entry_name, CliContext& context) {
  const std::string dir = executable_dir();
  const std::array<std::string, 2> places = {dir + "/" + kSheetsModuleName,
                                             dir + "/" MAILLIST_MODULE_DIR "/" + kSheetsModuleName};
  const std::string* place = &places.back();
  for (const std::string& p : places) {
    if (access(p.c_str(), F_OK) == 0) {
      place = &p;
      break;
    }
  }
  // It stays loaded until the process ends: the libraries under it keep
  // caches and exit handlers of their own.
  void* module = dlopen(place->c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module != nullptr ? dlsym(module, entry_name) : nullptr;
  if (entry == nullptr) {
    const char* why = dlerror();
    std::fprintf(context.err, "maillist %s: cannot load the label-sheet module: %s\n", command,
                 why != nullptr ? why : place->c_str());
  }
  return entry;
}

CLI::Validator point_range(double least, double most) {
  const std::string range = points(least) + " to " + points(most);
  return CLI::Validator(
      [least, most, range](std::string& text) -> std::string {
        double pt = 0;
        if (!CLI::detail::lexical_cast(text, pt)) return "Value " + text + " is no number of points";
        if (pt < least || pt > most) return "Value " + text + " not in range " + range;
        return {};
      },
      "in [" + points(least) + " - " + points(most) + "]");
}

}  // namespace maillist
