// The usage log and its record: six lines per timing run (separator, name, date, hours, minutes,
// seconds), written by the timing run and read back by the statistics view and the export.
#include "app/usage_log.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/screen_texts.hpp"
#include "core/number_text.hpp"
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

bool UsageRecord::is_separator(std::string_view line) noexcept {
  return line == texts::kRecordSeparator.view();
}

UsageRecord UsageRecord::at(const LoadedLines& lines, std::size_t name_index) {
  UsageRecord record;
  for (std::size_t field = 0; field < kFields && name_index + field < lines.size(); ++field) {
    record.fields[field] = lines[name_index + field].view();
    ++record.present;
  }
  return record;
}

void UsageRecord::write_header(files::Files& files, int file_number, std::string_view user_name,
                               std::string_view date_text) {
  for (const std::string_view text : {texts::kRecordSeparator.view(), user_name, date_text}) {
    files.write_text_item(file_number, text);
    files.end_written_line(file_number);
  }
}

void UsageRecord::write_time(files::Files& files, int file_number, double hours, double minutes,
                             double seconds) {
  for (const double value : {hours, minutes, seconds}) {
    files.write_number_item(file_number, value);
    files.end_written_line(file_number);
  }
}

UsageRecordReader::UsageRecordReader(files::Files& files) : files_(files) {
  files_.open_file("I", kLogFile, texts::kLogName, kRecordLength);
}

UsageRecordReader::~UsageRecordReader() {
  try {
    files_.close_file(kLogFile);
  } catch (const core::RunTimeError&) {
    // The log was only read: a failure to close it loses nothing.
  }
}

std::optional<UsageRecord> UsageRecordReader::next() {
  record_ = UsageRecord();
  in_record_ = separator_read_;
  if (separator_read_) ++begun_;
  separator_read_ = false;
  while (!files_.at_end_of_data(kLogFile)) {
    const core::Text line = files_.read_text_field(kLogFile);
    if (UsageRecord::is_separator(line.view())) {
      if (in_record_) {
        separator_read_ = true;  // the next record's
        break;
      }
      in_record_ = true;
      ++begun_;
      continue;
    }
    if (!in_record_) {  // a line before the first separator
      in_record_ = true;
      ++begun_;
    }
    if (record_.present < UsageRecord::kFields)
      record_.fields[record_.present++] = line.view();
    else
      ++record_.extra_lines;
  }
  if (!in_record_) return std::nullopt;
  in_record_ = false;
  return record_;
}

void append_record_header(System& system, std::string_view user_name, std::string_view date_text) {
  files::Files& files = system.files;
  files.open_file("A", kLogFile, texts::kLogName, kRecordLength);
  UsageRecord::write_header(files, kLogFile, user_name, date_text);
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
      if (++count > kMaxLoadedLines)
        core::raise_error(core::error_number::kOutOfMemory, core::Site());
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

// Only a missing log is made: one that exists is only read, so a read-only log can be shown.
void ensure_log_exists(System& system) {
  if (system.files.exists(texts::kLogName)) return;
  system.files.open_file("A", kLogFile, texts::kLogName, kRecordLength);
  system.files.close_file(kLogFile);
}

std::string log_form(const LoadedLines& lines) {
  std::size_t size = 0;
  for (const core::Text& line : lines)
    size += line.view().size() + 2 + files::Files::kLineEnd.size();  // quoted, and its line end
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
  UsageRecord::write_time(files, kLogFile, hours, minutes, seconds);
  files.close_file(kLogFile);
}

void prepare_rewrite(System& system, double hours, double minutes, double seconds) {
  std::string rest;
  for (const double value : {hours, minutes, seconds}) {
    const std::optional<std::string> form = core::file_form(value);
    if (!form) return;  // the rewrite itself reports it
    rest.append(*form);
    rest.append(files::Files::kLineEnd);
  }
  system.files.prepare_held_form(texts::kLogName, rest);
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
