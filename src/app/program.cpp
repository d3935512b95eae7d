// The whole application, and the random colour shared by the prompts and the statistics view.
#include "app/program.hpp"

#include "clocks/clocks.hpp"

namespace app {

void run_application(System& system, Program& program) {
  show_title_and_instructions(system);
  command_prompt(system, program);
}

double choose_colour(System& system) {
  system.clock.seed_random(system.clock.clock_seconds());
  double colour = 0;
  do {
    colour = clocks::floor_real(16 * system.clock.next_random());
  } while (colour == 0);
  return colour;
}

}  // namespace app
