// End-to-end tests: the program (on a faster clock) in a pseudo-terminal, read through libvterm
// the way a user's terminal shows it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

using std::chrono::milliseconds;

constexpr char kEsc = 0x1B;
constexpr char kInterruptKey = 0x03;  // Ctrl-C: the line discipline turns it into SIGINT
constexpr char kDelete = 0x7F;        // Backspace as most terminals send it
constexpr char kCtrlH = 0x08;         // Backspace as some terminals send it

const std::string kInstructions[] = {
    "введите statistika для получения статистики использования программы",
    "",
    "введите exit для выхода из программы",
    "",
    "сворачивать программу нельзя т.к. в свёрнутом",
    "состоянии происходит потеря времени",
    "",
};
// libvterm's colour index for the PC colours the program uses: yellow (14) is SGR 93, bright
// ANSI yellow; black (0) is SGR 40.
constexpr int kYellowIndex = 11;
constexpr int kBlackIndex = 0;

// A log of one finished run (ivan, 0:1:15), and the same record after a later run has
// loaded and rewritten it (its time lines turned into text lines).
const std::string kIvanLog = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n15\r\n";
const std::string kIvanRewritten =
    "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n\"0\"\r\n\"1\"\r\n\"15\"\r\n";

std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

struct Time {
  int hours = 0, minutes = 0, seconds = 0;
  int total() const { return hours * 3600 + minutes * 60 + seconds; }
};

std::ostream& operator<<(std::ostream& out, const Time& t) {
  return out << t.hours << ':' << t.minutes << ':' << t.seconds;
}

std::optional<Time> time_line(const std::string& row) {
  static const std::regex pattern(R"(^ (\d+) : (\d+) : (\d+)$)");
  std::smatch m;
  if (!std::regex_match(row, m, pattern)) return std::nullopt;
  return Time{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

// The lowest time line on the screen: the last one the stopwatch printed.
std::optional<Time> last_time_shown(const PtySession& session) {
  for (int row = session.screen().rows(); row >= 1; --row)
    if (const std::optional<Time> t = time_line(session.row_text(row))) return t;
  return std::nullopt;
}

std::string time_lines(const Time& t) {
  return std::to_string(t.hours) + "\r\n" + std::to_string(t.minutes) + "\r\n" +
         std::to_string(t.seconds) + "\r\n";
}

// The terminal as the program left it: cursor shown, colours and scroll region reset.
void expect_terminal_restored(const PtySession& session) {
  EXPECT_TRUE(session.screen().cursor_visible());
  EXPECT_TRUE(session.screen().pen_is_default()) << "colours not reset at the end";
  std::optional<ControlSequence> last_cursor_mode;
  std::optional<ControlSequence> last_scroll_region;
  for (const ControlSequence& c : control_sequences(session.output())) {
    if (c.parameters == "?25" && (c.final == 'h' || c.final == 'l')) last_cursor_mode = c;
    if (c.final == 'r' && (c.parameters.empty() || std::isdigit(c.parameters[0]))) {
      last_scroll_region = c;
    }
  }
  ASSERT_TRUE(last_cursor_mode.has_value());
  EXPECT_EQ(last_cursor_mode->final, 'h') << "the cursor is left hidden";
  if (last_scroll_region) {
    const bool whole_screen =
        last_scroll_region->parameters.empty() || last_scroll_region->parameters == "1;25";
    EXPECT_TRUE(whole_screen) << "scroll region left at " << last_scroll_region->parameters;
  }
}

void expect_no_error_report(const PtySession& session) {
  for (int row = 1; row <= session.screen().rows(); ++row)
    EXPECT_EQ(session.row_text(row).find("Error"), std::string::npos) << session.screen().dump();
}

class EndToEnd : public ::testing::Test {
 protected:
  SessionOptions options(int speed = 20) const {
    SessionOptions o;
    o.working_directory = dir_.path();
    o.environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(speed));
    return o;
  }

  std::vector<std::string> environment(int speed = 20) const { return options(speed).environment; }

  std::filesystem::path log_path() const { return dir_.path() / "secunda.txt"; }
  void write_log(const std::string& bytes) const {
    std::ofstream(log_path(), std::ios::binary) << bytes;
  }

  // From the command prompt through the name, date and start prompts into a timing run.
  void start_timing_run(PtySession& session, const std::string& name, const std::string& date) {
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, name, date));
    EXPECT_EQ(session.text_at(5, 1, 7), "старт? ");
    session.send(std::string(1, kEnter));
    ASSERT_TRUE(session.wait_until([&] { return session.row_text(6) == kSeparator; }, kWait))
        << session.screen().dump();
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// The harness's terminal: what it shows, keeps and answers (tested without a program).

TEST(TerminalFilter, PullsStringsAndAnswersQueries) {
  const std::string esc(1, kEsc);
  struct Case {
    const char* name;
    std::string bytes;
    bool sixel;
    bool cell_size;
    std::string row1;
    std::string reply;
    std::size_t dcs;
    std::size_t apc;
  };
  const Case cases[] = {
      {"sixel string taken out", "ab" + esc + "Pq#0;2;0;0;0~~-" + esc + "\\cd", false, false,
       "abcd", "", 1, 0},
      {"kitty graphics string taken out", "ab" + esc + "_Gi=1,a=q;AAAA" + esc + "\\cd", false,
       false, "abcd", "", 0, 1},
      {"string cut short by a new sequence", "a" + esc + "Pq#0" + esc + "[1mb", false, false, "ab",
       "", 1, 0},
      {"cursor report after the text before it", "xyz\r\n12" + esc + "[6n", false, false, "xyz",
       esc + "[2;3R", 0, 0},
      {"device attributes", esc + "[c", false, false, "", esc + "[?62;22c", 0, 0},
      {"device attributes of a sixel terminal", esc + "[0c", true, false, "", esc + "[?62;22;4c", 0,
       0},
      {"cell size not known", esc + "[16t", false, false, "", "", 0, 0},
      {"cell size", esc + "[16t", false, true, "", esc + "[6;16;8t", 0, 0},
      {"other sequences reach the screen", esc + "[5Cx" + esc + "[2;1HПривет", false, false,
       "     x", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(25, 80);
    screen.set_sixel(c.sixel);
    screen.set_answer_cell_size(c.cell_size);
    std::string replies;
    // Fed byte by byte, as reads may split a sequence anywhere.
    for (const char b : c.bytes)
      screen.feed(std::string_view(&b, 1), [&](std::string_view r) { replies += r; });
    EXPECT_EQ(screen.row_text(1), c.row1);
    EXPECT_EQ(replies, c.reply);
    EXPECT_EQ(screen.device_control_strings().size(), c.dcs);
    EXPECT_EQ(screen.application_program_commands().size(), c.apc);
  }
}

TEST(TerminalFilter, PaintsSixelImagesWhereATerminalPutsThem) {
  const std::string esc(1, kEsc);
  // Two red columns six pixels high, then one green column in the band below.
  const std::string image = esc + "P0;1q\"1;1;2;12#1;2;100;0;0!2~-#2;2;0;100;0~" + esc + "\\";
  struct Case {
    const char* name;
    std::string before;
    int x, y;
  };
  const Case cases[] = {
      {"at the cursor's cell", esc + "[3;5H", 32, 32},
      {"at the corner in display mode", esc + "[?80h" + esc + "[3;5H", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(25, 80);
    screen.feed(c.before + image);
    EXPECT_EQ(screen.pixel(c.x, c.y), 0xFF0000u);
    EXPECT_EQ(screen.pixel(c.x + 1, c.y + 5), 0xFF0000u);
    EXPECT_EQ(screen.pixel(c.x + 2, c.y), 0u);
    EXPECT_EQ(screen.pixel(c.x, c.y + 6), 0x00FF00u);
    EXPECT_EQ(screen.pixel(c.x + 1, c.y + 6), 0u);
    EXPECT_EQ(screen.pixel(c.x, c.y + 12), 0u);
    screen.feed(esc + "[2J");
    EXPECT_EQ(screen.pixel(c.x, c.y), 0u) << "erasing the display keeps the image";
  }
}

// ---------------------------------------------------------------------------------------------
// Title and instruction screens

TEST_F(EndToEnd, TitleStandsOverPriorContentShiftedUpOneRow) {
  PtySession session(options(4));  // a slower clock: the title stays for about a second
  // A terminal full of earlier output with a shell prompt on the last row.
  std::string prior;
  for (int row = 1; row <= 24; ++row) prior += "prior " + std::to_string(row) + "\r\n";
  prior += "$ sekundomer";
  session.prefill(prior);
  session.start({kProgram});
  ASSERT_TRUE(session.wait_until([&] { return shows_title(session); }, kWait))
      << session.screen().dump();

  std::vector<std::string> expected(26);
  for (int row = 1; row <= 22; ++row) expected[row] = "prior " + std::to_string(row + 1);
  expected[9] = padded(expected[9], 31) + "секундомер";
  expected[11] = padded(expected[11], 30) + "автор K.M.R.";
  expected[23] = padded("prior 24", 26) + "версия от 26.07.2006";
  expected[24] = "";
  expected[25] = "$ sekundomer";
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(session.row_text(row), expected[row]);
  }
  struct Title {
    int row, column;
  };
  for (const Title t : {Title{9, 32}, Title{11, 31}, Title{23, 27}}) {
    SCOPED_TRACE("title row " + std::to_string(t.row));
    EXPECT_EQ(session.screen().colours(t.row, t.column).foreground, kYellowIndex);
    EXPECT_EQ(session.screen().colours(t.row, t.column).background, kBlackIndex);
  }
  EXPECT_FALSE(session.screen().cursor_visible()) << "the cursor shows while nothing is typed";
}

TEST_F(EndToEnd, InstructionScreenIsYellowOnBlackWithCyrillicText) {
  PtySession session(options());
  session.prefill("earlier output\r\n$ ");
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  for (int row = 1; row <= 7; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(session.row_text(row), kInstructions[row - 1]);
  }
  EXPECT_EQ(session.text_at(8, 1, 3), "ok ");
  for (int row = 9; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;

  // Every cell of the cleared screen is black; every character is yellow.
  int yellow_cells = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const CellColours c = session.screen().colours(row, column);
      ASSERT_EQ(c.background, kBlackIndex) << "row " << row << " column " << column;
      if (session.text_at(row, column, 1) != " ") {
        ASSERT_EQ(c.foreground, kYellowIndex) << "row " << row << " column " << column;
        ++yellow_cells;
      }
    }
  }
  EXPECT_GT(yellow_cells, 150);
  EXPECT_TRUE(session.screen().cursor_visible());
  EXPECT_EQ(session.screen().cursor(), (Position{8, 4}));
}

TEST_F(EndToEnd, TooSmallATerminalIsNamedAndTheProgramStartsOnceItIsLargeEnough) {
  SessionOptions o = options();
  o.rows = 20;
  o.columns = 60;
  PtySession session(o);
  session.start({kProgram});
  ASSERT_TRUE(session.wait_for_text(1, "80x25", kWait)) << session.screen().dump();
  session.pump(milliseconds(300));  // longer than the title would stand at this speed
  for (int row = 1; row <= 20; ++row)
    EXPECT_EQ(session.row_text(row).find("секундомер"), std::string::npos)
        << "drawn on a terminal too small for it\n"
        << session.screen().dump();

  session.resize(25, 80);
  ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(session));
  EXPECT_EQ(session.row_text(3), kInstructions[2]);
  session.send(std::string("exit") + kEnter);
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
}

// ---------------------------------------------------------------------------------------------
// The command prompt

TEST_F(EndToEnd, ExitCommandEndsWithTheScreenKeptAndTheCursorShown) {
  struct Case {
    const char* typed;
    bool ends;
  };
  const Case cases[] = {{"exit", true}, {"   exit", true}, {"exit,now", true}, {"exit ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    TempDir dir;
    SessionOptions o = options();
    o.working_directory = dir.path();
    PtySession session(o);
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string(c.typed) + kEnter);
    if (!c.ends) {
      EXPECT_TRUE(session.wait_for_text(1, kNamePrompt, kWait)) << session.screen().dump();
      continue;
    }
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_TRUE(status.finished && status.signal == 0 && status.exit_code == 0)
        << status.describe();
    for (int row = 1; row <= 7; ++row)
      EXPECT_EQ(session.row_text(row), kInstructions[row - 1]) << "row " << row;
    EXPECT_EQ(session.row_text(8), std::string("ok ") + c.typed);
    EXPECT_EQ(session.screen().cursor(), (Position{9, 1}));
    expect_terminal_restored(session);
    expect_no_error_report(session);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "secunda.txt"));
  }
}

TEST_F(EndToEnd, ErasingKeysGoBackAcrossAWrappedRow) {
  struct Case {
    const char* name;
    std::string key;
  };
  const Case cases[] = {
      {"Backspace (DEL)", std::string(1, kDelete)},
      {"Backspace (Ctrl-H)", std::string(1, kCtrlH)},
      {"Left arrow", std::string(1, kEsc) + "[D"},
  };
  const std::string first_row = "ok " + std::string(77, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(options());
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string(77, 'a') + "bbb");
    ASSERT_TRUE(session.wait_until(
        [&] {
          return session.row_text(9) == "bbb" && frame_ends_at(session, {9, 4});
        },
        kWait))
        << session.screen().dump();
    EXPECT_EQ(session.row_text(8), first_row);
    EXPECT_EQ(session.screen().cursor(), (Position{9, 4}));

    for (int i = 0; i < 4; ++i) session.send(c.key);
    ASSERT_TRUE(session.wait_until(
        [&] {
          return session.row_text(9).empty() && session.row_text(8) == first_row.substr(0, 79) &&
                 frame_ends_at(session, {8, 80});
        },
        kWait))
        << session.screen().dump();
    EXPECT_EQ(session.screen().cursor(), (Position{8, 80}));
    EXPECT_TRUE(session.screen().cursor_visible());

    // Esc blanks what is left; the line typed afterwards is all the editor holds.
    session.send(std::string(1, kEsc));
    ASSERT_TRUE(session.wait_until(
        [&] {
          return session.row_text(8) == "ok" && frame_ends_at(session, {8, 4});
        },
        kWait))
        << session.screen().dump();
    EXPECT_EQ(session.screen().cursor(), (Position{8, 4}));
    session.send(std::string("exit") + kEnter);
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_EQ(status.exit_code, 0) << status.describe() << "\n" << session.screen().dump();
  }
}

TEST_F(EndToEnd, KeysTypedDuringTheTitleAreKeptAndNotEchoedByTheTerminal) {
  PtySession session(options(4));
  session.start({kProgram});
  ASSERT_TRUE(session.wait_for_text(9, "секундомер", kWait)) << session.screen().dump();
  session.send(std::string("exit") + kEnter);
  session.pump(milliseconds(200));
  ASSERT_EQ(session.row_text(9).find("секундомер"), 31u) << "the title is gone too early";
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(session.row_text(row).find("exit"), std::string::npos) << "echoed during the title\n"
                                                                     << session.screen().dump();

  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
  EXPECT_EQ(session.row_text(8), "ok exit") << session.screen().dump();
}

// ---------------------------------------------------------------------------------------------
// The break key

TEST_F(EndToEnd, BreakKeyAtThePromptEndsBySigintWithTheTerminalRestored) {
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  session.send("ab");
  ASSERT_TRUE(session.wait_until([&] { return session.row_text(8) == "ok ab"; }, kWait));
  session.send(std::string(1, kInterruptKey));
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.signal, SIGINT) << status.describe();
  expect_terminal_restored(session);
  expect_no_error_report(session);
  EXPECT_EQ(session.row_text(3), kInstructions[2]);
  EXPECT_EQ(session.row_text(8), "ok ab");
}

TEST_F(EndToEnd, BreakKeyLeavesTheTerminalModesAsTheShellHadThem) {
  PtySession session(options());
  // The shell survives the break key (its trap is a handler, which the program does not
  // inherit) and records the terminal modes before and after the program.
  session.start({"/bin/sh", "-c",
                 "stty -a > before.txt; trap : INT; \"$1\"; echo $? > status.txt; "
                 "stty -a > after.txt",
                 "sh", kProgram});
  ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(session));
  session.send(std::string(1, kInterruptKey));
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.exit_code, 0) << status.describe();

  EXPECT_EQ(read_file(dir_.path() / "status.txt"), "130\n");  // 128 + SIGINT
  const std::string before = read_file(dir_.path() / "before.txt");
  const std::string after = read_file(dir_.path() / "after.txt");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  std::istringstream words(after);
  const std::set<std::string> settings{std::istream_iterator<std::string>(words), {}};
  for (const char* mode : {"icanon", "echo", "isig", "ixon", "icrnl"})
    EXPECT_EQ(settings.count(mode), 1u) << mode << " is off\n" << after;
  EXPECT_TRUE(session.screen().cursor_visible());
}

// ---------------------------------------------------------------------------------------------
// A timing run

TEST_F(EndToEnd, TimingRunStoppedByTheBreakKeyLogsTheLastTimeShown) {
  write_log(kIvanLog);
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  ASSERT_NO_FATAL_FAILURE(start_timing_run(session, "tester", "01.02.2024"));
  EXPECT_EQ(session.row_text(2), "tester");
  EXPECT_EQ(session.row_text(4), "01.02.2024");

  // Twenty lines: the eighteenth reaches row 24 and from then on the screen scrolls.
  ASSERT_TRUE(
      session.wait_until([&] { return session.text_at(23, 1, 12) == " 0 : 0 : 19 "; }, kWait))
      << session.screen().dump();
  session.send_signal(SIGINT);
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.signal, SIGINT) << status.describe();

  const std::optional<Time> last = last_time_shown(session);
  ASSERT_TRUE(last.has_value()) << session.screen().dump();
  const int shift = last->total() - 19;  // a tick may have come before the signal
  ASSERT_TRUE(shift == 0 || shift == 1) << *last;
  // What stood above the time lines has moved up with them.
  if (shift == 0) {
    EXPECT_EQ(session.row_text(1), "01.02.2024");
  }
  EXPECT_EQ(session.text_at(2 - shift, 1, 7), "старт? ");
  EXPECT_EQ(session.row_text(3 - shift), kSeparator);
  for (int second = 0; second <= last->total(); ++second) {
    const int row = 4 + second - shift;
    if (row < 1) continue;
    SCOPED_TRACE("second " + std::to_string(second));
    EXPECT_EQ(session.text_at(row, 1, 12), padded(" 0 : 0 : " + std::to_string(second) + " ", 12));
  }
  EXPECT_EQ(session.row_text(24), "");
  const int colour = session.screen().colours(23, 2).foreground;
  EXPECT_TRUE(colour >= 1 && colour <= 15) << "time line colour index " << colour;
  expect_terminal_restored(session);

  EXPECT_EQ(read_file(log_path()), kIvanRewritten +
                                       "\"~~~~~~~~~~\"\r\n\"tester\"\r\n"
                                       "\"01.02.2024\"\r\n" +
                                       time_lines(*last));
}

TEST_F(EndToEnd, ClosingTheTerminalDuringATimingRunLeavesTheLogWhole) {
  write_log(kIvanLog);
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  ASSERT_NO_FATAL_FAILURE(start_timing_run(session, "olga", "02.02.2006"));
  // Any time of 2 s or more: a run that fell behind (under valgrind) catches up in a burst of
  // ticks, which can pass any one screen before it is read.
  ASSERT_TRUE(session.wait_until(
      [&] {
        const std::optional<Time> t = last_time_shown(session);
        return t && t->total() >= 2;
      },
      kWait))
      << session.screen().dump();
  const int shown = last_time_shown(session)->total();
  session.close_terminal();
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.signal, SIGHUP) << status.describe();

  // The time logged is the last one read from the screen or a later one: ticks whose lines were
  // not read yet (they are lost with the terminal) still rewrite the log before the hang-up.
  const std::string header = kIvanRewritten + "\"~~~~~~~~~~\"\r\n\"olga\"\r\n\"02.02.2006\"\r\n";
  const std::string log = read_file(log_path());
  bool whole = false;
  for (int t = shown; t <= shown + 40 && !whole; ++t) {
    whole = log == header + time_lines({t / 3600, t / 60 % 60, t % 60});
  }
  EXPECT_TRUE(whole) << "shown " << shown << ", logged " << log;
}

// ---------------------------------------------------------------------------------------------
// Without a terminal

TEST_F(EndToEnd, WithoutATerminalExitEndsWithStatusZeroAndTheOutputWritten) {
  const PipeRun run =
      run_without_terminal({"/bin/sh", "-c", "printf 'exit\\n' | \"$1\" > out", "sh", kProgram}, "",
                           dir_.path(), environment(), kWait);
  EXPECT_TRUE(run.status.finished && run.status.exit_code == 0) << run.status.describe();
  const std::string out = read_file(dir_.path() / "out");
  for (const std::string& text : {std::string("секундомер"), kInstructions[2], std::string("ok ")})
    EXPECT_NE(out.find(text), std::string::npos) << text;
  // The written stream shows, on a terminal, the screen the program ended with.
  Screen screen(25, 80);
  screen.feed(out);
  EXPECT_EQ(screen.row_text(3), kInstructions[2]) << screen.dump();
  EXPECT_EQ(screen.row_text(8), "ok exit") << screen.dump();
}

TEST_F(EndToEnd, EndOfInputAtAPromptEndsAsClosingTheConsoleDoes) {
  struct Case {
    const char* prompt;
    std::string input;
  };
  const Case cases[] = {
      {"command prompt", ""},
      {"command prompt, part of a line typed", "exi"},
      {"name prompt", "\n"},
      {"date prompt", "\nivan\n"},
      {"start prompt", "\nivan\n01.02.2006\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    TempDir dir;
    const PipeRun run = run_without_terminal({kProgram}, c.input, dir.path(), environment(), kWait);
    EXPECT_EQ(run.status.signal, SIGHUP) << run.status.describe();
    EXPECT_FALSE(run.output.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "secunda.txt"));
  }
}

// ---------------------------------------------------------------------------------------------
// The statistics view

// That log after a second run: ivan 0:1:15, then olga 1:1:40 (98 bytes).
const std::string kTwoRunLog =
    kIvanRewritten + "\"~~~~~~~~~~\"\r\n\"olga\"\r\n\"02.02.2006\"\r\n1\r\n1\r\n40\r\n";
const std::string kExitMenu[] = {"vyiti?", "y-vyhod iz programmy", "n-vyhod iz statistiki"};

// What the page shows for that log: name, date and time of each record on three text rows, and
// its bar from pixel column 85 (75 s give the shortest bar, 85..86; 3700 s give 85..132).
struct ShownRecord {
  std::string name, date, time;
  int bar_top, bar_bottom, bar_left, bar_right;
};
const ShownRecord kShownRecords[] = {
    {"ivan", "01.02.2006", "0:1:15", 0, 41, 85, 86},
    {"olga", "02.02.2006", "1:1:40", 49, 90, 85, 132},
};

// The colour index a character-cell view shows at pixel (x, y) of an 8x16 cell grid, reading
// block elements as the pixels they paint; nullopt in a cell that holds a text character.
std::optional<int> shown_pixel(const Screen& screen, int x, int y) {
  const int row = y / Screen::kCellHeight + 1;
  const int column = x / Screen::kCellWidth + 1;
  const int px = x % Screen::kCellWidth;
  const int py = y % Screen::kCellHeight;
  const char32_t c = screen.char_at(row, column);
  bool foreground = false;
  if (c == U' ') {
    foreground = false;
  } else if (c == U'\u2588') {  // full block
    foreground = true;
  } else if (c == U'\u2580') {  // upper half
    foreground = py < 8;
  } else if (c == U'\u2594') {  // upper one eighth
    foreground = py < 2;
  } else if (c >= U'\u2581' && c <= U'\u2587') {  // lower one to seven eighths
    foreground = py >= 16 - 2 * static_cast<int>(c - U'\u2580');
  } else if (c >= U'\u2589' && c <= U'\u258F') {  // left seven to one eighths
    foreground = px < static_cast<int>(U'\u2590' - c);
  } else if (c == U'\u2590') {  // right half
    foreground = px >= 4;
  } else if (c == U'\u2595') {  // right one eighth
    foreground = px >= 7;
  } else if (c == U'\u2596' || c == U'\u2597' || c == U'\u2598' || c == U'\u259D') {
    // quadrants: lower left, lower right, upper left, upper right
    foreground = (px < 4) == (c == U'\u2596' || c == U'\u2598') &&
                 (py < 8) == (c == U'\u2598' || c == U'\u259D');
  } else {
    return std::nullopt;
  }
  const CellColours colours = screen.colours(row, column);
  return foreground ? colours.foreground : colours.background;
}

// The 16 PC colours as a VGA shows them; sixel pixels are matched to the nearest.
int nearest_pc_colour(std::uint32_t rgb) {
  static constexpr std::uint32_t kPalette[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long distance = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const long d = static_cast<long>((rgb >> shift) & 0xFF) -
                     static_cast<long>((kPalette[i] >> shift) & 0xFF);
      distance += d * d;
    }
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

class StatisticsView : public EndToEnd {
 protected:
  void open_statistics(PtySession& session) {
    write_log(kTwoRunLog);
    ASSERT_EQ(kTwoRunLog.size(), 98u);
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string("statistika") + kEnter);
  }
};

TEST_F(StatisticsView, CharacterCellViewShowsTextsAndBarsToOnePixel) {
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(open_statistics(session));
  // The exit menu's frame to its end: the cursor, hidden on the graphics screen, below it.
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.row_text(10) == kExitMenu[2] && frame_ends_at(session, {11, 1}, false);
      },
      kWait))
      << session.screen().dump();

  const Screen& screen = session.screen();
  const int colour = screen.colours(1, 1).foreground;
  EXPECT_TRUE(colour >= 1 && colour <= 15) << "colour index " << colour;
  for (std::size_t k = 0; k < std::size(kShownRecords); ++k) {
    const ShownRecord& r = kShownRecords[k];
    SCOPED_TRACE(r.name);
    const int first_row = 3 * static_cast<int>(k) + 1;
    EXPECT_EQ(session.text_at(first_row, 1, 10), padded(r.name, 10));
    EXPECT_EQ(session.text_at(first_row + 1, 1, 10), padded(r.date, 10));
    EXPECT_EQ(session.text_at(first_row + 2, 1, 10), padded(r.time, 10));
    EXPECT_EQ(screen.colours(first_row + 1, 1).foreground, colour);

    // Across the middle of a text row that the bar covers from top to bottom, the bar is one
    // run of its colour, exact to a pixel at both ends, and black after it.
    const int y = (first_row)*Screen::kCellHeight + 8;
    ASSERT_GE(y - 8, r.bar_top);
    ASSERT_LE(y + 7, r.bar_bottom);
    std::optional<int> first;
    std::optional<int> last;
    for (int x = 80; x < screen.pixel_width(); ++x) {
      const std::optional<int> shown = shown_pixel(screen, x, y);
      ASSERT_TRUE(shown.has_value()) << "text at pixel " << x << "\n" << screen.dump();
      if (*shown == colour) {
        if (last) {
          ASSERT_EQ(*last, x - 1) << "bar broken at pixel " << x;
        }
        if (!first) first = x;
        last = x;
      } else {
        ASSERT_EQ(*shown, kBlackIndex) << "pixel " << x;
      }
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_LE(std::abs(*first - r.bar_left), 1) << "bar starts at " << *first;
    EXPECT_LE(std::abs(*last - r.bar_right), 1) << "bar ends at " << *last;
  }
  EXPECT_EQ(session.row_text(7), "zapisey bolshe net");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(session.row_text(8 + i), kExitMenu[i]);

  // "n" at the exit menu: the restart notice on a cleared screen, then any line ends it.
  session.send(std::string("n") + kEnter);
  ASSERT_TRUE(session.wait_until([&] { return shows_restart_notice(session); }, kWait))
      << session.screen().dump();
  EXPECT_EQ(session.row_text(2), "ok");
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;
  session.send(std::string(1, kEnter));
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;
  expect_terminal_restored(session);
  EXPECT_EQ(read_file(log_path()), kTwoRunLog) << "the statistics view wrote the log";
}

TEST_F(StatisticsView, SixelViewPaintsThePixelScreenAndRemovesItAtTheEnd) {
  struct Case {
    const char* name;
    bool cell_size_known;
  };
  const Case cases[] = {{"whole images (cell size unknown)", false},
                        {"changed rectangles at their cells", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SessionOptions o = options();
    o.working_directory = dir.path();
    o.sixel = true;
    o.answer_cell_size = c.cell_size_known;
    PtySession session(o);
    std::ofstream(dir.path() / "secunda.txt", std::ios::binary) << kTwoRunLog;
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string("statistika") + kEnter);

    const Screen& screen = session.screen();
    auto pc = [&](int x, int y) { return nearest_pc_colour(screen.pixel(x, y)); };
    // The exit menu waits for its answer on row 11: the input cursor, an inverted (white) cell.
    const int answer_y = 10 * Screen::kCellHeight;
    ASSERT_TRUE(session.wait_until([&] { return pc(3, answer_y + 8) == 15; }, kWait))
        << screen.device_control_strings().size() << " images";

    if (c.cell_size_known) {
      // Some images went to their cells rather than to the top-left corner in display mode.
      std::size_t corner_images = 0;
      for (const ControlSequence& cs : control_sequences(session.output()))
        corner_images += cs.parameters == "?80" && cs.final == 'h';
      EXPECT_LT(corner_images, screen.device_control_strings().size());
    }
    const int colour = pc(100, 70);
    EXPECT_TRUE(colour >= 1 && colour <= 15) << "bar colour " << colour;
    for (const ShownRecord& r : kShownRecords) {
      SCOPED_TRACE(r.name);
      int wrong = 0;
      for (int y = r.bar_top; y <= r.bar_bottom; ++y)
        for (int x = r.bar_left; x <= r.bar_right; ++x) wrong += pc(x, y) != colour;
      EXPECT_EQ(wrong, 0) << "pixels of the bar not in its colour";
      EXPECT_EQ(pc(r.bar_right + 1, r.bar_top + 20), 0);
      EXPECT_EQ(pc(r.bar_left - 1, r.bar_top + 20), 0);
      EXPECT_EQ(pc(r.bar_left, r.bar_bottom + 1), 0);
    }
    // Text rows: glyphs in the same colour where the texts stand, black beside them.
    struct TextCells {
      int row, first_column, last_column;
    };
    for (const TextCells t :
         {TextCells{1, 1, 4}, TextCells{6, 1, 6}, TextCells{7, 1, 18}, TextCells{10, 1, 21}}) {
      SCOPED_TRACE("text row " + std::to_string(t.row));
      int lit = 0;
      int other = 0;
      for (int y = (t.row - 1) * 16; y < t.row * 16; ++y) {
        for (int x = (t.first_column - 1) * 8; x < t.last_column * 8; ++x) {
          const int p = pc(x, y);
          lit += p == colour;
          other += p != colour && p != 0;
        }
      }
      EXPECT_GT(lit, 8 * (t.last_column - t.first_column + 1));
      EXPECT_EQ(other, 0);
      for (int y = (t.row - 1) * 16; y < t.row * 16; ++y)
        EXPECT_EQ(pc(t.last_column * 8 + 4, y), 0) << "beside the text, pixel row " << y;
    }

    session.send(std::string("y") + kEnter);
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
    int painted = 0;
    for (int y = 0; y < screen.pixel_height(); ++y)
      for (int x = 0; x < screen.pixel_width(); ++x) painted += screen.pixel(x, y) != 0;
    EXPECT_EQ(painted, 0) << "the image is left on the screen";
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;
    expect_terminal_restored(session);
  }
}

}  // namespace
}  // namespace e2e
