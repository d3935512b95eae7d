// The line that explains a run-time error to the user once the terminal is back to normal.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace errors {

// "sekundomer: " and the cause of error `number` in plain words, naming the file or directory
// it concerns; no line end. `cause` is the file system's account of the failure (its path may be
// empty); `log_name` is the file named where the cause names none. Control bytes of a name are
// shown as '?', so a name cannot act on the terminal.
std::string failure_message(int number, const platform::FailureCause& cause,
                            std::string_view log_name);

// The system's error number (an errno value) in plain words, as "permission denied"; "" for 0.
std::string error_code_words(int error_code);

}  // namespace errors
