// Runs the program on this process's terminal, file system and clock.
#pragma once

#include <memory>
#include <span>

#include "platform/tick_clock.hpp"

namespace launch {

// `arguments` are the command line's arguments after the program's name: none runs the
// stopwatch; --help, --version and --export do what they say. Returns the exit status. When
// the input ends or a signal stops the program, it ends the process the way that signal would,
// after putting the terminal back.
int launch(std::span<const char* const> arguments, std::unique_ptr<platform::TickClock> clock);

}  // namespace launch
