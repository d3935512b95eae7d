// The top of the program.
#include "app/run_program.hpp"

#include <optional>

#include "app/program.hpp"
#include "app/screen_texts.hpp"
#include "app/source_files.hpp"
#include "core/site.hpp"
#include "errors/errors.hpp"
#include "errors/failure_message.hpp"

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
    const std::optional<int> pending = system.arithmetic.take();
    const int number = pending.value_or(error.number);
    const errors::Report report{number, error.location};
    errors::write_report(system.screen, report.number, report.location);
    errors::end_of_program_steps(system.screen, system.files, &report);
    // The cause belongs to the raised error, not to a pending one reported in its place.
    const platform::FailureCause cause = pending ? platform::FailureCause{} : error.cause;
    return {Outcome::Kind::kExit, errors::exit_status(&report),
            errors::failure_message(number, cause, texts::kLogName.view())};
  } catch (const core::InputClosed&) {
    return {Outcome::Kind::kInputClosed, 0, {}};
  }
}

}  // namespace app
