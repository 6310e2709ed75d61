// A scenario whose keyboard keeps the screen as it stood each time a key was
// awaited, so that a test can see screens the procedure has cleared again
// before it returns (a failure message, the form before the next record).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/scenario.h"

namespace maillist::test {

class WatchingKeyboard : public Keyboard {
 public:
  explicit WatchingKeyboard(Keyboard& inner) : inner_(inner) {}
  std::optional<std::uint8_t> next_key(const Screen& screen) override {
    seen.push_back(screen);
    return inner_.next_key(screen);
  }
  std::vector<Screen> seen;

 private:
  Keyboard& inner_;
};

struct Watched : Scenario {
  WatchingKeyboard watch{keys};
  Console watched_console{screen, watch};
  Program p{watched_console, io};

  // Whether `text` stood at (row, col) while some key was awaited.
  bool showed(int row, int col, std::string_view text) const {
    for (const Screen& s : watch.seen)
      if (s.bytes(row, col, static_cast<int>(text.size())) == text) return true;
    return false;
  }
  // The screen as it stood when key number k (from 0) was awaited.
  const Screen& when_key(std::size_t k) const { return watch.seen.at(k); }
};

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

}  // namespace maillist::test
