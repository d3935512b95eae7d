// The usage log: six lines per timing run (separator, name, date, hours, minutes, seconds).
#include "app/usage_log.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/screen_texts.hpp"
#include "core/run_time_error.hpp"
#include "errors/errors.hpp"

namespace app {

namespace {
constexpr int kLogFile = 1;
constexpr int kRecordLength = 128;
// A typed text longer than this, or holding a double quote, would not read back as one line.
constexpr std::size_t kLongestLoggedText = 254;
constexpr char kApostrophe = '\'';

// A typed name or date as it can be logged: quotes become apostrophes, cut to 254 characters.
std::string loggable(std::string_view typed) {
  std::string text(typed.substr(0, kLongestLoggedText));
  std::replace(text.begin(), text.end(), core::kQuote, kApostrophe);
  return text;
}
}  // namespace

void append_record_header(System& system, std::string_view user_name, std::string_view date_text) {
  files::Files& files = system.files;
  files.open_file("A", kLogFile, texts::kLogName, kRecordLength);
  files.write_text_item(kLogFile, texts::kRecordSeparator);
  files.end_written_line(kLogFile);
  files.write_text_item(kLogFile, user_name);
  files.end_written_line(kLogFile);
  files.write_text_item(kLogFile, date_text);
  files.end_written_line(kLogFile);
  files.close_file(kLogFile);
}

LoadedLines load_log_lines(System& system) {
  return load_log_lines(system.files);
}

LoadedLines load_log_lines(files::Files& files) {
  std::size_t count = 0;
  {
    files.open_file("I", kLogFile, texts::kLogName, kRecordLength);
    core::Text field;
    while (!files.at_end_of_data(kLogFile)) {
      field = files.read_text_field(kLogFile);
      ++count;
    }
    files.close_file(kLogFile);
  }
  if (count > kMaxLoadedLines) core::raise_error(core::error::kOutOfMemory, core::Site());

  LoadedLines lines;
  lines.reserve(count);
  files.open_file("I", kLogFile, texts::kLogName, kRecordLength);
  for (std::size_t index = 0; index < count; ++index)
    lines.push_back(files.read_text_field(kLogFile));
  files.close_file(kLogFile);
  return lines;
}

void ensure_log_exists(System& system) {
  system.files.open_file("A", kLogFile, texts::kLogName, kRecordLength);
  system.files.close_file(kLogFile);
}

void rewrite_log(System& system, const LoadedLines& lines, double hours, double minutes,
                 double seconds) {
  files::Files& files = system.files;
  files.open_file("O", kLogFile, texts::kLogName, kRecordLength);
  for (const core::Text& line : lines) {
    files.write_text_item(kLogFile, line.view());
    files.end_written_line(kLogFile);
  }
  for (const double value : {hours, minutes, seconds}) {
    files.write_number_item(kLogFile, value);
    files.end_written_line(kLogFile);
  }
  files.close_file(kLogFile);
}

void start_timing_run(System& system, Program& program) {
  program.user_name = core::Text(system.strings, loggable(program.user_name.view()));
  program.date_text = core::Text(system.strings, loggable(program.date_text.view()));

  // A start that fails must leave the log as it was: not with part of a header when the disk
  // fills up during the append, nor with one more header-only record per attempt when the log
  // is too large for the string space or the list.
  const std::optional<std::uint64_t> length_before = system.files.file_length(texts::kLogName);
  const auto undo_append = [&] { system.files.truncate_file(texts::kLogName, length_before); };
  try {
    append_record_header(system, program.user_name.view(), program.date_text.view());
  } catch (const core::RunTimeError&) {
    undo_append();
    throw;
  }
  program.elapsed = core::Real(0.0f);
  try {
    program.lines = load_log_lines(system);
  } catch (const core::RunTimeError& error) {
    if (error.number == core::error::kOutOfStringSpace ||
        error.number == core::error::kOutOfMemory) {
      undo_append();
    }
    throw;
  }
  run_stopwatch(system, program);
}

}  // namespace app
