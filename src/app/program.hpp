// The stopwatch's program-wide values and its parts, as straight-line code over the layers.
#pragma once

#include <string>
#include <vector>

#include "app/system.hpp"
#include "core/real.hpp"
#include "core/text.hpp"

namespace app {

// The loaded lines of the usage log.
using LoadedLines = std::vector<core::Text>;

struct Program {
  core::Text command;  // the command prompt's text; the statistics view's answers too
  core::Text user_name;
  core::Text date_text;
  core::Real text_colour;
  core::Real start_value;
  core::Real elapsed;  // the elapsed seconds of the timing run
  LoadedLines lines;
};

// The title screen, the four-second wait and the instruction screen.
void show_title_and_instructions(System& system);
// The command prompt and the timing-run prompts; hands over to the statistics view or the
// timing run, neither of which returns.
[[noreturn]] void command_prompt(System& system, Program& program);
// The statistics view; never returns.
[[noreturn]] void browse_statistics(System& system, Program& program);
// The start of a timing run (record header appended, log loaded) and the stopwatch loop.
[[noreturn]] void start_timing_run(System& system, Program& program);

// The stopwatch loop of a timing run; never returns.
[[noreturn]] void run_stopwatch(System& system, Program& program);

// The whole application: title, instructions, command prompt.
[[noreturn]] void run_application(System& system, Program& program);

// A random colour 1-15 seeded from the time of day.
double choose_colour(System& system);

}  // namespace app
