// The program's entry.
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "menu/app.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // The screen shows code page 437 glyphs as UTF-8; without a UTF-8 locale
  // the terminal library could not draw them.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  return maillist::run_program(argc, argv);
}
