// Run-time errors and the end of the program: statement-end checks, the report, the end steps.
#pragma once

#include <cstdint>

#include "core/real.hpp"
#include "core/run_time_error.hpp"
#include "core/site.hpp"

namespace console {
class Screen;
}
namespace files {
class Files;
}

namespace errors {

// At the end of a statement that did arithmetic: reports a pending error at this place.
void check_statement_end(core::PendingArithmetic& pending,
                         core::Site site = std::source_location::current());

// The normal end of the program; never returns.
[[noreturn]] void end_program();

// The one-line report: a line end, "Error", the number and the location in display form.
void write_report(console::Screen& screen, int number, std::uint32_t location);

// The end-of-program steps every end runs once: open files closed, and the start-up screen mode
// set again when the graphics screen is shown (which clears it). A report written on the
// graphics screen is written again on the cleared text screen, so the user still sees it.
struct Report {
  int number;
  std::uint32_t location;
};
void end_of_program_steps(console::Screen& screen, files::Files& files, const Report* report);

// The exit status: 0 for the normal end, the error number after a run-time error.
constexpr int exit_status(const Report* report) noexcept {
  return report == nullptr ? 0 : report->number;
}

}  // namespace errors
