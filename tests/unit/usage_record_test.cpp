// The usage record: written and read by one type; held appends to a log that does not read on
// its own; the export a record at a time, its cells and its causes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/usage_log.hpp"
#include "core/cp866.hpp"
#include "core/run_time_error.hpp"
#include "fakes/fake_file_system.hpp"
#include "files/files.hpp"
#include "launch/export_log.hpp"
#include "launch/log_csv.hpp"
#include "support/string_space.hpp"

namespace {

using app::UsageRecord;
using Field = UsageRecord::Field;

// The text goes between the quotes as it is, so a fixture text must hold no quote of its own. The
// numbers of a record are written without quotes and do not pass through here.
std::string text_line(const std::string& text) {
  return "\"" + text + "\"\r\n";
}
const std::string kSeparator = text_line("~~~~~~~~~~");

// Declaration order matters: files is built from fs and space, so both stand before it and outlive
// it.
struct Layer {
  fakes::FakeFileSystem fs;
  core::StringSpace space;
  files::Files files{fs, space};

  // Every record the reader finds in `log`, as "name|date|h|m|s+extra" texts.
  std::vector<std::string> records(const std::string& log) {
    fs.set_file("secunda.txt", log);
    app::UsageRecordReader reader(files);
    std::vector<std::string> out;
    // Only the fields present are joined, so a record cut after its date gives "olga|e" and a
    // separator with nothing after it gives an empty text, which still counts as a record.
    while (const std::optional<UsageRecord> record = reader.next()) {
      std::string text;
      for (std::size_t f = 0; f < record->present; ++f) text += (f ? "|" : "") + record->fields[f];
      if (record->extra_lines > 0) text += "+" + std::to_string(record->extra_lines);
      out.push_back(text);
      // The count has to keep step with the records handed out; a reader that looked ahead and
      // counted the next separator early would fail here.
      EXPECT_EQ(reader.records_begun(), out.size());
    }
    return out;
  }
};

TEST(UsageRecord, WrittenHeaderAndTimeReadBackAsOneRecord) {
  Layer layer;
  layer.files.open_file("O", 1, "secunda.txt", 128);
  UsageRecord::write_header(layer.files, 1, "ivan", "01.02.2006");
  UsageRecord::write_time(layer.files, 1, 0, 1, 15);
  layer.files.close_file(1);
  EXPECT_EQ(layer.fs.file("secunda.txt"),
            kSeparator + text_line("ivan") + text_line("01.02.2006") + "0\r\n1\r\n15\r\n");
  // The same bytes go back through the reader, so writer and reader are held to one order of
  // fields: name, date, then the three numbers.
  EXPECT_EQ(layer.records(*layer.fs.file("secunda.txt")),
            (std::vector<std::string>{"ivan|01.02.2006|0|1|15"}));
}

TEST(UsageRecord, TheReaderBeginsARecordAtEachSeparator) {
  const std::string ivan = kSeparator + text_line("ivan") + "d\r\n0\r\n0\r\n1\r\n";
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> records;
  };
  // A separator ends the record before it, however short: "olga" keeps two fields and takes none
  // of ivan's. Lines ahead of the first separator form a record of their own, and lines past the
  // fifth field are counted in extra_lines, not kept, hence "+2" for x and y.
  const Case cases[] = {
      {"empty", "", {}},
      {"one record", ivan, {"ivan|d|0|0|1"}},
      {"a header alone keeps the next record in place",
       kSeparator + text_line("olga") + text_line("e") + ivan,
       {"olga|e", "ivan|d|0|0|1"}},
      {"lines before the first separator", text_line("stray") + ivan, {"stray", "ivan|d|0|0|1"}},
      {"lines beyond the seconds", ivan + "x\r\ny\r\n" + ivan, {"ivan|d|0|0|1+2", "ivan|d|0|0|1"}},
      {"a separator alone at the end", ivan + kSeparator, {"ivan|d|0|0|1", ""}},
      {"nothing after an end-of-file mark",
       ivan + std::string(1, core::kEofMark) + ivan,
       {"ivan|d|0|0|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Layer for each case, since the check on string space below compares with the amount
    // taken at the start and would also see what an earlier case left behind.
    Layer layer;
    EXPECT_EQ(layer.records(c.log), c.records);
    // The reader is a local of records() and is gone by now, so string space still in use would
    // mean that something of the open log had outlived it.
    EXPECT_EQ(support::used(layer.space), core::StringSpace::kTakenAtStart) << "the log is closed";
  }
}

TEST(UsageRecord, ReadByPositionAsTheStatisticsViewReadsIt) {
  core::StringSpace space;
  app::LoadedLines lines;
  for (const char* text : {"~~~~~~~~~~", "ivan", "d", "1", "2", "3", "~~~~~~~~~~", "olga"})
    lines.emplace_back(space, text);
  const UsageRecord first = UsageRecord::at(lines, 1);
  EXPECT_EQ(first.present, 5u);
  EXPECT_EQ(first[Field::kName], "ivan");
  EXPECT_EQ(first[Field::kSeconds], "3");
  // The second separator lies six entries after the first, so kLines has to count the separator
  // along with the five fields. One line follows it here, which leaves present at 1.
  const UsageRecord cut = UsageRecord::at(lines, 1 + UsageRecord::kLines);
  EXPECT_EQ(cut.present, 1u);
  EXPECT_EQ(cut[Field::kName], "olga");
  EXPECT_EQ(cut[Field::kDate], "") << "past the last loaded line: the empty text";
}

// A held record header on a log that does not read on its own: the log ending inside a quoted
// line raises 62 as the data alone does, where the header would otherwise be read into that line.
// A last line that only lacks its line end gets one and reads as before.
TEST(HeldAppends, ALogThatDoesNotReadOnItsOwnTakesNoRecord) {
  const std::string ivan = kSeparator + text_line("ivan") + "d\r\n0\r\n0\r\n1\r\n";
  struct Case {
    const char* name;
    std::string log;
    int error;                        // of the load with the held header, or 0
    std::vector<std::string> fields;  // of the load, when it reads
  };
  // The sound cases end in the held separator, "t" and "e". After "15" the separator must still be
  // a line of its own, and trailing blanks must not become an extra field. The cut cases expect no
  // fields at all.
  const Case cases[] = {
      {"a sound log", ivan, 0, {"~~~~~~~~~~", "ivan", "d", "0", "0", "1", "~~~~~~~~~~", "t", "e"}},
      {"cut inside a quoted line", ivan + kSeparator + "\"olg", 62, {}},
      {"cut inside a quoted line ending in a line end", ivan + "\"olg\r\n", 62, {}},
      {"a quoted line of 253 letters cut before its quote", "\"" + std::string(253, 'a'), 62, {}},
      {"an unquoted last line without its line end",
       ivan + "15",
       0,
       {"~~~~~~~~~~", "ivan", "d", "0", "0", "1", "15", "~~~~~~~~~~", "t", "e"}},
      {"blanks after the last line end",
       ivan + "  ",
       0,
       {"~~~~~~~~~~", "ivan", "d", "0", "0", "1", "~~~~~~~~~~", "t", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer;
    layer.fs.set_file("secunda.txt", c.log);
    // The hold comes before the open for append, so that the header written next stays in memory;
    // the last check of the loop shows the file itself unchanged.
    layer.files.hold_appends("secunda.txt");
    layer.files.open_file("A", 1, "secunda.txt", 128);
    UsageRecord::write_header(layer.files, 1, "t", "e");
    layer.files.close_file(1);
    std::vector<std::string> fields;
    int error = 0;
    // When the load raises, the loop body never runs and fields stays empty, which is what the
    // cases with error 62 expect. Another type of exception is not caught and fails the test.
    try {
      for (const core::Text& line : app::load_log_lines(layer.files))
        fields.emplace_back(line.view());
    } catch (const core::RunTimeError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(layer.fs.file("secunda.txt"), c.log) << "nothing written yet";
  }
}

// --export on the fakes: its standard output and standard error, and its status.
struct Export {
  int status = 0;
  std::string out;
  std::string err;
};

// Takes over the file: it is closed here, which also deletes a file made by tmpfile, so the caller
// must not use it again. The rewind is needed because writing left the position at the end.
std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  // The character stays an int until it is compared with EOF; narrowed first, a byte of 0xFF could
  // pass for the end.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

Export run_export(fakes::FakeFileSystem& fs) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Export result;
  result.status = launch::export_log(fs, out, err);
  result.out = contents(out);
  result.err = contents(err);
  return result;
}

TEST(Export, RowsAsRecordsAreReadAndOddOnesNamed) {
  const std::string kHeader(launch::kCsvHeaderRow);
  const std::string ivan = kSeparator + text_line("ivan") + "d\r\n0\r\n1\r\n2\r\n";
  struct Case {
    const char* name;
    std::string log;
    int status;
    std::string out;
    std::string err;
  };
  // The last cell is the total in seconds: 0 h 1 min 2 s gives 62. A record cut after its name
  // still gets a row, "olga,,,,,", with the total empty too. Extra lines leave the status at 0,
  // while data ending inside a line makes it 1. With no new separator before the cut, the message
  // names the record already read, record 1.
  const Case cases[] = {
      {"a sound log", ivan + ivan, 0, kHeader + "ivan,d,0,1,2,62\r\n" + "ivan,d,0,1,2,62\r\n", ""},
      {"extra lines are left out and named", ivan + "x\r\n" + ivan, 0,
       kHeader + "ivan,d,0,1,2,62\r\nivan,d,0,1,2,62\r\n",
       "sekundomer: secunda.txt: record 1 has 1 more line than a record holds, left out\n"},
      {"cut inside a quoted line: the rows read so far, the record named",
       ivan + kSeparator + text_line("olga") + "\"02.02", 1,
       kHeader + "ivan,d,0,1,2,62\r\nolga,,,,,\r\n",
       "sekundomer: secunda.txt: record 2: its data ends inside a line (a quote not closed, or no "
       "line end), the rest left out (error 62)\n"},
      {"cut in a line after a whole record: that record's row, and its name", ivan + "\"x", 1,
       kHeader + "ivan,d,0,1,2,62\r\n",
       "sekundomer: secunda.txt: record 1: its data ends inside a line (a quote not closed, or no "
       "line end), the rest left out (error 62)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeFileSystem fs;
    fs.set_file("secunda.txt", c.log);
    const Export e = run_export(fs);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.out, c.out);
    EXPECT_EQ(e.err, c.err);
    EXPECT_EQ(fs.file("secunda.txt"), c.log);
    // Holds for the cases that end in error 62 as well: the log must be closed on that path too.
    EXPECT_EQ(fs.open_handles(), 0u);
  }
}

TEST(Export, ALogOfAnyLengthIsReadInBlocksOfTheSameSize) {
  // Far more than the program loads, and longer than any log it opens for loading.
  std::string log;
  const std::string record =
      kSeparator + text_line(std::string(200, 'n')) + text_line("d") + "1\r\n2\r\n3\r\n";
  while (log.size() <= files::Files::kLongestInput) log += record;
  // Stops at the first size above the limit, and whole records are added each time, so the
  // division below is exact.
  fakes::FakeFileSystem fs;
  fs.set_file("secunda.txt", log);
  const Export e = run_export(fs);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "");
  const std::size_t records = log.size() / record.size();
  // Besides the 200 letters a row takes 15 characters: ",d,1,2,3" is 8, ",3723" is 5 (3600 + 120 +
  // 3 seconds) and the line end 2.
  EXPECT_EQ(e.out.size(), launch::kCsvHeaderRow.size() + records * (200 + 15));
  // The size of a read must not grow with the log, which is what keeps the export's reads bounded.
  for (const std::size_t size : fs.read_sizes()) EXPECT_LE(size, files::Files::kBlockSize);
}

TEST(Export, FailuresToOpenNameTheirCause) {
  struct Case {
    const char* name;
    std::optional<platform::FileFailure> failure;  // none: the log is missing
    std::string err;
  };
  const Case cases[] = {
      {"missing", std::nullopt,
       "sekundomer: cannot read secunda.txt: no such file or directory (error 53)\n"},
      {"unreadable", platform::FileFailure::kAccessDenied,
       "sekundomer: cannot read secunda.txt: permission denied (error 75)\n"},
      {"a read fault", platform::FileFailure::kDataError,
       "sekundomer: cannot read secunda.txt: input/output error (error 72)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeFileSystem fs;
    if (c.failure) {
      // The file is put in place first, so that the error comes from the failure set on the open
      // and not from a missing log.
      fs.set_file("secunda.txt", "");
      fs.fail_open(*c.failure);
    }
    const Export e = run_export(fs);
    EXPECT_EQ(e.status, 1);
    // Not even the header row may appear, so the log has to be opened before anything is written
    // to standard output.
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, c.err);
  }
}

TEST(Export, OnlyTextsASpreadsheetWouldRunAreGuarded) {
  struct Case {
    const char* field;
    const char* cell;
  };
  // A leading minus is let through only when the whole text reads as a number: "-2E-3" does, "-1E"
  // lacks the digits of its exponent and "-1.5.2" has a second point. A leading plus is guarded
  // even before a plain 7. The apostrophe goes in before the quoting, so "-1,5" has it inside the
  // quotes its comma calls for.
  const Case cases[] = {
      {"-1.5", "-1.5"},
      {"-5", "-5"},
      {"-.5", "-.5"},
      {"-2E-3", "-2E-3"},
      {"-1e5", "-1e5"},
      {"12", "12"},
      {"-x", "'-x"},
      {"-1.5.2", "'-1.5.2"},
      {"-", "'-"},
      {"-1E", "'-1E"},
      {"+7", "'+7"},
      {"=1+2", "'=1+2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-1,5", "\"'-1,5\""},
      {"a\"b", "\"a\"\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    UsageRecord record;
    record.fields[Field::kName] = c.field;
    // With the name alone present, the other four fields and the total come out empty, which gives
    // the five commas expected below.
    record.present = 1;
    std::string row;
    launch::append_csv_row(row, record);
    EXPECT_EQ(row, std::string(c.cell) + ",,,,,\r\n");
  }
}

}  // namespace
