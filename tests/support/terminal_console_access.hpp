// What a console device learnt at start-up about its terminal, read by the tests: much of it (the
// cell size a cell view never draws by, a sixel limit the screen fits within) shows in no output.
#pragma once

#include "terminal/terminal_console.hpp"

namespace support {

struct TerminalConsoleAccess {
  static const terminal::Capabilities& capabilities(const terminal::TerminalConsole& device) {
    return device.capabilities_;
  }
};

inline const terminal::Capabilities& capabilities_of(const terminal::TerminalConsole& device) {
  return TerminalConsoleAccess::capabilities(device);
}

}  // namespace support
