// The scripted and the stream keyboards.
#include "console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/signals.h"

namespace maillist {

// Two sources of keys: one hands out a queue filled beforehand, the other reads a descriptor in
// blocks and translates each byte as it is given out. Both return nullopt once the keys run out,
// which Console::read_key turns into InputEnded.
void ScriptKeyboard::type(std::string_view keys) {
  for (char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
}

std::optional<std::uint8_t> ScriptKeyboard::next_key(const Screen&) {
  if (keys_.empty()) return std::nullopt;
  std::uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

std::uint8_t StreamKeyboard::translate(std::uint8_t byte) {
  if (byte == '\n') return 13;
  if (byte == 0x7F) return 8;
  return byte;
}

std::optional<std::uint8_t> StreamKeyboard::next_key(const Screen&) {
  while (pos_ == end_) {
    if (ended_) return std::nullopt;
    check_termination();
    pollfd p{fd_, POLLIN, 0};
    // The wait is cut at 200 ms so that the loop comes round to check_termination even when no key
    // arrives.
    int ready = poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) {
      ended_ = true;
      continue;
    }
    if (ready <= 0) continue;
    ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      ended_ = true;
      continue;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  return translate(buffer_[pos_++]);
}

}  // namespace maillist
