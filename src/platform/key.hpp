// A key of the keyboard, as the line editor sees it.
#pragma once

#include <cstdint>

namespace platform {

struct Key {
  enum class Kind : std::uint8_t {
    kCharacter,  // a printable character 32..126, in `code`
    kBackspace,
    kLeft,  // the Left arrow
    kEsc,
    kEnter,
    kOther,       // any other key: ignored by the line editor
    kEndOfInput,  // the input has ended (a pipe or file ran out, the terminal went away)
  };
  Kind kind = Kind::kOther;
  std::uint8_t code = 0;

  friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace platform
