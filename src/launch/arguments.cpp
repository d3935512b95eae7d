// The command line: --help, --version and --export, and a clear complaint about anything else.
#include "launch/arguments.hpp"

namespace launch {

namespace {
constexpr std::string_view kUsage =
    "Usage: sekundomer [--export | --help | --version]\n"
    "\n"
    "A stopwatch for the text terminal (at least 80x25) that keeps a usage log.\n"
    "At the prompt 'ok ' type statistika for the statistics view, exit to leave, or\n"
    "anything else to start a timing run: your name, the date, Enter at the start\n"
    "prompt, then one time line per second until Ctrl-C or the terminal is closed.\n"
    "Keys: Enter ends a line, Backspace or Left rubs out, Esc clears the line.\n"
    "\n"
    "The usage log is secunda.txt in the current directory.\n"
    "\n"
    "  --export   write the usage log to standard output as CSV (UTF-8): a header\n"
    "             row, then name,date,hours,minutes,seconds,total_seconds per run\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 at a normal end; 1 when --export fails or the terminal cannot\n"
    "move its cursor; 2 for a wrong argument; after a run-time error its number\n"
    "(for example 61 disk full, 75 log not writable, 14 or 7 log too large);\n"
    "stopped by a signal (Ctrl-C, closing the terminal), that signal's status.\n";
}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out + "'";
}

Request read_arguments(std::span<const char* const> arguments) {
  if (arguments.empty()) return {};
  const std::string_view first = arguments[0] == nullptr ? "" : arguments[0];
  if (arguments.size() > 1) {
    const std::string_view second = arguments[1] == nullptr ? "" : arguments[1];
    return {Request::Kind::kMistake, "unexpected argument " + quoted(second)};
  }
  if (first == "--help" || first == "-h") return {Request::Kind::kHelp, {}};
  if (first == "--version" || first == "-V") return {Request::Kind::kVersion, {}};
  if (first == "--export") return {Request::Kind::kExport, {}};
  if (first.starts_with("-")) return {Request::Kind::kMistake, "unknown option " + quoted(first)};
  return {Request::Kind::kMistake, "unexpected argument " + quoted(first)};
}

std::string_view usage_text() {
  return kUsage;
}

std::string version_text() {
  return std::string("sekundomer ") + SEKUNDOMER_VERSION + "\n";
}

}  // namespace launch
