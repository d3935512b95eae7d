// The reliability suite's harness: expected logs, screen readings, kill checks, screens to try.
#include "support/reliability_harness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>

#include "support/other_user.hpp"

namespace support {

using e2e::control_sequences;
using e2e::ControlSequence;
using e2e::default_environment;
using e2e::ExitStatus;
using e2e::frame_ends_at;
using e2e::go_to_start_prompt;
using e2e::kDatePrompt;
using e2e::kEnter;
using e2e::kNamePrompt;
using e2e::kProgram;
using e2e::kSeparator;
using e2e::kWait;
using e2e::read_file;
using e2e::start_to_prompt;
using e2e::TempDir;
using e2e::wait_for_command_prompt;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

const std::vector<Record> kTwoRuns = {{"ivan", "01.02.2006", {0, 1, 15}},
                                      {"olga", "02.02.2006", {1, 1, 40}}};

// ---------------------------------------------------------------------------------------------
// Logs

std::string text_line(std::string_view text) {
  return "\"" + std::string(text) + "\"\r\n";
}

std::string time_lines(const Time& t) {
  return std::to_string(t.hours) + "\r\n" + std::to_string(t.minutes) + "\r\n" +
         std::to_string(t.seconds) + "\r\n";
}

std::string header(std::string_view name, std::string_view date) {
  return text_line(kSeparator) + text_line(name) + text_line(date);
}

// Records as a rewrite writes them: every line a text line.
std::string rewritten(const std::vector<Record>& records) {
  std::string log;
  for (const Record& r : records) {
    log += header(r.name, r.date);
    for (const int v : {r.time.hours, r.time.minutes, r.time.seconds})
      log += text_line(std::to_string(v));
  }
  return log;
}

// As the timing run of the last record left them: its time lines are number lines.
std::string as_written(const std::vector<Record>& records) {
  std::vector<Record> earlier(records.begin(), records.end() - 1);
  return rewritten(earlier) + header(records.back().name, records.back().date) +
         time_lines(records.back().time);
}

std::vector<Record> many_records(int count) {
  std::vector<Record> records;
  for (int i = 0; i < count; ++i) {
    records.push_back({"user" + std::to_string(i),
                       std::to_string(10 + i % 18) + ".0" + std::to_string(1 + i % 9) + ".2024",
                       Time::of(i * 97 % 20000)});
  }
  return records;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

LogFields load_log(const fs::path& directory) {
  return read_log_file(directory / "secunda.txt");
}

LogFields load_bytes(const std::string& bytes) {
  return read_fields(bytes);
}

int CaseResult::failures() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    failed += result->GetTestPartResult(i).failed();
  return failed;
}

// ---------------------------------------------------------------------------------------------
// Screens

std::optional<Time> time_line(const std::string& row) {
  static const std::regex pattern(R"(^ (\d+) : (\d+) : (\d+)$)");
  std::smatch m;
  if (!std::regex_match(row, m, pattern)) return std::nullopt;
  return Time{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

// The lowest time line on the screen: the last one the stopwatch printed.
std::optional<Time> last_time_shown(const Screen& screen) {
  for (int row = screen.rows(); row >= 1; --row)
    if (const std::optional<Time> t = time_line(screen.row_text(row))) return t;
  return std::nullopt;
}

// How many time lines the screen shows (a late tick jumps over seconds, so this counts ticks).
int time_lines_shown(const PtySession& session) {
  int count = 0;
  for (int row = 1; row <= session.screen().rows(); ++row)
    count += time_line(session.row_text(row)).has_value();
  return count;
}

bool shows_time_at_least(const PtySession& session, int seconds) {
  const std::optional<Time> t = last_time_shown(session.screen());
  return t && t->total() >= seconds;
}

// The error report on the screen, as "Error 61  at pgm-ctr: 1234 ": its number, or 0.
int reported_error(const Screen& screen) {
  static const std::regex pattern(R"(Error (\d+)  at pgm-ctr: \d+)");
  for (int row = 1; row <= screen.rows(); ++row) {
    std::smatch m;
    const std::string text = screen.row_text(row);
    if (std::regex_search(text, m, pattern)) return std::stoi(m[1]);
  }
  return 0;
}

bool shows_text(const PtySession& session, std::string_view text) {
  for (int row = 1; row <= session.screen().rows(); ++row)
    if (session.row_text(row).find(text) != std::string::npos) return true;
  return false;
}

SessionOptions options_in(const fs::path& directory, int speed) {
  SessionOptions o;
  o.working_directory = directory;
  o.environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(speed));
  return o;
}

std::vector<std::string> environment_with_speed(int speed) {
  std::vector<std::string> environment = default_environment();
  environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(speed));
  return environment;
}

void expect_terminal_restored(const PtySession& session, bool sixel) {
  EXPECT_TRUE(session.screen().cursor_visible()) << "the cursor is left hidden";
  EXPECT_TRUE(session.screen().pen_is_default()) << "colours not reset at the end";
  std::optional<ControlSequence> last_cursor_mode;
  std::optional<ControlSequence> last_region;
  for (const ControlSequence& c : control_sequences(session.output())) {
    if (c.parameters == "?25" && (c.final == 'h' || c.final == 'l')) last_cursor_mode = c;
    if (c.final == 'r' && (c.parameters.empty() || std::isdigit(c.parameters[0]))) last_region = c;
  }
  ASSERT_TRUE(last_cursor_mode.has_value());
  EXPECT_EQ(last_cursor_mode->final, 'h') << "the last cursor mode hides it";
  if (last_region) {
    EXPECT_TRUE(last_region->parameters.empty() || last_region->parameters == "1;25")
        << "scroll region left at " << last_region->parameters;
  }
  if (sixel) {
    int painted = 0;
    const Screen& screen = session.screen();
    for (int y = 0; y < screen.pixel_height(); ++y)
      for (int x = 0; x < screen.pixel_width(); ++x) painted += screen.pixel(x, y) != 0;
    EXPECT_EQ(painted, 0) << "the image is left on the screen";
  }
}

void expect_error_end(PtySession& session, int error) {
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == error) << status.describe();
  EXPECT_EQ(reported_error(session.screen()), error) << session.screen().dump();
  expect_terminal_restored(session, false);
}

// ---------------------------------------------------------------------------------------------
// The screens a signal or a resize is tried on

void reach_statistics_exit_menu(PtySession& session) {
  wait_for_command_prompt(session);
  session.send(std::string("statistika") + kEnter);
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.row_text(10) == kLeaveStatistics && frame_ends_at(session, {11, 1}, false);
      },
      kWait))
      << session.screen().dump();
}

const std::vector<ScreenCase> kScreens = {
    {"title wait", 4, false, false,
     [](PtySession& s) {
       ASSERT_TRUE(s.wait_until([&] { return e2e::shows_title(s); }, kWait)) << s.screen().dump();
     }},
    {"command prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send("ab");
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(8) == "ok ab" && frame_ends_at(s, {8, 6});
           },
           kWait));
     }},
    {"name prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string(1, kEnter));
       ASSERT_TRUE(s.wait_for_text(1, kNamePrompt, kWait)) << s.screen().dump();
       s.send("iv");
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(2) == "iv" && frame_ends_at(s, {2, 3});
           },
           kWait));
     }},
    {"date prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string(1, kEnter));
       ASSERT_TRUE(s.wait_for_text(1, kNamePrompt, kWait)) << s.screen().dump();
       s.send(std::string("ivan") + kEnter);
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(3) == kDatePrompt && frame_ends_at(s, {4, 1});
           },
           kWait))
           << s.screen().dump();
     }},
    {"start prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       go_to_start_prompt(s, "ivan", "03.03.2024");
     }},
    {"timing run", 20, false, true,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       go_to_start_prompt(s, "ivan", "03.03.2024");
       s.send(std::string(1, kEnter));
       ASSERT_TRUE(s.wait_until([&] { return shows_time_at_least(s, 2); }, kWait))
           << s.screen().dump();
     }},
    {"statistics view, a record's pause", 4, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string("statistika") + kEnter);
       // The first record's frame to its end: the cursor, hidden, below its time.
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.text_at(1, 1, 5) == "ivan " && frame_ends_at(s, {4, 1}, false);
           },
           kWait))
           << s.screen().dump();
     }},
    {"statistics view, exit menu", 20, false, false, reach_statistics_exit_menu},
    {"statistics view in sixel, exit menu", 20, true, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string("statistika") + kEnter);
       ASSERT_TRUE(
           s.wait_until([&] { return !s.screen().device_control_strings().empty(); }, kWait));
       s.pump(milliseconds(800));  // two records of 0.15 s each, then the exit menu
     }},
    {"statistics view, restart notice", 20, false, false,
     [](PtySession& s) {
       reach_statistics_exit_menu(s);
       s.send(std::string("n") + kEnter);
       ASSERT_TRUE(s.wait_until([&] { return e2e::shows_restart_notice(s); }, kWait))
           << s.screen().dump();
     }},
};

// ---------------------------------------------------------------------------------------------
// Whether a temporary of the log is in `directory`: a name of the log's with "." before it and
// "new" at its end.
bool temporary_left(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".secunda.txt.") && name.ends_with("new")) return true;
  }
  return false;
}

KillCheck kill_check(const std::vector<Record>& records, const std::string& name,
                     const std::string& date) {
  return {as_written(records), rewritten(records) + header(name, date), 6 * records.size()};
}

// The time the new record holds when the rest of a log after `prefix` is three number lines.
// Line feeds after the last line end read as part of it (a shorter rewrite leaves them until
// its cut).
std::optional<int> logged_time(std::string_view rest) {
  while (rest.ends_with("\r\n\n")) rest.remove_suffix(1);
  std::vector<int> numbers;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos || end == 0 || end > 9) return std::nullopt;
    for (const char c : rest.substr(0, end))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    numbers.push_back(std::stoi(std::string(rest.substr(0, end))));
    rest.remove_prefix(end + 2);
  }
  if (numbers.size() != 3) return std::nullopt;
  const Time t{numbers[0], numbers[1], numbers[2]};
  if (time_lines(Time::of(t.total())) != time_lines(t)) return std::nullopt;
  return t.total();
}

std::string as_read(std::string log) {
  const std::size_t mark = log.find('\x1A');
  if (mark == std::string::npos || mark == 0 || log[mark - 1] != '\r' ||
      log.find_first_not_of('\n', mark + 1) != std::string::npos)
    return log;
  log.resize(mark);
  return log + "\n";
}

// Empty when the log in `directory` is one a kill may leave: the log as it was, or a whole
// rewrite whose new record holds a time from `earliest` to `latest` (never the new header
// alone), either of them perhaps made longer behind a mark; and it loads with every line.
// Otherwise what is wrong.
std::string judge_log(const fs::path& directory, const KillCheck& check, int earliest, int latest) {
  const std::string log = as_read(read_file(directory / "secunda.txt"));
  std::size_t lines = 0;
  if (log == check.before) {
    lines = check.lines;
  } else if (log.starts_with(check.prefix)) {
    const std::optional<int> t = logged_time(std::string_view(log).substr(check.prefix.size()));
    if (!t) return "the new record's time lines are broken: " + printable(log);
    if (*t < earliest || *t > latest) {
      return "the log holds " + std::to_string(*t) + " s, not " + std::to_string(earliest) + ".." +
             std::to_string(latest);
    }
    lines = check.lines + 6;
  } else {
    return "neither the old log, nor it with the whole new header, nor a whole rewrite (" +
           std::to_string(log.size()) + " bytes): " + printable(log);
  }
  const LogFields loaded = load_log(directory);
  if (loaded.error != 0) return "the log does not load: error " + std::to_string(loaded.error);
  if (loaded.lines.size() != lines) {
    return "the log loads " + std::to_string(loaded.lines.size()) + " lines, not " +
           std::to_string(lines);
  }
  return {};
}

// A later timing run in `directory` must clear the temporaries a kill left: empty when it does
// and leaves a whole log with its own record last. Two files a user made are planted under
// names alike (of the old name, and of the form without its check value): they must stay.
std::string later_run_clears_temporary(const fs::path& directory) {
  const std::string mark = "the temporary a kill left\r\n";
  write_bytes(directory / kTemporary, mark);
  write_bytes(directory / kStaleTemporary, mark);
  PtySession session(options_in(directory, 50));
  start_to_prompt(session);
  go_to_start_prompt(session, "later", "02.03.2024");
  if (::testing::Test::HasFatalFailure()) return "the later run did not start";
  session.send(std::string(1, kEnter));
  if (!session.wait_until([&] { return shows_time_at_least(session, 0); }, kWait))
    return "the later run shows no time line";
  session.send(std::string(1, kInterruptKey));
  session.wait_exit(kWait);
  // The files planted under names alike are a user's, never the program's: they stay.
  if (!fs::exists(directory / kTemporary) || !fs::exists(directory / kStaleTemporary))
    return "a user's file named like a temporary was removed";
  fs::remove(directory / kTemporary);
  fs::remove(directory / kStaleTemporary);
  if (temporary_left(directory)) {
    std::string listing;
    for (const auto& entry : fs::directory_iterator(directory))
      listing += " " + entry.path().filename().string();
    return "the temporary is still there after the later run's first tick (directory:" + listing +
           ")\n" + session.screen().dump();
  }
  const LogFields loaded = load_log(directory);
  if (loaded.error != 0 || loaded.lines.size() < 6 ||
      loaded.lines[loaded.lines.size() - 5] != "later")
    return "the later run's log does not end with its record";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Other users

const std::string& program_for_nobody() {
  static const TempDir directory;  // lives as long as the test program
  static const std::string copy = [] {
    fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    const fs::path path = directory.path() / fs::path(kProgram).filename();
    fs::copy_file(kProgram, path);
    return path.string();
  }();
  return copy;
}

std::vector<std::string> run_as_nobody(const std::vector<std::string>& program) {
  return as_nobody(e2e::wrapped(program));
}

}  // namespace support
