// The usage log "secunda.txt": record headers, loading, the tick rewrite.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/program.hpp"

namespace app {

// One usage record: the separator line, then the user name, the date text and the hours,
// minutes and seconds. It is written by the timing run (its header at the start, its time lines
// at every tick) and read back by the statistics view (by position in the loaded lines) and by
// the export (begun by each separator line, one record at a time).
struct UsageRecord {
  // The lines after the separator, in the order the log holds them.
  enum Field : std::size_t { kName, kDate, kHours, kMinutes, kSeconds };
  static constexpr std::size_t kFields = 5;
  static constexpr std::size_t kLines = 1 + kFields;  // with its separator

  std::array<std::string, kFields> fields;  // as read; empty where the log holds no such line
  std::size_t present = 0;                  // how many of the fields the log holds
  std::size_t extra_lines = 0;              // lines after the seconds, before the next separator

  std::string_view operator[](Field field) const noexcept { return fields[field]; }

  static bool is_separator(std::string_view line) noexcept;
  // The record whose user name is loaded line `name_index`, read by position: a line past the
  // last loaded line reads as the empty text.
  static UsageRecord at(const LoadedLines& lines, std::size_t name_index);

  // The header as text lines: separator, user name, date text.
  static void write_header(files::Files& files, int file_number, std::string_view user_name,
                           std::string_view date_text);
  // The three time lines as number lines.
  static void write_time(files::Files& files, int file_number, double hours, double minutes,
                         double seconds);
};

// The records of the usage log read one at a time, each begun by its separator line, so that a
// record cut short (a header alone) stays one record instead of shifting the ones after it;
// lines before the first separator make a record of their own. Holds one record at a time, so
// a log of any length is read in the same room. The log is read with the file layer's own
// fields and errors; after an error, `partial` is the record being read.
class UsageRecordReader {
 public:
  // Opens the log for reading: the file layer's error when it cannot be opened.
  explicit UsageRecordReader(files::Files& files);
  ~UsageRecordReader();
  UsageRecordReader(const UsageRecordReader&) = delete;
  UsageRecordReader& operator=(const UsageRecordReader&) = delete;

  // The next record, or nothing once the data has ended.
  std::optional<UsageRecord> next();
  const UsageRecord& partial() const noexcept { return record_; }
  // The number of records begun so far, the one being read included.
  std::size_t records_begun() const noexcept { return begun_; }
  // True while a record has been begun and not yet returned.
  bool in_record() const noexcept { return in_record_; }

 private:
  files::Files& files_;
  UsageRecord record_;
  std::size_t begun_ = 0;
  bool separator_read_ = false;  // the separator of the next record has been read already
  bool in_record_ = false;
};

// The most loaded lines a list can hold.
inline constexpr std::size_t kMaxLoadedLines = 16'383;

void append_record_header(System& system, std::string_view user_name, std::string_view date_text);
LoadedLines load_log_lines(System& system);
// The same load on any file layer: the log read with the program's own limits, nothing written.
LoadedLines load_log_lines(files::Files& files);
void ensure_log_exists(System& system);
// The loaded lines as the log holds them, made once for all the rewrites of a timing run.
std::string log_form(const LoadedLines& lines);
// Rewrites the log: the loaded lines (in their log form, held by the file layer since the start
// of the timing run) and the three time lines.
void rewrite_log(System& system, double hours, double minutes, double seconds);
// Readies the next tick's rewrite, with these hours, minutes and seconds, where it changes the
// log's length: called after a tick's time line is shown, in the wait before the next tick.
void prepare_rewrite(System& system, double hours, double minutes, double seconds);

}  // namespace app
