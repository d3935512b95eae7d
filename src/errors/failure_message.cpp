// The line that explains a run-time error: its cause in plain words and what it concerns.
#include "errors/failure_message.hpp"

#include <string>
#include <system_error>

#include "core/run_time_error.hpp"

namespace errors {

namespace {

using platform::FailureCause;
using platform::FileFailure;

// A name as a message may show it: control bytes become '?'.
std::string shown(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out;
}

// Plain words for a kind of failure, where the system gave no error number of its own.
std::string_view kind_words(FileFailure failure) {
  switch (failure) {
    case FileFailure::kFileNotFound:
      return "no such file or directory";
    case FileFailure::kPathNotFound:
      return "a directory on its path does not exist";
    case FileFailure::kTooManyOpenFiles:
      return "too many open files";
    case FileFailure::kAccessDenied:
      return "permission denied";
    case FileFailure::kNotEnoughMemory:
      return "out of memory";
    case FileFailure::kNotSameDevice:
      return "its new copy would be on another file system";
    case FileFailure::kDiskFull:
      return "no space left on device";
    case FileFailure::kWriteProtected:
      return "read-only file system";
    case FileFailure::kDriveNotReady:
      return "the device is not ready";
    case FileFailure::kDataError:
      return "input/output error";
    case FileFailure::kGeneralFailure:
    case FileFailure::kOtherDeviceCondition:
      return "the device failed";
    case FileFailure::kNotAFile:
      return "not a regular file";
    case FileFailure::kLocked:
      return "in use by another timing run";
    case FileFailure::kOtherFileSystemError:
      break;
  }
  return "the file system failed";
}

std::string_view verb(FailureCause::Access access) {
  switch (access) {
    case FailureCause::Access::kRead:
      return "read";
    case FailureCause::Access::kWrite:
      return "write";
    case FailureCause::Access::kLock:
      return "lock";
    case FailureCause::Access::kOpen:
      break;
  }
  return "open";
}

std::string not_a_file(const std::string& name, FailureCause::Found found) {
  switch (found) {
    case FailureCause::Found::kDirectory:
      return name + " is a directory, not a file";
    case FailureCause::Found::kFifo:
      return name + " is a FIFO (named pipe), not a file";
    case FailureCause::Found::kDevice:
      return name + " is a device, not a file";
    case FailureCause::Found::kSocket:
      return name + " is a socket, not a file";
    case FailureCause::Found::kUnknown:
      break;
  }
  return name + " is not a regular file";
}

// A failure of the file system, as its account tells it.
std::string file_system_failure(const FailureCause& cause, const std::string& name) {
  const FileFailure failure = *cause.failure;
  if (failure == FileFailure::kLocked) {
    std::string text = name + " is in use by another timing run";
    if (cause.holder) text += " (process " + std::to_string(*cause.holder) + ")";
    return text;
  }
  if (failure == FileFailure::kNotAFile) return not_a_file(name, cause.found);
  const std::string words =
      cause.error_code != 0 ? error_code_words(cause.error_code) : std::string(kind_words(failure));
  if (cause.subject == FailureCause::Subject::kDirectory)
    return "cannot write in the directory " + name + ": " + words;
  return "cannot " + std::string(verb(cause.access)) + " " + name + ": " + words;
}

// An error with no account of the file system: what the number means in this program. The
// file-system numbers name the log, the one file the program uses.
std::string numbered_failure(int number, const std::string& log) {
  namespace numbers = core::error_number;
  switch (number) {
    case numbers::kIllegalFunctionCall:
      return "an operation was given a value outside its range (a wait, a screen position or "
             "colour, or a drawing on the text screen)";
    case numbers::kOverflow:
      return "a number is too large to work with (a time in " + log +
             " too long to draw, or a value beyond the range of the program's numbers)";
    case numbers::kOutOfMemory:
      return log + " is too large to load: it has more than 16,383 lines or 4 MiB";
    case numbers::kDivisionByZero:
      return "a division by zero";
    case numbers::kOutOfStringSpace:
      return log + " is too large to load: its texts do not fit in the program's 64 KiB of " +
             "text space (a log of about 800 runs is the limit)";
    case numbers::kStringTooLong:
      return "a text would be longer than 32,767 bytes";
    case numbers::kInternalError:
      return "cannot use " + log + ": the file system failed";
    case numbers::kFileNotFound:
      return "cannot read " + log + ": no such file or directory";
    case numbers::kBadFileNumber:
      return "internal error: a file was used that is not open, or in the wrong direction";
    case numbers::kFileAlreadyOpen:
      return "internal error: a file number already open was opened again";
    case numbers::kDeviceFault:
      return "cannot use " + log + ": the device failed";
    case numbers::kDiskFull:
      return "cannot write " + log + ": no space left on device";
    case numbers::kInputPastEnd:
      return log + " ends in the middle of a line (a last line without its line end or closing " +
             "quote, or blanks after the last line end)";
    case numbers::kBadFileName:
      return "internal error: an empty file name";
    case numbers::kTooManyFiles:
      return "cannot open " + log + ": too many open files";
    case numbers::kWriteProtected:
      return "cannot write " + log + ": read-only file system";
    case numbers::kDiskNotReady:
      return "cannot use " + log + ": the device is not ready";
    case numbers::kDiskMediaError:
      return "cannot use " + log + ": input/output error";
    case numbers::kRenameAcrossDisks:
      return "cannot replace " + log + ": its new copy would be on another file system";
    case numbers::kAccessDenied:
      return "cannot write " + log + ": permission denied";
    case numbers::kPathNotFound:
      return "cannot use " + log + ": a directory on its path does not exist";
    default:
      break;
  }
  return "run-time error " + std::to_string(number);
}

}  // namespace

std::string error_code_words(int error_code) {
  if (error_code == 0) return {};
  // The standard library's text, in English: the program keeps the "C" locale for messages.
  std::string words = std::generic_category().message(error_code);
  if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
      words[1] <= 'z') {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words;
}

std::string failure_message(int number, const FailureCause& cause, std::string_view log_name) {
  const std::string name = shown(cause.path.empty() ? log_name : std::string_view(cause.path));
  const std::string text =
      cause.failure ? file_system_failure(cause, name) : numbered_failure(number, shown(log_name));
  return "sekundomer: " + text;
}

}  // namespace errors
