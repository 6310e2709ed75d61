// The in-process scenario harness: the files of a test, a scripted
// keyboard, the screen model and a fresh state object.  A test types keys,
// runs a real procedure (or a whole session), then reads the screen at a
// row and column and the files byte for byte.  The keyboard keeps the
// screen as it stood each time a key was awaited or the screen was
// presented before long work, so a test can see screens the procedure has
// cleared again before it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "screens/program.h"
#include "screens/session.h"
#include "support/files.h"

namespace maillist::test {

// A keyboard that notes every screen it was shown before passing the wait on.
class WatchingKeyboard : public Keyboard {
 public:
  explicit WatchingKeyboard(Keyboard& inner) : inner_(inner) {}
  std::optional<std::uint8_t> next_key(const Screen& screen) override {
    seen.push_back(screen);
    return inner_.next_key(screen);
  }
  void present(const Screen& screen) override { presented.push_back(screen); }
  std::vector<Screen> seen;       // as each key was awaited
  std::vector<Screen> presented;  // as each was put before the operator ahead of work

 private:
  Keyboard& inner_;
};

struct Scenario : Files {
  ScriptKeyboard keys;
  WatchingKeyboard watch{keys};
  Screen screen;
  Console console{screen, watch};
  Program prog{console, io};

  void type(std::string_view k) { keys.type(k); }
  // Runs the main loop to its end, as the program does.
  SessionResult run() { return run_session(prog); }
  // The bytes shown from (row, col) on, `len` cells long.
  std::string at(int row, int col, int len) const { return screen.bytes(row, col, len); }
  // Whether `text` stands at (row, col).
  bool shows(int row, int col, std::string_view text) const {
    return screen.bytes(row, col, static_cast<int>(text.size())) == text;
  }
  std::string line(int row) const { return screen.line(row); }

  // Whether `text` stood at (row, col) while some key was awaited.
  bool showed(int row, int col, std::string_view text) const {
    for (const Screen& s : watch.seen)
      if (s.bytes(row, col, static_cast<int>(text.size())) == text) return true;
    return false;
  }
  // The screen as it stood when key number k (from 0) was awaited.
  const Screen& when_key(std::size_t k) const { return watch.seen.at(k); }
};

// Makes the state object's name index current with the entries of
// `records`, as a load from a data file holding them would.
void load_index_from(Scenario& s, std::string_view records);

// The keys that fill the five fields of one form, each ended by Enter.
inline std::string form_keys(std::string_view company, std::string_view name, std::string_view street = "",
                             std::string_view city_state_zip = "", std::string_view phone = "") {
  std::string k;
  for (std::string_view f : {company, name, street, city_state_zip, phone}) {
    k += f;
    k += '\r';
  }
  return k;
}

// Compares the whole screen with tests/golden/<name>.txt (25 lines, trailing
// blanks removed).  With MAILLIST_UPDATE_GOLDEN=1 in the environment the file
// is written from the screen instead.
void expect_golden_screen(const Screen& screen, const std::string& name);

}  // namespace maillist::test
