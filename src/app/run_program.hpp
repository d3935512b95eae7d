// The top of the program: runs the application and turns every way it stops into an outcome.
#pragma once

#include <string>

#include "app/system.hpp"

namespace app {

struct Outcome {
  enum class Kind { kExit, kInputClosed };
  Kind kind = Kind::kExit;
  int exit_status = 0;
  // After a run-time error: the line that explains it, for standard error once the terminal is
  // restored (see errors::failure_message); empty otherwise.
  std::string failure_message;
};

// Runs the application on `system`: catches the normal end and run-time errors, writes the
// report, runs the end-of-program steps once. When the keys run out, no end step runs, as when
// the console is closed.
Outcome run_program(System& system);

}  // namespace app
