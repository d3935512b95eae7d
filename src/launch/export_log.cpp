// sekundomer --export: load the log as the program does, print its records as CSV.
#include "launch/export_log.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/screen_texts.hpp"
#include "app/usage_log.hpp"
#include "core/run_time_error.hpp"
#include "files/files.hpp"
#include "launch/arguments.hpp"
#include "launch/log_csv.hpp"

namespace launch {

namespace {

// What a run-time error of the load means to someone exporting the log.
std::string reason(int number) {
  switch (number) {
    case core::error::kFileNotFound:
      return "no usage log in this directory";
    case core::error::kPathNotFound:
      return "path not found";
    case core::error::kAccessDenied:
      return "permission denied";
    case core::error::kOutOfStringSpace:
      return "too large: its texts do not fit the program's 64 KiB of text space";
    case core::error::kOutOfMemory:
      return "too large: more than 16383 lines";
    case core::error::kDiskMediaError:
      return "read fault";
    default:
      return "cannot be read";
  }
}

}  // namespace

int export_log(platform::FileSystem& file_system, std::FILE* out, std::FILE* errors) {
  const std::string log_name(app::texts::kLogName.view());
  core::StringSpace space;
  files::Files files(file_system, space);
  app::LoadedLines lines;
  try {
    lines = app::load_log_lines(files);
  } catch (const core::RunTimeError& error) {
    std::fprintf(errors, "sekundomer: %s: %s (error %d)\n", log_name.c_str(),
                 reason(error.number).c_str(), error.number);
    return kExitFailure;
  }

  const std::vector<LogRecord> records = split_records(lines);
  const std::string csv = csv_of_records(records);
  for (std::size_t index = 0; index < records.size(); ++index) {
    if (records[index].extra_lines == 0) continue;
    std::fprintf(errors,
                 "sekundomer: %s: record %zu has %zu more line%s than a record holds, "
                 "left out\n",
                 log_name.c_str(), index + 1, records[index].extra_lines,
                 records[index].extra_lines == 1 ? "" : "s");
  }
  errno = 0;
  const bool written = std::fwrite(csv.data(), 1, csv.size(), out) == csv.size();
  if (!written || std::fflush(out) != 0 || std::ferror(out) != 0) {
    std::fprintf(errors, "sekundomer: standard output: %s\n",
                 errno != 0 ? std::strerror(errno) : "write failed");
    return kExitFailure;
  }
  return 0;
}

}  // namespace launch
