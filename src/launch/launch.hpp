// Runs the program on this process's terminal, file system and clock.
#pragma once

#include <memory>

#include "platform/tick_clock.hpp"

namespace launch {

// Returns the exit status. When the input ends or a signal stops the program, it ends the
// process the way that signal would, after putting the terminal back.
int launch(std::unique_ptr<platform::TickClock> clock);

}  // namespace launch
