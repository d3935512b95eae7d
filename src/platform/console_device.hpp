// What the layers ask of the terminal side: keys, presenting the screen, a beep.
#pragma once

#include "platform/key.hpp"

namespace platform {

// The layers never render: they change their models (cells, pixels) and this device shows them.
// Every blocking call presents pending output before it blocks.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Shows the models on the terminal, then waits for the next key.
  virtual Key next_key() = 0;
  // Shows the models on the terminal now (before a wait, at the end of the program).
  virtual void present() = 0;
  // The beep of byte 7; output goes on while it sounds.
  virtual void beep() = 0;
};

}  // namespace platform
