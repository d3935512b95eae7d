// Fuzzes --export over arbitrary log bytes: it always ends, and its output always parses as CSV
// whose rows hold the fields of the records the log's reader finds, one row a record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/usage_log.hpp"
#include "core/run_time_error.hpp"
#include "fakes/fake_file_system.hpp"
#include "files/files.hpp"
#include "launch/export_log.hpp"
#include "launch/log_csv.hpp"

namespace {

using Row = std::vector<std::string>;

// Strict CSV: fields split by commas, rows ended by CR LF, a quoted field with doubled quotes
// inside; anything else (a bare quote, a lone CR or LF, no final row end) traps.
std::vector<Row> parse_csv(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '"') {
      ++at;
      for (;;) {
        if (at >= text.size()) __builtin_trap();
        if (text[at] == '"') {
          if (at + 1 < text.size() && text[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        field += text[at++];
      }
    } else {
      while (at < text.size() && text[at] != ',' && text[at] != '\r') {
        if (text[at] == '"' || text[at] == '\n') __builtin_trap();
        field += text[at++];
      }
    }
    if (at >= text.size()) __builtin_trap();  // every row ends with CR LF
    if (text[at] == ',') {
      row.push_back(field);
      field.clear();
      ++at;
      continue;
    }
    if (text.compare(at, 2, "\r\n") != 0) __builtin_trap();
    row.push_back(field);
    field.clear();
    rows.push_back(row);
    row.clear();
    at += 2;
  }
  return rows;
}

std::string written(char* buffer, std::size_t size) {
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// A cell as the export writes a text: its UTF-8, with or without the apostrophe that keeps a
// formula a text.
bool cell_holds(const std::string& cell, const std::string& field) {
  const std::string text = launch::utf8_of_cp866(field);
  return cell == text || cell == "'" + text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  fakes::FakeFileSystem file_system;
  file_system.set_file("secunda.txt", log);

  char* out_buffer = nullptr;
  std::size_t out_size = 0;
  char* err_buffer = nullptr;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_buffer, &out_size);
  std::FILE* err = open_memstream(&err_buffer, &err_size);
  if (out == nullptr || err == nullptr) __builtin_trap();
  const int status = launch::export_log(file_system, out, err);
  std::fclose(out);
  std::fclose(err);
  const std::string csv = written(out_buffer, out_size);
  const std::string errors = written(err_buffer, err_size);
  if (status != 0 && status != 1) __builtin_trap();
  if (status != 0 && errors.empty()) __builtin_trap();           // a failure always says why
  if (file_system.file("secunda.txt") != log) __builtin_trap();  // the log is only read

  // The records as the log's reader finds them, the one it stopped in included.
  std::vector<app::UsageRecord> records;
  core::StringSpace space;
  files::Files files(file_system, space, files::Files::kAnyLength);
  {
    app::UsageRecordReader reader(files);
    try {
      while (const std::optional<app::UsageRecord> record = reader.next())
        records.push_back(*record);
    } catch (const core::RunTimeError&) {
      if (status != 1) __builtin_trap();
      if (reader.in_record()) records.push_back(reader.partial());
    }
  }

  const std::vector<Row> rows = parse_csv(csv);
  if (rows.size() != records.size() + 1) __builtin_trap();  // a header row, then a row a record
  for (const Row& row : rows)
    if (row.size() != app::UsageRecord::kFields + 1) __builtin_trap();
  for (std::size_t r = 0; r < records.size(); ++r) {
    const app::UsageRecord& record = records[r];
    for (std::size_t f = 0; f < app::UsageRecord::kFields; ++f) {
      const std::string& cell = rows[r + 1][f];
      if (f < record.present ? !cell_holds(cell, record.fields[f]) : !cell.empty())
        __builtin_trap();
    }
  }
  return 0;
}
