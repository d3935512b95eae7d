// sekundomer --export: read the log as the program does, a record at a time, and print it as CSV.
#include "launch/export_log.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/screen_texts.hpp"
#include "app/usage_log.hpp"
#include "core/run_time_error.hpp"
#include "files/files.hpp"
#include "launch/arguments.hpp"
#include "launch/log_csv.hpp"
#include "platform/file_system.hpp"

namespace launch {

namespace {

// What a run-time error of the file layer means to someone exporting the log.
std::string reason(int number) {
  switch (number) {
    case core::error::kFileNotFound:
      return "no usage log in this directory";
    case core::error::kPathNotFound:
      return "path not found";
    case core::error::kAccessDenied:
      return "permission denied";
    case core::error::kInputPastEnd:
      return "its data ends inside a line (a quote not closed, or no line end)";
    case core::error::kDiskMediaError:
      return "read fault";
    default:
      return "cannot be read";
  }
}

char upper_case(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper_case(a[i]) != upper_case(b[i])) return false;
  return true;
}

// What stands in the current directory under the log's name (matched as the file system matches
// it, without regard to case) where it is no regular file.
std::string not_a_file(std::string_view log_name) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator entry(".", error), end; !error && entry != end;
       entry.increment(error)) {
    if (!same_ignoring_case(entry->path().filename().string(), log_name)) continue;
    switch (fs::status(entry->path(), error).type()) {
      case fs::file_type::directory:
        return "is a directory, not a file";
      case fs::file_type::fifo:
        return "is a FIFO, not a file";
      case fs::file_type::socket:
        return "is a socket, not a file";
      case fs::file_type::block:
      case fs::file_type::character:
        return "is a device, not a file";
      default:
        break;
    }
  }
  return "is not a regular file";
}

// Why the log cannot be opened: the file system's own answer where it has one to give.
std::string open_failure(platform::FileSystem& file_system, std::string_view log_name, int number) {
  std::string upper(log_name);
  for (char& c : upper) c = upper_case(c);
  const platform::FileSystem::Opened opened =
      file_system.open(upper, platform::FileSystem::OpenMode::kRead);
  if (!opened.failure) {
    file_system.abandon(opened.handle);
  } else if (*opened.failure == platform::FileFailure::kNotAFile) {
    return not_a_file(log_name);
  }
  return reason(number);
}

// Writes the bytes to standard output; false once that has failed.
bool put(std::FILE* out, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::ferror(out) == 0;
}

}  // namespace

int export_log(platform::FileSystem& file_system, std::FILE* out, std::FILE* errors) {
  const std::string log_name(app::texts::kLogName.view());
  core::StringSpace space;
  // The records are read one at a time, so a log of any length is exported in the same room.
  files::Files files(file_system, space, files::Files::kAnyLength);
  std::optional<app::UsageRecordReader> reader;
  try {
    reader.emplace(files);
  } catch (const core::RunTimeError& error) {
    std::fprintf(errors, "sekundomer: %s: %s (error %d)\n", log_name.c_str(),
                 open_failure(file_system, log_name, error.number).c_str(), error.number);
    return kExitFailure;
  }

  errno = 0;
  int status = 0;
  bool written = put(out, kCsvHeaderRow);
  std::string row;
  while (written) {
    std::optional<app::UsageRecord> record;
    try {
      record = reader->next();
    } catch (const core::RunTimeError& error) {
      // What was read of the record goes out as its row; the record is named, and the export
      // fails, since the log's later bytes could not be read.
      const std::size_t number = reader->records_begun() + (reader->in_record() ? 0 : 1);
      if (reader->in_record()) {
        row.clear();
        append_csv_row(row, reader->partial());
        written = put(out, row);
      }
      std::fprintf(errors, "sekundomer: %s: record %zu: %s, the rest left out (error %d)\n",
                   log_name.c_str(), number, reason(error.number).c_str(), error.number);
      status = kExitFailure;
      break;
    }
    if (!record) break;
    row.clear();
    append_csv_row(row, *record);
    written = put(out, row);
    if (record->extra_lines == 0) continue;
    std::fprintf(errors,
                 "sekundomer: %s: record %zu has %zu more line%s than a record holds, "
                 "left out\n",
                 log_name.c_str(), reader->records_begun(), record->extra_lines,
                 record->extra_lines == 1 ? "" : "s");
  }
  if (!written || std::fflush(out) != 0 || std::ferror(out) != 0) {
    std::fprintf(errors, "sekundomer: standard output: %s\n",
                 errno != 0 ? std::strerror(errno) : "write failed");
    return kExitFailure;
  }
  return status;
}

}  // namespace launch
