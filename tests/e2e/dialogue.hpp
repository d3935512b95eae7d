// The program's dialogue as the end-to-end tests walk it: its texts, the keys, the way to the
// command prompt and on to the start prompt.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {

inline const std::string kProgram = SK_FAST_EXECUTABLE;
inline constexpr std::chrono::milliseconds kWait{5000};  // generous: sanitizers on a busy machine
inline constexpr char kEnter = 0x0D;                     // what a terminal sends for the Enter key

inline const std::string kInstructionExit = "введите exit для выхода из программы";
inline const std::string kNamePrompt = "введите ваше имя или ник";
inline const std::string kDatePrompt = "введите дату(xx.xx.xxxx)";
inline const std::string kSeparator = "~~~~~~~~~~";

// Whether the last bytes of a frame have arrived: the cursor where the frame leaves it, shown or
// hidden. The program places it after every row it draws, so rows alone (which come early in a
// frame) do not say that the rest of it is there, however slow the machine.
inline bool frame_ends_at(const PtySession& session, Position cursor, bool visible = true) {
  return session.screen().cursor() == cursor && session.screen().cursor_visible() == visible;
}

// Whether rows `from` to `to` show nothing: a frame's clears of them have arrived.
inline bool rows_blank(const PtySession& session, int from, int to) {
  for (int row = from; row <= to; ++row)
    if (!session.row_text(row).empty()) return false;
  return true;
}

// The title drawn whole: its last row, the version, and the cursor hidden after it.
inline bool shows_title(const PtySession& session) {
  return session.row_text(9).find("секундомер") != std::string::npos &&
         session.row_text(23).find("26.07.2006") != std::string::npos &&
         !session.screen().cursor_visible();
}

// The restart notice drawn whole on the cleared graphics screen, the cursor after its prompt.
inline bool shows_restart_notice(const PtySession& session) {
  return session.row_text(1) == "programmu nuzhno perezapustit'" && session.row_text(2) == "ok" &&
         rows_blank(session, 3, 25) && frame_ends_at(session, {2, 3}, false);
}

// The instruction screen drawn whole with its command prompt: the title's last row cleared and
// the cursor after "ok ".
inline bool shows_command_prompt(const PtySession& session) {
  return session.row_text(3) == kInstructionExit && session.row_text(8) == "ok" &&
         session.row_text(23).empty() && frame_ends_at(session, {8, 4});
}

// Waits for the command prompt under the instruction screen of a started program.
inline void wait_for_command_prompt(PtySession& session) {
  ASSERT_TRUE(session.wait_until([&] { return shows_command_prompt(session); }, kWait))
      << session.screen().dump();
}

// Starts the program and waits for the command prompt under the instruction screen.
inline void start_to_prompt(PtySession& session, std::vector<std::string> argv = {kProgram}) {
  session.start(argv);
  wait_for_command_prompt(session);
}

// From the command prompt through the name and date prompts to the start prompt, its frame
// whole (keys typed at the earlier prompts wait for the line editor, so only the last frame is
// waited for to its end).
inline void go_to_start_prompt(PtySession& session, const std::string& name,
                               const std::string& date) {
  session.send(std::string(1, kEnter));
  ASSERT_TRUE(session.wait_for_text(1, kNamePrompt, kWait)) << session.screen().dump();
  session.send(name + kEnter);
  ASSERT_TRUE(session.wait_for_text(3, kDatePrompt, kWait)) << session.screen().dump();
  session.send(date + kEnter);
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.row_text(5) == "старт?" && frame_ends_at(session, {5, 8});
      },
      kWait))
      << session.screen().dump();
}

}  // namespace e2e
