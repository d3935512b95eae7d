// A console device for scenario tests.
#include "fakes/fake_console_device.hpp"

namespace fakes {

void FakeConsoleDevice::type(std::string_view keys) {
  using Kind = platform::Key::Kind;
  for (const char c : keys) {
    const auto code = static_cast<std::uint8_t>(c);
    if (c == '\r' || c == '\n') {
      keys_.push_back({Kind::kEnter, code});
    } else if (c == '\b') {
      keys_.push_back({Kind::kBackspace, code});
    } else if (c == 0x1b) {
      keys_.push_back({Kind::kEsc, code});
    } else if (code >= 32 && code <= 126) {
      keys_.push_back({Kind::kCharacter, code});
    } else {
      keys_.push_back({Kind::kOther, code});
    }
  }
}

platform::Key FakeConsoleDevice::next_key() {
  ++presents;
  if (keys_.empty() && on_keys_exhausted) {
    // A copy runs: the callback may replace or clear itself while it runs.
    const std::function<void()> callback = on_keys_exhausted;
    callback();
  }
  if (keys_.empty()) return {platform::Key::Kind::kEndOfInput, 0};
  const platform::Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace fakes
