// The command line: --help, --version, --export and wrong arguments as GNU programs take them, and
// a terminal that cannot move its cursor; each run as a user would, with the log checked to be
// left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kEsc = 0x1B;

struct Result {
  ExitStatus status;
  int exit_code = -1;  // as the shell saw it
  std::string out;
  std::string err;
};

// Runs the program with `arguments` (shell words) from a shell, standard output to `out`.
Result run_with(const fs::path& directory, const std::string& arguments,
                const std::string& out = "out") {
  const std::string script =
      "\"$@\" " + arguments + " > " + out + " 2> err < /dev/null; echo $? > status";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  const std::vector<std::string> command = wrapped({kProgram});
  argv.insert(argv.end(), command.begin(), command.end());
  Result result;
  result.status = run_without_terminal(argv, "", directory, default_environment(), kWait).status;
  const std::string status = read_file(directory / "status");
  if (!status.empty()) result.exit_code = std::stoi(status);
  if (out == "out") result.out = read_file(directory / "out");
  result.err = read_file(directory / "err");
  return result;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string fixture(const std::string& name) {
  return read_file(fs::path(SK_FIXTURES) / "damaged" / name);
}

TEST(CommandLine, OptionsAnswerAndWrongArgumentsAreRefusedWithoutStartingTheProgram) {
  struct Case {
    const char* arguments;
    int exit_code;
    std::vector<std::string> out;  // texts standard output must hold; empty: nothing at all
    std::vector<std::string> err;  // the same for standard error
    std::vector<std::string> not_out = {};  // texts standard output must not hold
  };
  const std::vector<std::string> usage = {"Usage: sekundomer", "secunda.txt",  "--export",
                                          "Exit status",       "  -h, --help", "  -V, --version",
                                          "\nReport bugs to: "};
  const std::vector<std::string> version = {"sekundomer 1.0.0\n", "\nCopyright (C) 2026 ",
                                            "\nLicense Expat (MIT)"};
  const Case cases[] = {
      {"--help", 0, usage, {}},
      {"-h", 0, usage, {}},
      {"--he", 0, usage, {}},  // a unique abbreviation
      {"--version", 0, version, {}},
      {"-V", 0, version, {}},
      {"--vers", 0, version, {}},
      // The first of the two answers, as in GNU programs; options stand anywhere.
      {"--help --version", 0, usage, {}, {"Copyright"}},
      {"--version --help", 0, version, {}, {"Usage"}},
      {"-hV", 0, usage, {}, {"Copyright"}},
      {"statistika --help", 0, usage, {}},
      {"--help --no-such-option", 0, usage, {}},
      {"-- --help", 2, {}, {"sekundomer: unexpected argument '--help'\n"}},
      {"-x", 2, {}, {"sekundomer: unknown option '-x'\n", "sekundomer --help"}},
      {"--bogus", 2, {}, {"sekundomer: unknown option '--bogus'\n"}},
      {"--help=yes", 2, {}, {"sekundomer: option '--help' takes no argument\n"}},
      {"--export=x", 2, {}, {"sekundomer: option '--export' takes no argument\n"}},
      {"statistika", 2, {}, {"unexpected argument 'statistika'"}},
      {"--export more", 2, {}, {"unexpected argument 'more'"}},
      {"-", 2, {}, {"unexpected argument '-'"}},
      {"\"$(printf '\\033[31m')\"", 2, {}, {"unexpected argument '?[31m'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    const Result r = run_with(dir.path(), c.arguments);
    ASSERT_TRUE(r.status.finished) << r.status.describe();
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    for (const std::string& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    for (const std::string& text : c.not_out)
      EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find(kEsc), std::string::npos) << "no escape sequence is sent";
    EXPECT_FALSE(fs::exists(dir.path() / "secunda.txt")) << "the program did not start";
  }
  // A text that cannot be written is a failure, not a success.
  TempDir dir;
  EXPECT_EQ(run_with(dir.path(), "--help", "/dev/full").exit_code, 1);
  EXPECT_EQ(run_with(dir.path(), "--version", "/dev/full").exit_code, 1);
}

TEST(CommandLine, ExportPrintsTheLogAsCsvAndLeavesItAlone) {
  const std::string kHeader = "name,date,hours,minutes,seconds,total_seconds\r\n";
  const auto record = [](const std::string& name, const std::string& date, int h, int m, int s) {
    return "\"~~~~~~~~~~\"\r\n\"" + name + "\"\r\n\"" + date + "\"\r\n" + std::to_string(h) +
           "\r\n" + std::to_string(m) + "\r\n" + std::to_string(s) + "\r\n";
  };
  const std::string separator = "\"~~~~~~~~~~\"\r\n";
  // More lines than the program loads (16,383) and more texts than its string space holds: the
  // export reads a record at a time and has neither limit.
  std::string beyond_the_limits;
  std::string beyond_the_limits_csv = kHeader;
  for (int i = 0; i < 3'000; ++i) {
    beyond_the_limits += record("tester", "01.02.2024", 0, 12, 34);
    beyond_the_limits_csv += "tester,01.02.2024,0,12,34,754\r\n";
  }
  struct Case {
    const char* name;
    std::string log;
    int exit_code;
    std::string csv;
    std::string err;  // a text standard error holds; empty: nothing at all
  };
  const Case cases[] = {
      {"the worked example", fixture("eof_mark_at_end.txt"), 0,
       kHeader + "ivan,01.02.2006,0,0,15,15\r\n", ""},
      {"an empty log", "", 0, kHeader, ""},
      {"a header-only record keeps the next one in place",
       separator + "\"olga\"\r\n\"02.02.2006\"\r\n" + record("ivan", "03.02.2006", 1, 1, 40), 0,
       kHeader + "olga,02.02.2006,,,,\r\nivan,03.02.2006,1,1,40,3700\r\n", ""},
      {"lines before the first separator", "\"stray\"\r\n" + record("ivan", "d", 0, 0, 1), 0,
       kHeader + "stray,,,,,\r\nivan,d,0,0,1,1\r\n", ""},
      {"commas and formulas",
       record("a,b", "=1+2", 0, 0, 1) + record("@SUM(A1)", "-x", 0, 0, 2) +
           record("+7", "plain", 0, 0, 3),
       0, kHeader + "\"a,b\",'=1+2,0,0,1,1\r\n'@SUM(A1),'-x,0,0,2,2\r\n'+7,plain,0,0,3,3\r\n", ""},
      {"code page 866 names", fixture("cp866.txt"), 0,
       kHeader + "Иван Петров,01.02.2006,1,2,3,3723\r\nЁжик,январь,0,0,5,5\r\n", ""},
      {"control bytes", fixture("form_feed.txt"), 0,
       kHeader + "before♀after,01.02.2006,0,0,5,5\r\n", ""},
      {"lines after an end-of-file mark are not loaded", fixture("eof_mark_inside.txt"), 0,
       kHeader + "ivan,01.02.2006,0,0,15,15\r\n", ""},
      {"a missing final line end", fixture("no_final_line_end_quoted.txt"), 0,
       kHeader + "ivan,01.02.2006,0,0,15,15\r\n", ""},
      {"times that are not whole numbers", record("neg", "d", 0, 0, -5) + fixture("huge_time.txt"),
       0, kHeader + "neg,d,0,0,-5,-5\r\nivan,01.02.2006,1E300,0,5,\r\n", ""},
      {"a quote inside a name splits its record", fixture("quote_inside.txt"), 0,
       kHeader + "iv,\"an\"\"\",01.02.2006,0,1,\r\n", "record 1 has 1 more line"},
      {"more than the program loads", beyond_the_limits, 0, beyond_the_limits_csv, ""},
      {"negative decimals are numbers, not formulas", record("a", "-1.5", 0, 0, -2), 0,
       kHeader + "a,-1.5,0,0,-2,-2\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = dir.path() / "secunda.txt";
    write_file(log, c.log);
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    const Result r = run_with(dir.path(), "--export");
    ASSERT_TRUE(r.status.finished) << r.status.describe();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.csv);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_TRUE(read_file(log) == c.log) << "the log was changed";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), {}).size(), 4u)
        << "only the log and the shell's out, err and status";
  }
  // A missing log is an error, and is not created.
  TempDir dir;
  const Result missing = run_with(dir.path(), "--export");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "sekundomer: cannot read secunda.txt: no such file or directory (error 53)\n");
  EXPECT_FALSE(fs::exists(dir.path() / "secunda.txt"));
  // Every control byte of a name reaches the CSV as a visible symbol, never raw.
  write_file(dir.path() / "secunda.txt", fixture("control_bytes.txt"));
  const Result controls = run_with(dir.path(), "--export");
  EXPECT_EQ(controls.exit_code, 0);
  EXPECT_NE(controls.out.find("bell•bell"), std::string::npos) << controls.out;
  for (const char byte : controls.out) {
    if (byte != '\r' && byte != '\n') {
      EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << "a raw control byte in the CSV";
    }
  }
  // Output that cannot be written is a failure.
  const Result full = run_with(dir.path(), "--export", "/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_NE(full.err.find("standard output"), std::string::npos) << full.err;
}

// What stands in the log's place is named: a directory or a FIFO is no permission problem, and
// the export never waits for a FIFO's other end.
TEST(CommandLine, ExportNamesWhatStandsInTheLogsPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string err;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& log) { fs::create_directory(log); },
       "sekundomer: secunda.txt is a directory, not a file (error 75)\n"},
      {"a FIFO", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); },
       "sekundomer: secunda.txt is a FIFO (named pipe), not a file (error 75)\n"},
      {"a directory under the upper-case name",
       [](const fs::path& log) { fs::create_directory(log.parent_path() / "SECUNDA.TXT"); },
       "sekundomer: SECUNDA.TXT is a directory, not a file (error 75)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path() / "secunda.txt");
    const Result r = run_with(dir.path(), "--export");
    ASSERT_TRUE(r.status.finished) << r.status.describe();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A terminal without cursor addressing, or whose cursor moves by other sequences, gets one clear
// line and status 1 instead of a screen of escape sequences; the same program with its keys from
// a pipe runs as it does anywhere.
TEST(CommandLine, ATerminalThatCannotMoveItsCursorIsToldSo) {
  TempDir terminfo;
  // The dumb entry under another name: a terminal found in terminfo without cursor addressing.
  for (const char* dumb : {"/lib/terminfo/d/dumb", "/usr/share/terminfo/d/dumb"}) {
    if (!fs::exists(dumb)) continue;
    fs::create_directories(terminfo.path() / "p");
    fs::copy_file(dumb, terminfo.path() / "p" / "printing-terminal");
    break;
  }
  // A VT52 moves its cursor, but by ESC Y, not by the control sequences the program sends.
  for (const char* vt52 : {"/lib/terminfo/v/vt52", "/usr/share/terminfo/v/vt52"}) {
    if (!fs::exists(vt52)) continue;
    fs::create_directories(terminfo.path() / "v");
    fs::copy_file(vt52, terminfo.path() / "v" / "vt52");
    break;
  }
  struct Case {
    const char* term;
  };
  std::vector<Case> cases = {{"dumb"}};
  if (fs::exists(terminfo.path() / "p")) cases.push_back({"printing-terminal"});
  if (fs::exists(terminfo.path() / "v")) cases.push_back({"vt52"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TempDir dir;
    SessionOptions options;
    options.working_directory = dir.path();
    options.environment = {"PATH=/usr/bin:/bin", std::string("TERM=") + c.term, "LANG=C.UTF-8",
                           "TERMINFO=" + terminfo.path().string()};
    PtySession session(options);
    session.start({kProgram});
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_EQ(status.exit_code, 1) << status.describe();
    EXPECT_NE(session.output().find("cannot move its cursor"), std::string::npos)
        << session.output();
    EXPECT_EQ(session.output().find(kEsc), std::string::npos) << "nothing asked or drawn";
    EXPECT_FALSE(fs::exists(dir.path() / "secunda.txt"));

    write_file(dir.path() / "keys", "exit\n");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "TERM=" + std::string(c.term) + " \"$@\" < keys > out; echo $? > status",
        "sh"};
    const std::vector<std::string> command = wrapped({kProgram});
    argv.insert(argv.end(), command.begin(), command.end());
    const PipeRun piped = run_without_terminal(argv, "", dir.path(), default_environment(), kWait);
    EXPECT_TRUE(piped.status.finished);
    EXPECT_EQ(read_file(dir.path() / "status"), "0\n") << "from a pipe the program runs";
  }
}

}  // namespace
}  // namespace e2e
