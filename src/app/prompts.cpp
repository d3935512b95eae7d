// The command prompt and the name, date and start prompts of a timing run.
#include "app/program.hpp"
#include "app/screen_texts.hpp"
#include "errors/errors.hpp"

namespace app {

void command_prompt(System& system, Program& program) {
  console::Screen& screen = system.screen;
  console::LineInput& input = system.input;

  input.read_input_line(texts::kCommandPrompt, false);
  program.command = input.take_text_field();
  if (program.command == texts::kStatistics) browse_statistics(system, program);
  if (program.command == texts::kExit) errors::end_program();
  screen.clear_screen();

  program.text_colour = core::Real::store(choose_colour(system), system.arithmetic);
  errors::check_statement_end(system.arithmetic);
  screen.set_color(program.text_colour.value());

  screen.print_text(texts::kAskName);
  screen.end_line();
  input.read_input_line("", false);
  program.user_name = input.take_text_field();
  if (program.user_name == texts::kStatistics) browse_statistics(system, program);
  if (program.user_name == texts::kExit) errors::end_program();

  screen.print_text(texts::kAskDate);
  screen.end_line();
  input.read_input_line("", false);
  program.date_text = input.take_text_field();
  if (program.date_text == texts::kExit) errors::end_program();

  input.read_input_line(texts::kStartPrompt, true);
  program.start_value = core::Real::store(input.take_number_field(), system.arithmetic);
  errors::check_statement_end(system.arithmetic);

  screen.print_text(texts::kRecordSeparator);
  screen.end_line();
  start_timing_run(system, program);
}

}  // namespace app
