// The command line: what the user asked for, and the texts of --help and --version.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace launch {

struct Request {
  enum class Kind { kRun, kHelp, kVersion, kExport, kMistake };
  Kind kind = Kind::kRun;
  std::string mistake;  // for kMistake: the one-line complaint, without the program's name
};

// No argument runs the stopwatch; the options do what they name, read as GNU programs read them
// (anywhere on the line, unique abbreviations, "--" ends them; the first of --help and
// --version answers); an unknown option or any other argument is a mistake.
Request read_arguments(std::span<const char* const> arguments);

// A text from outside (an argument, TERM) in single quotes for a message: control bytes become
// '?', so the message cannot act on the terminal it is shown on.
std::string quoted(std::string_view text);

// The usage text of --help (with where to report bugs), and the text of --version (the version,
// its copyright and its licence).
std::string usage_text();
std::string version_text();

// Exit statuses of the command line's own outcomes.
inline constexpr int kExitFailure = 1;  // --export could not do its work; no usable terminal
inline constexpr int kExitUsage = 2;    // a mistake on the command line

}  // namespace launch
