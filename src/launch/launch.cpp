// Wires the real terminal, file system and clock into the system and runs the program.
#include "launch/launch.hpp"

#include <csignal>

#include "app/run_program.hpp"
#include "app/system.hpp"
#include "platform/posix/posix_file_system.hpp"
#include "platform/posix/posix_terminal.hpp"
#include "platform/render/session.hpp"

namespace launch {

// The start-up refusals of the old console (an operating system older than version 2, too little
// memory for code, data and stack) cannot happen on Linux, so nothing is checked here.
int launch(std::unique_ptr<platform::TickClock> clock) {
  posix::PosixTerminal terminal;  // raw mode from the first moment: keys typed now stay queued
  render::Session session(terminal);
  posix::PosixFileSystem file_system;
  app::System system(session, *clock, file_system);
  session.attach(system.screen, system.pixels);
  system.screen.start_at(session.start());
  clock->on_before_sleep([&session] { session.present(); });

  const app::Outcome outcome = app::run_program(system);

  session.restore();
  terminal.restore();
  if (outcome.kind == app::Outcome::Kind::kInputClosed) {
    // The keys ran out: end as closing the console ends the program.
    std::signal(SIGHUP, SIG_DFL);
    std::raise(SIGHUP);
  }
  return outcome.exit_status;
}

}  // namespace launch
