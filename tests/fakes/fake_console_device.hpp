// A console device for scenario tests: keys from a script, presents counted, beeps counted.
#pragma once

#include <deque>
#include <functional>
#include <string_view>

#include "platform/console_device.hpp"

namespace fakes {

class FakeConsoleDevice final : public platform::ConsoleDevice {
 public:
  // Types the bytes as keys: printable characters, '\r' or '\n' as Enter, '\b' as Backspace,
  // '\x1b' as Esc.
  void type(std::string_view keys);
  void press(platform::Key key) { keys_.push_back(key); }

  // Called when the program asks for a key and none is left (default: the input ends).
  std::function<void()> on_keys_exhausted;

  platform::Key next_key() override;
  void present() override { ++presents; }
  void beep() override { ++beeps; }

  int presents = 0;
  int beeps = 0;

 private:
  std::deque<platform::Key> keys_;
};

}  // namespace fakes
