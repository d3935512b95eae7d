// Run-time errors and the end of the program.
#include "errors/errors.hpp"

#include <string>

#include "console/screen.hpp"
#include "core/number_text.hpp"
#include "files/files.hpp"

namespace errors {

void check_statement_end(core::PendingArithmetic& pending, core::Site site) {
  if (const auto number = pending.take()) throw core::RunTimeError{*number, site.location()};
}

void end_program() {
  throw core::ProgramEnd{};
}

void write_report(console::Screen& screen, int number, std::uint32_t location) {
  screen.set_report_colour();
  screen.end_line();
  screen.put_bytes("Error");
  screen.put_bytes(*core::format_number(number));
  screen.put_bytes(" at pgm-ctr:");
  screen.put_bytes(*core::format_number(location));
}

void end_of_program_steps(console::Screen& screen, files::Files& files, const Report* report) {
  files.close_all();
  screen.show_input_cursor(false);
  if (screen.mode() == console::Mode::kGraphics) {
    screen.leave_graphics_mode();
    if (report != nullptr) write_report(screen, report->number, report->location);
  }
}

}  // namespace errors
