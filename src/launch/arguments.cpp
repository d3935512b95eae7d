// The command line: --help, --version and --export read as GNU programs read options, and a clear
// complaint about anything else.
#include "launch/arguments.hpp"

#include <getopt.h>

#include <vector>

namespace launch {

namespace {
constexpr std::string_view kUsage =
    "Usage: sekundomer [OPTION]\n"
    "\n"
    "A stopwatch for the text terminal (at least 80x25) that keeps a usage log.\n"
    "At the prompt 'ok ' type statistika for the statistics view, exit to leave, or\n"
    "anything else to start a timing run: your name, the date, Enter at the start\n"
    "prompt, then one time line per second until Ctrl-C or the terminal is closed.\n"
    "Keys: Enter ends a line, Backspace or Left rubs out, Esc clears the line.\n"
    "\n"
    "The usage log is secunda.txt in the current directory.\n"
    "\n"
    "      --export   write the usage log to standard output as CSV (UTF-8): a\n"
    "                 header row, then name,date,hours,minutes,seconds,total_seconds\n"
    "                 per run\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 at a normal end; 1 when --export fails or the terminal cannot\n"
    "move its cursor; 2 for a wrong argument; after a run-time error its number\n"
    "(for example 61 disk full, 75 log not writable, 14 or 7 log too large), with\n"
    "its cause on standard error; stopped by a signal (Ctrl-C, closing the\n"
    "terminal), that signal's status.\n";

enum : int { kExportOption = 1 };  // a value no short option has

// The option getopt_long refused, as the user typed it: `argument` is the last one it took,
// `refused` what it put in optopt (the letter of a short option, the value of a long one given an
// argument, 0 for an unknown long one).
std::string refused_option(const char* argument, int refused) {
  const bool long_option =
      refused == 0 || refused == kExportOption || refused == 'h' || refused == 'V';
  if (!long_option) return std::string("-") + static_cast<char>(refused);
  return argument == nullptr ? std::string() : std::string(argument);
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out + "'";
}

// getopt_long takes options anywhere among the arguments, a unique abbreviation of a long one
// ("--he"), and "--" for the end of the options. The first of --help and --version answers
// and nothing after it is looked at, as with GNU programs.
Request read_arguments(std::span<const char* const> arguments) {
  static const option kOptions[] = {{"export", no_argument, nullptr, kExportOption},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  // getopt_long reorders the pointers, never the texts; argv[0] is the program's name.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>("sekundomer"));
  for (const char* argument : arguments)
    argv.push_back(const_cast<char*>(argument ? argument : ""));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  opterr = 0;  // the complaints are the program's own
  optind = 0;  // 0: a scan from the start with its state reset, for each command line read
  bool export_log = false;
  for (;;) {
    const int got = getopt_long(argc, argv.data(), "hV", kOptions, nullptr);
    if (got == -1) break;
    switch (got) {
      case 'h':
        return {Request::Kind::kHelp, {}};
      case 'V':
        return {Request::Kind::kVersion, {}};
      case kExportOption:
        export_log = true;
        break;
      default: {
        const std::string typed = refused_option(argv[optind - 1], optopt);
        const std::size_t equals = typed.find('=');
        if (typed.starts_with("--") && equals != std::string::npos) {
          return {Request::Kind::kMistake,
                  "option " + quoted(typed.substr(0, equals)) + " takes no argument"};
        }
        return {Request::Kind::kMistake, "unknown option " + quoted(typed)};
      }
    }
  }
  if (optind < argc)
    return {Request::Kind::kMistake, "unexpected argument " + quoted(argv[optind])};
  return {export_log ? Request::Kind::kExport : Request::Kind::kRun, {}};
}

std::string usage_text() {
  return std::string(kUsage) + "\nReport bugs to: " SEKUNDOMER_BUG_REPORTS "\n";
}

std::string version_text() {
  return std::string("sekundomer ") + SEKUNDOMER_VERSION +
         "\n"
         "Copyright (C) " SEKUNDOMER_COPYRIGHT
         "\n"
         "License Expat (MIT): <https://spdx.org/licenses/MIT.html>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace launch
