// The top of the program.
#include "app/run_program.hpp"

#include "app/program.hpp"
#include "app/source_files.hpp"
#include "core/site.hpp"
#include "errors/errors.hpp"

namespace app {

Outcome run_program(System& system) {
  core::set_application_files(kSourceFiles);
  Program program;
  try {
    run_application(system, program);
  } catch (const core::ProgramEnd&) {
    errors::end_of_program_steps(system.screen, system.files, nullptr);
    return {};
  } catch (const core::RunTimeError& error) {
    // An arithmetic error still pending is the one reported.
    const int number = system.arithmetic.take().value_or(error.number);
    const errors::Report report{number, error.location};
    errors::write_report(system.screen, report.number, report.location);
    errors::end_of_program_steps(system.screen, system.files, &report);
    return {Outcome::Kind::kExit, errors::exit_status(&report)};
  } catch (const core::InputClosed&) {
    return {Outcome::Kind::kInputClosed, 0};
  }
}

}  // namespace app
