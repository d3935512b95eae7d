// Every text the stopwatch shows or writes, held as code page 866 bytes.
#pragma once

#include "core/cp866.hpp"

namespace app::texts {

using core::cp866;

// Title screen.
inline constexpr auto kTitle = cp866("секундомер");
inline constexpr auto kAuthor = cp866("автор K.M.R.");
inline constexpr auto kVersion = cp866("версия от 26.07.2006");

// Instruction screen, rows 1-7 (empty rows are empty texts).
inline constexpr auto kInstructionStatistics =
    cp866("введите statistika для получения статистики использования программы");
inline constexpr auto kInstructionExit = cp866("введите exit для выхода из программы");
inline constexpr auto kInstructionMinimise1 =
    cp866("сворачивать программу нельзя т.к. в свёрнутом");
inline constexpr auto kInstructionMinimise2 = cp866("состоянии происходит потеря времени");

// Command prompt and timing-run prompts.
inline constexpr auto kCommandPrompt = cp866("ok ");
inline constexpr auto kAskName = cp866("введите ваше имя или ник");
inline constexpr auto kAskDate = cp866("введите дату(xx.xx.xxxx)");
inline constexpr auto kStartPrompt = cp866("старт");
inline constexpr auto kRecordSeparator = cp866("~~~~~~~~~~");

// Command words.
inline constexpr auto kStatistics = cp866("statistika");
inline constexpr auto kExit = cp866("exit");

// The usage log.
inline constexpr auto kLogName = cp866("secunda.txt");

// Statistics view.
inline constexpr auto kEmptyLog = cp866("fail pust");
inline constexpr auto kNoMoreRecords = cp866("zapisey bolshe net");
inline constexpr auto kNextPage = cp866("next(y/n)?");
inline constexpr auto kAnswerError = cp866("error");
inline constexpr auto kLeaveQuestion = cp866("vyiti?");
inline constexpr auto kLeaveProgram = cp866("y-vyhod iz programmy");
inline constexpr auto kLeaveStatistics = cp866("n-vyhod iz statistiki");
inline constexpr auto kRestartNotice = cp866("programmu nuzhno perezapustit'");
inline constexpr auto kFinalPrompt = cp866("ok");
inline constexpr auto kYes = cp866("y");
inline constexpr auto kNo = cp866("n");
inline constexpr auto kTimeJoin = cp866(":");

}  // namespace app::texts
