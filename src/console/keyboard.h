// Where keys come from.  A key is one byte: Enter 13, Backspace 8, a typed
// character as its code page 437 byte, and a key without a character code as
// a zero byte followed by its PC key code (two keys).  Sources: a script in
// tests, the terminal in real use, standard input when it is not a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace maillist {

class Screen;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key, or nothing when the source has ended.  The screen is what
  // the operator should see while the key is awaited.
  virtual std::optional<std::uint8_t> next_key(const Screen& screen) = 0;
  // Shows the screen now, before long work, where the source has a display
  // of its own (the terminal); others show it only as they wait for keys.
  virtual void present(const Screen& /*screen*/) {}
};

// Keys given in advance; the test scripts type through this.
class ScriptKeyboard : public Keyboard {
 public:
  ScriptKeyboard() = default;
  explicit ScriptKeyboard(std::string_view keys) { type(keys); }
  void type(std::string_view keys);
  void type_key(std::uint8_t key) { keys_.push_back(key); }
  std::size_t remaining() const { return keys_.size(); }
  std::optional<std::uint8_t> next_key(const Screen& screen) override;

 private:
  std::deque<std::uint8_t> keys_;
};

// Keys from a file descriptor that is not a terminal, one byte a key: a line
// feed counts as Enter and DEL as Backspace.  A pending SIGTERM or SIGHUP
// ends the wait.
class StreamKeyboard : public Keyboard {
 public:
  explicit StreamKeyboard(int fd) : fd_(fd) {}
  std::optional<std::uint8_t> next_key(const Screen& screen) override;

  // The byte a source that is not a terminal delivers for one input byte.
  static std::uint8_t translate(std::uint8_t byte);

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(4096);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace maillist
