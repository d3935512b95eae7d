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

// Starts the program and waits for the command prompt under the instruction screen.
inline void start_to_prompt(PtySession& session, std::vector<std::string> argv = {kProgram}) {
  session.start(argv);
  ASSERT_TRUE(session.wait_until(
      [&] { return session.row_text(3) == kInstructionExit && session.row_text(8) == "ok"; },
      kWait))
      << session.screen().dump();
}

// From the command prompt through the name and date prompts to the start prompt.
inline void go_to_start_prompt(PtySession& session, const std::string& name,
                               const std::string& date) {
  session.send(std::string(1, kEnter));
  ASSERT_TRUE(session.wait_for_text(1, kNamePrompt, kWait)) << session.screen().dump();
  session.send(name + kEnter);
  ASSERT_TRUE(session.wait_for_text(3, kDatePrompt, kWait)) << session.screen().dump();
  session.send(date + kEnter);
  ASSERT_TRUE(session.wait_for_text(5, "старт?", kWait)) << session.screen().dump();
}

}  // namespace e2e
