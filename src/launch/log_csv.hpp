// The usage log as CSV for spreadsheets: one row per record, UTF-8, quoted where needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.hpp"

namespace launch {

// One record as found in the loaded lines: the lines after its separator, up to the next one.
struct LogRecord {
  std::vector<std::string_view> fields;  // name, date, hours, minutes, seconds, when present
  std::size_t extra_lines = 0;           // lines beyond the seconds, left out of the row
};

// The records of the log, each begun by its separator line, so that a record cut short (a header
// alone) stays one record instead of shifting the ones after it. Lines before the first
// separator make a record of their own.
std::vector<LogRecord> split_records(const app::LoadedLines& lines);

// The CSV text: a header row, then one row per record, each line ending in CR LF.
std::string csv_of_records(const std::vector<LogRecord>& records);

// A code page 866 text as UTF-8. Control bytes become the symbols the screen shows for them, so
// the CSV holds no byte that would act on a terminal it is shown on.
std::string utf8_of_cp866(std::string_view text);

}  // namespace launch
