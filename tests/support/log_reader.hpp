// A reader of the usage log's bytes written for the tests alone, from the format's rules, so
// that a fault of the program's own reader cannot hide a fault of its writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr int kReadPastTheEnd = 62;  // the error a field cut off by the data's end gives
inline constexpr int kNoLog = 53;           // the error of a log that is not there

// The fields of a log read one after another to the end of its data, as a timing run loads them.
struct LogFields {
  std::vector<std::string> lines;
  int error = 0;  // kReadPastTheEnd when a field ran into the end of the data, kNoLog, or 0
};

// Reads every field of `bytes`: the data ends at the first end-of-file mark (1Ah) or the last
// byte; blanks before a field are passed over; a quoted field runs to the next double quote,
// an unquoted one to a comma, CR or LF; a field holds at most 255 characters.
LogFields read_fields(std::string_view bytes);

// The fields of the file at `path`; kNoLog when it cannot be read.
LogFields read_log_file(const std::filesystem::path& path);

// One record of six fields: separator, name, date, hours, minutes, seconds.
struct LoggedRecord {
  std::string name;
  std::string date;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int total() const { return hours * 3600 + minutes * 60 + seconds; }
};

// The records of a log's fields when every one is whole (the separator first, three time fields
// of decimal digits); nullopt otherwise.
std::optional<std::vector<LoggedRecord>> records_of(const std::vector<std::string>& lines);

}  // namespace support
