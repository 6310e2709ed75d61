// Loading the label-sheet module and calling a command's entry point in it.
#include "cli/sheets_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/labels_module.h"
#include "core/interchange/import_rows.h"

#ifndef MAILLIST_MODULE_DIR
#define MAILLIST_MODULE_DIR "../lib/maillist"
#endif
#ifndef MAILLIST_BUILD_DIR
#error "MAILLIST_BUILD_DIR: the build's folder, where the executable and the module are built"
#endif
#ifndef MAILLIST_INSTALLED_MODULE_DIR
#error "MAILLIST_INSTALLED_MODULE_DIR: the module's folder in the install"
#endif

namespace maillist {
namespace {

// A size as a person writes it: "6", "6.5".
std::string points(double pt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", pt);
  return buf;
}

// Whether the running executable is the one the build made: the name it
// was started by leads to that file.  Only asked, never loaded from.
bool is_the_built_executable() {
  const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  struct stat running {};
  struct stat built {};
  return started != nullptr && stat(started, &running) == 0 && stat(MAILLIST_BUILD_DIR "/maillist", &built) == 0 &&
         running.st_dev == built.st_dev && running.st_ino == built.st_ino;
}

// Where the module may be, each place an absolute path, never one taken
// from the current folder: beside the running executable (the build tree),
// then in the program's library folder beside it (bin/../lib/maillist), as
// /proc says where the executable is.  Without /proc (a chroot, some
// containers) the build's folder for the build's own executable, else the
// install's library folder.
std::vector<std::string> module_places() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n > 0 && path[0] == '/') {
    path.resize(static_cast<std::size_t>(n));
    const std::string dir = path.substr(0, path.rfind('/'));
    return {dir + "/" + kSheetsModuleName, dir + "/" MAILLIST_MODULE_DIR "/" + kSheetsModuleName};
  }
  if (is_the_built_executable()) return {std::string(MAILLIST_BUILD_DIR "/") + kSheetsModuleName};
  return {std::string(MAILLIST_INSTALLED_MODULE_DIR "/") + kSheetsModuleName};
}

}  // namespace

void* sheets_module_entry(const char* command, const char* entry_name, CliContext& context) {
  const std::vector<std::string> places = module_places();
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

void add_input_options(CLI::App& cmd, LabelsArgs& a, const std::string& skip_bad_help) {
  CLI::Option* data =
      cmd.add_option("--data", a.data, "the data file (default MAILDAT; - for standard input)")->type_name("FILE");
  CLI::Option* from =
      cmd.add_option("--from", a.from, "addresses from a CSV, TSV, vCard or LDIF file, or a vdir folder")
          ->type_name("FILE")
          ->excludes(data);
  cmd.add_option("--encoding", a.encoding, "the --from file's (auto: UTF-8; see import)")
      ->check(CLI::IsMember({"auto", "utf-8", "cp1252", "latin1", "cp437"}))
      ->type_name("NAME")
      ->needs(from);
  cmd.add_option("--map", a.map, "with --from: FIELD from the column HEADER")
      ->type_name("FIELD=HEADER")
      ->check(CLI::Validator([](std::string& t) { return parse_column_choice(t) ? "" : t + " is no FIELD=HEADER"; },
                             "FIELD=HEADER"))
      ->needs(from);
  cmd.add_flag("--no-header", a.no_header, "with --from: the first row is a record")->needs(from);
  cmd.add_option("--delimiter", a.delimiter, "with --from: auto, ',', ';' or tab")
      ->check(CLI::IsMember({"auto", ",", ";", "tab"}))
      ->type_name("D")
      ->needs(from);
  cmd.add_flag("--skip-bad", a.skip_bad, "with --from: " + skip_bad_help)->needs(from);
  cmd.add_option("--home-country", a.home_country, "with --from: the list's own country (see import)")
      ->type_name("CODE")
      ->needs(from);
}

}  // namespace maillist
