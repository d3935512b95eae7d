// The usage log: six lines per timing run (separator, name, date, hours, minutes, seconds).
#include "app/usage_log.hpp"

#include <algorithm>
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
    // A log of more lines than the list can hold is refused as soon as that is known, not
    // after counting all of them.
    while (!files.at_end_of_data(kLogFile)) {
      field = files.read_text_field(kLogFile);
      if (++count > kMaxLoadedLines) core::raise_error(core::error::kOutOfMemory, core::Site());
    }
    files.close_file(kLogFile);
  }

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

std::string log_form(const LoadedLines& lines) {
  std::size_t size = 0;
  for (const core::Text& line : lines) size += line.view().size() + 4;
  std::string form;
  form.reserve(size);
  for (const core::Text& line : lines) files::Files::append_text_line(form, line.view());
  return form;
}

// The loaded lines go as one piece each tick, held by the file layer (see start_timing_run):
// they are the same bytes every time, so only the time lines after them cost a tick anything.
void rewrite_log(System& system, double hours, double minutes, double seconds) {
  files::Files& files = system.files;
  files.open_file("O", kLogFile, texts::kLogName, kRecordLength);
  files.write_held_form(kLogFile);
  for (const double value : {hours, minutes, seconds}) {
    files.write_number_item(kLogFile, value);
    files.end_written_line(kLogFile);
  }
  files.close_file(kLogFile);
}

void start_timing_run(System& system, Program& program) {
  program.user_name = core::Text(system.strings, loggable(program.user_name.view()));
  program.date_text = core::Text(system.strings, loggable(program.date_text.view()));

  // One timing run per log: two would each rewrite it from their own loaded lines, and the log
  // would keep only the last one's. The lock is taken where the header is appended.
  system.files.lock_file(texts::kLogName);
  // The header reaches the log only with the first tick's rewrite, which puts it there whole
  // with its time lines: a start that fails or is stopped leaves the log as it was, never with
  // a header alone. Until then the load reads it after the log's data, as if appended.
  system.files.hold_appends(texts::kLogName);
  append_record_header(system, program.user_name.view(), program.date_text.view());
  program.elapsed = core::Real(0.0f);
  program.lines = load_log_lines(system);
  system.files.hold_form(texts::kLogName, log_form(program.lines));
  run_stopwatch(system, program);
}

}  // namespace app
