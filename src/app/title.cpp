// The title screen, written over what the terminal shows, and the instruction screen.
#include "app/program.hpp"
#include "app/screen_texts.hpp"

namespace app {

void show_title_and_instructions(System& system) {
  console::Screen& screen = system.screen;
  screen.set_color(14);
  screen.locate(10, 32);
  screen.print_text(texts::kTitle);
  screen.end_line();
  screen.locate(12, 31);
  screen.print_text(texts::kAuthor);
  screen.end_line();
  screen.locate(24, 27);
  screen.print_text(texts::kVersion);
  screen.end_line();  // on row 24: scrolls the title and everything above it up one row

  system.clock.wait_seconds(4);

  screen.clear_screen();
  for (const std::string_view line :
       {texts::kInstructionStatistics.view(), std::string_view(), texts::kInstructionExit.view(),
        std::string_view(), texts::kInstructionMinimise1.view(),
        texts::kInstructionMinimise2.view(), std::string_view()}) {
    screen.print_text(line);
    screen.end_line();
  }
}

}  // namespace app
