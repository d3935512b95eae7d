// The reliability suite's harness: logs as the program writes them, read back by the tests' own
// reader; what the screen shows of a run; what a kill may leave; the screens a signal is tried
// on; the checks of how a run ended and of the bytes it sent to the terminal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/dialogue.hpp"
#include "e2e/harness.hpp"
#include "support/log_reader.hpp"
#include "support/output_scan.hpp"

namespace support {

using e2e::PtySession;
using e2e::Screen;
using e2e::SessionOptions;

inline const std::filesystem::path kDamaged = std::filesystem::path(SK_FIXTURES) / "damaged";
inline constexpr char kEsc = 0x1B;
inline constexpr char kInterruptKey = 0x03;  // Ctrl-C: SIGINT from the line discipline
inline constexpr char kQuitKey = 0x1C;       // Ctrl-\: SIGQUIT
inline constexpr char kSuspendKey = 0x1A;    // Ctrl-Z: SIGTSTP
inline constexpr char kEofMark = 0x1A;       // the end-of-file mark in a log

// Names like a temporary's that the program never made: of earlier versions, and without the
// check value.
inline const std::string kTemporary = ".secunda.txt.new";
inline const std::string kStaleTemporary = ".secunda.txt.4321-0badf00d.new";
inline const std::string kNoMoreRecords = "zapisey bolshe net";
inline const std::string kNextPage = "next(y/n)?";
inline const std::string kLeaveStatistics = "n-vyhod iz statistiki";
inline const std::string kRestartNotice = "programmu nuzhno perezapustit'";

// ---------------------------------------------------------------------------------------------
// Logs

struct Time {
  int hours = 0, minutes = 0, seconds = 0;
  static Time of(int total) { return {total / 3600, total / 60 % 60, total % 60}; }
  int total() const { return hours * 3600 + minutes * 60 + seconds; }
};

struct Record {
  std::string name, date;
  Time time;
};

// A log of two runs (ivan 0:1:15, olga 1:1:40), as the second one left it.
extern const std::vector<Record> kTwoRuns;

std::string text_line(std::string_view text);
std::string time_lines(const Time& t);
std::string header(std::string_view name, std::string_view date);
// Records as a rewrite writes them: every line a text line.
std::string rewritten(const std::vector<Record>& records);
// As the timing run of the last record left them: its time lines are number lines.
std::string as_written(const std::vector<Record>& records);
std::vector<Record> many_records(int count);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// The log of `directory` read back by the tests' own reader (53: there is none).
LogFields load_log(const std::filesystem::path& directory);
LogFields load_bytes(const std::string& bytes);

// Whether a case of a table failed: counts the failures reported since it began.
class CaseResult {
 public:
  CaseResult() : failures_at_start_(failures()) {}
  bool passed() const { return failures() == failures_at_start_; }

 private:
  static int failures();
  int failures_at_start_;
};

// ---------------------------------------------------------------------------------------------
// Screens

std::optional<Time> time_line(const std::string& row);
// The lowest time line on the screen: the last one the stopwatch printed.
std::optional<Time> last_time_shown(const Screen& screen);
// How many time lines the screen shows (a late tick jumps over seconds, so this counts ticks).
int time_lines_shown(const PtySession& session);
bool shows_time_at_least(const PtySession& session, int seconds);
// The error report on the screen, as "Error 61  at pgm-ctr: 1234 ": its number, or 0.
int reported_error(const Screen& screen);
bool shows_text(const PtySession& session, std::string_view text);
SessionOptions options_in(const std::filesystem::path& directory, int speed);
std::vector<std::string> environment_with_speed(int speed);

// The terminal as the program left it: cursor shown, colours, scroll region and images reset.
void expect_terminal_restored(const PtySession& session, bool sixel);
// How the program ended on a failure: its status and report, and the terminal it left.
void expect_error_end(PtySession& session, int error);

// The screens a signal or a resize is tried on, each with the way there.
struct ScreenCase {
  const char* name;
  int speed;
  bool sixel;
  bool timing;  // a timing run: the log gets its record
  // Drives the program from its start to the screen; the session is started already.
  void (*reach)(PtySession&);
};
extern const std::vector<ScreenCase> kScreens;
void reach_statistics_exit_menu(PtySession& session);

// ---------------------------------------------------------------------------------------------
// What a kill may leave

// Whether a temporary of the log is in `directory`: a name of the log's with "." before it and
// "new" at its end.
bool temporary_left(const std::filesystem::path& directory);

struct KillCheck {
  std::string before;   // the log as it was before the run
  std::string prefix;   // the earlier records and the header as a tick's rewrite writes them
  std::size_t lines{};  // lines of the log before the run
};
KillCheck kill_check(const std::vector<Record>& records, const std::string& name,
                     const std::string& date);
// The time the new record holds when the rest of a log after a prefix is three number lines.
std::optional<int> logged_time(std::string_view rest);
// A log made longer in place behind an end-of-data mark (its last line feed a mark, line feeds
// after it) as it reads: its last line feed back. Any other log as it is.
std::string as_read(std::string log);
// Empty when the log in `directory` is one a kill may leave: the log as it was, or a whole
// rewrite whose new record holds a time from `earliest` to `latest`; and it reads back with
// every line. Otherwise what is wrong.
std::string judge_log(const std::filesystem::path& directory, const KillCheck& check, int earliest,
                      int latest);
// Empty when a later timing run in `directory` clears the temporaries a kill left and leaves a
// whole log with its own record last; otherwise what is wrong.
std::string later_run_clears_temporary(const std::filesystem::path& directory);

// ---------------------------------------------------------------------------------------------
// Other users

// The program as the unprivileged user can start it: a copy in a directory anyone may enter.
const std::string& program_for_nobody();
// The program (wrapped as the harness wraps it) run as the unprivileged user.
std::vector<std::string> run_as_nobody(const std::vector<std::string>& program);

}  // namespace support
