// What the end-to-end tests share: the keys and texts they use, the logs they start from, the
// checks of the terminal a run leaves, and the fixture that runs the program in a directory of its
// own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "harness.hpp"

namespace e2e {

inline constexpr char kEsc = 0x1B;
inline constexpr char kInterruptKey = 0x03;  // Ctrl-C: the line discipline turns it into SIGINT
inline constexpr char kDelete = 0x7F;        // Backspace as most terminals send it
inline constexpr char kCtrlH = 0x08;         // Backspace as some terminals send it

inline const std::string kInstructions[] = {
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
inline constexpr int kYellowIndex = 11;
inline constexpr int kBlackIndex = 0;

// A log of one finished run (ivan, 0:1:15), and the same record after a later run has
// loaded and rewritten it (its time lines turned into text lines).
inline const std::string kIvanLog =
    "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n15\r\n";
inline const std::string kIvanRewritten =
    "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n\"0\"\r\n\"1\"\r\n\"15\"\r\n";

inline std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// The terminal as the program left it: cursor shown, colours and scroll region reset.
inline void expect_terminal_restored(const PtySession& session) {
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

inline void expect_no_error_report(const PtySession& session) {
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

}  // namespace e2e
