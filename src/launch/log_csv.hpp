// The usage log as CSV for spreadsheets: one row per record, UTF-8, quoted where needed.
#pragma once

#include <string>
#include <string_view>

#include "app/usage_log.hpp"

namespace launch {

// The first row of the CSV text, with its line end; every row ends in CR LF.
inline constexpr std::string_view kCsvHeaderRow =
    "name,date,hours,minutes,seconds,total_seconds\r\n";

// Appends the record's row: its five fields (empty where the record lacks them) and its length
// in seconds where its three times are whole numbers.
void append_csv_row(std::string& out, const app::UsageRecord& record);

// A code page 866 text as UTF-8. Control bytes become the symbols the screen shows for them, so
// the CSV holds no byte that would act on a terminal it is shown on.
std::string utf8_of_cp866(std::string_view text);

}  // namespace launch
