// sekundomer --export: read the log as the program does, a record at a time, and print it as CSV.
#include "launch/export_log.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/screen_texts.hpp"
#include "app/usage_log.hpp"
#include "core/run_time_error.hpp"
#include "errors/failure_message.hpp"
#include "files/files.hpp"
#include "launch/arguments.hpp"
#include "launch/log_csv.hpp"
#include "platform/file_system.hpp"

namespace launch {

namespace {

// What a run-time error of the file layer means to someone exporting the log.
std::string reason(int number) {
  switch (number) {
    case core::error_number::kFileNotFound:
      return "no usage log in this directory";
    case core::error_number::kPathNotFound:
      return "path not found";
    case core::error_number::kAccessDenied:
      return "permission denied";
    case core::error_number::kInputPastEnd:
      return "its data ends inside a line (a quote not closed, or no line end)";
    case core::error_number::kDiskMediaError:
      return "read fault";
    default:
      return "cannot be read";
  }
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
    // The file system's own account names what stands in the log's place (a directory, a FIFO)
    // or why it may not be read, as any other failure of the program is named.
    std::fprintf(errors, "%s (error %d)\n",
                 ::errors::failure_message(error.number, error.cause, log_name).c_str(),
                 error.number);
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
