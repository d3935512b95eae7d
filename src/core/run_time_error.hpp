// The ways the program's flow stops early: a run-time error, the normal end, the end of input.
#pragma once

#include <cstdint>

#include "core/site.hpp"
#include "platform/file_system.hpp"

namespace core {

// A numbered run-time error (1..255) raised at a place of the application. A failure of the file
// system carries what it concerned and why, for the message that explains it; the report on the
// screen shows the number and location alone.
struct RunTimeError {
  int number;
  std::uint32_t location;
  platform::FailureCause cause = {};
};

// The normal end of the program (the "exit" command, leaving the statistics view).
struct ProgramEnd {};

// The keyboard has no more keys (input from a pipe or file ran out): the program ends the way
// closing the console ends it, with no end-of-program step.
struct InputClosed {};

// Reports a run-time error at `site`; never returns (thrown, caught by run_program).
[[noreturn]] void raise_error(int number, Site site);
// The same for a failure whose cause is known.
[[noreturn]] void raise_error(int number, Site site, platform::FailureCause cause);

// Run-time error numbers used by the layers.
namespace error_number {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kStringTooLong = 15;
inline constexpr int kInternalError = 51;  // any failure without a number of its own
inline constexpr int kBadFileNumber = 54;
inline constexpr int kFileNotFound = 53;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceFault = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kWriteProtected = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kRenameAcrossDisks = 74;
inline constexpr int kAccessDenied = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace error_number

}  // namespace core
