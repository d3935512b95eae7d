// Wires the real terminal, file system and clock into the system and runs the program.
#include "launch/launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/run_program.hpp"
#include "app/system.hpp"
#include "console/screen.hpp"
#include "core/cp866.hpp"
#include "launch/arguments.hpp"
#include "launch/export_log.hpp"
#include "posix/locale_encoding.hpp"
#include "posix/posix_file_system.hpp"
#include "posix/posix_terminal.hpp"
#include "posix/terminfo.hpp"
#include "terminal/charset.hpp"
#include "terminal/terminal_console.hpp"

namespace launch {

namespace {

// Prints a text of --help or --version; a failed write (a full disk, a closed pipe) is reported
// and is not a success.
int print_text(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("sekundomer: standard output: write failed\n", stderr);
    return kExitFailure;
  }
  return 0;
}

// The stopwatch draws by moving the cursor with control sequences; a terminal that cannot move
// it, or moves it by other sequences (a VT52), would show a jumble of them, so the program says
// so and does not start. Input from a pipe needs no terminal.
bool terminal_unusable() {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return true;
  // An unset TERM or one without an entry is given the benefit of the doubt.
  const posix::TerminfoFacts facts = posix::read_terminfo(term, STDOUT_FILENO);
  return facts.found && !facts.ansi_cursor_addressing;
}

// The Russian texts need a character set with Cyrillic letters (UTF-8, KOI8-R, CP1251...); in
// any other they show as '?', and a hint says why: empty where the letters can be shown.
std::string cyrillic_hint(platform::TextEncoding& encoding, const std::string& codeset) {
  constexpr std::uint8_t kCyrillicA = 0x80;  // in code page 866
  if (terminal::Charset(encoding).glyph(kCyrillicA) != "?") return {};
  return "sekundomer: the locale's character set " + quoted(codeset) +
         " cannot show the program's Russian texts, which appear as '?'; a UTF-8 locale can "
         "(for example LANG=C.UTF-8)";
}

// After the terminal is put back: the shell's prompt is to start on a line of its own, also when
// the program's cursor stands after an error report; then the error's cause on standard error.
// The hint of the character set was written before the screen was taken, and the screens have
// covered it on a terminal: there it is written once more.
void finish_lines(const app::Outcome& outcome, const console::Screen& screen,
                  const std::string& hint) {
  if (screen.cursor().column != 1 && isatty(STDOUT_FILENO) == 1) {
    constexpr char kLineEnd[] = {core::kCr, core::kLf};
    ssize_t written = 0;
    do {
      written = ::write(STDOUT_FILENO, kLineEnd, sizeof kLineEnd);
    } while (written < 0 && errno == EINTR);
  }
  if (!hint.empty() && isatty(STDERR_FILENO) == 1) std::fprintf(stderr, "%s\n", hint.c_str());
  if (!outcome.failure_message.empty())
    std::fprintf(stderr, "%s\n", outcome.failure_message.c_str());
}

// The start-up refusals of the old console (an operating system older than version 2, too little
// memory for code, data and stack) cannot happen on Linux, so nothing is checked for them.
int run_stopwatch(std::unique_ptr<platform::TickClock> clock) {
  if (terminal_unusable()) {
    const char* term = std::getenv("TERM");
    std::fprintf(stderr,
                 "sekundomer: the terminal (TERM=%s) cannot move its cursor by the control "
                 "sequences sekundomer sends; run sekundomer in a terminal that can, such as "
                 "xterm\n",
                 quoted(term == nullptr ? "" : term).c_str());
    return kExitFailure;
  }
  const std::string codeset = posix::locale_codeset();
  posix::LocaleEncoding encoding(codeset);
  const std::string hint = cyrillic_hint(encoding, codeset);
  if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
  posix::PosixTerminal terminal;  // raw mode from the first moment: keys typed now stay queued
  terminal::TerminalConsole device(terminal, *clock, encoding);
  posix::PosixFileSystem file_system;
  app::System system(device, *clock, file_system);
  device.attach(system.screen, system.pixels);
  system.screen.start_at(device.start());
  clock->on_before_sleep([&device] { device.present(); });

  const app::Outcome outcome = app::run_program(system);

  // Unwinds what was changed on the terminal, its raw mode last; an exception on its way out
  // leaves through the device's destructor, which does the same.
  device.restore();
  finish_lines(outcome, system.screen, hint);
  if (outcome.kind == app::Outcome::Kind::kInputClosed) {
    // The keys ran out: end as closing the console ends the program.
    std::signal(SIGHUP, SIG_DFL);
    std::raise(SIGHUP);
  }
  return outcome.exit_status;
}

}  // namespace

int launch(std::span<const char* const> arguments, std::unique_ptr<platform::TickClock> clock) {
  const Request request = read_arguments(arguments);
  switch (request.kind) {
    case Request::Kind::kHelp:
      return print_text(usage_text());
    case Request::Kind::kVersion:
      return print_text(version_text());
    case Request::Kind::kMistake:
      std::fprintf(stderr, "sekundomer: %s\nTry 'sekundomer --help' for more information.\n",
                   request.mistake.c_str());
      return kExitUsage;
    case Request::Kind::kExport: {
      posix::PosixFileSystem file_system;
      return export_log(file_system, stdout, stderr);
    }
    case Request::Kind::kRun:
      break;
  }
  return run_stopwatch(std::move(clock));
}

}  // namespace launch
