// Every failure explains itself: after the terminal is put back, the report stays on the screen as
// it was, one line on standard error names the cause and the file or directory it concerns, and
// the shell's prompt starts on a line of its own. Run in a pseudo-terminal as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "harness.hpp"
#include "support/other_user.hpp"
#include "support/reliability_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kEsc = 0x1B;

// Permissions bind root not at all: as root the program runs as the unprivileged user, and
// otherwise as the user running the tests. Empty when neither can be done here.
std::vector<std::string> program_without_privileges() {
  if (::geteuid() != 0) return {kProgram};
  if (!support::can_run_as_nobody()) return {};
  return support::as_nobody(wrapped({support::program_for_nobody()}));
}

// The row of the report "Error N  at pgm-ctr: L", or 0.
int report_row(const PtySession& session, int error) {
  const std::regex pattern("Error " + std::to_string(error) + "  at pgm-ctr: [0-9]+");
  for (int row = 1; row <= session.screen().rows(); ++row)
    if (std::regex_match(session.row_text(row), pattern)) return row;
  return 0;
}

// What a user sees at the end: the report on its row as the program wrote it, the message under
// it, and the cursor (where the shell's prompt starts) in column 1 of the row after.
void expect_explained_end(PtySession& session, int error, const std::string& message) {
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == error) << status.describe();
  const int row = report_row(session, error);
  ASSERT_NE(row, 0) << session.screen().dump();
  const int width = session.screen().columns();
  const int message_rows = (static_cast<int>(message.size()) + width - 1) / width;
  std::string shown;
  for (int r = row + 1; r <= row + message_rows && r <= session.screen().rows(); ++r)
    shown += session.text_at(r, 1, width);
  EXPECT_EQ(shown.substr(0, message.size()), message) << session.screen().dump();
  EXPECT_EQ(session.screen().cursor(), (Position{row + message_rows + 1, 1}))
      << session.screen().dump();
  // Standard error is the terminal here: the line reached it whole, with its line end.
  EXPECT_TRUE(session.output().ends_with("\r\n" + message + "\r\n")) << session.output();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kLog = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n0\r\n15\r\n";

SessionOptions in(const fs::path& directory) {
  SessionOptions options;
  options.working_directory = directory;
  options.environment.push_back("SEKUNDOMER_TEST_SPEED=20");
  return options;
}

// From the command prompt to the start of a timing run.
void start_timing_run(PtySession& session) {
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
  session.send(std::string(1, kEnter));
}

TEST(FailureMessage, TheMainCausesAreNamedWithTheirFileOrDirectory) {
  const std::vector<std::string> unprivileged = program_without_privileges();
  struct Case {
    const char* name;
    bool unprivileged;  // needs permissions that bind the program
    bool statistics;    // the statistics view instead of a timing run
    int error;
    // Prepares the directory; gives the message expected.
    std::function<std::string(const fs::path& directory)> prepare;
  };
  // The user's own log, which may only be read.
  const auto read_only_log = [](const fs::path& directory) {
    const fs::path log = directory / "secunda.txt";
    write_file(log, kLog);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(log.c_str(), support::kNobody, support::kNobody), 0);
    }
    fs::permissions(log, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return std::string("sekundomer: cannot write secunda.txt: permission denied");
  };
  const Case cases[] = {
      {"a read-only log", true, false, 75, read_only_log},
      {"a directory that may not be written, and no log", true, false, 75,
       [](const fs::path& directory) {
         fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
         return "sekundomer: cannot write in the directory " + fs::canonical(directory).string() +
                ": permission denied";
       }},
      {"the statistics view in a directory that may not be written, and no log", true, true, 75,
       [](const fs::path& directory) {
         fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
         return "sekundomer: cannot write in the directory " + fs::canonical(directory).string() +
                ": permission denied";
       }},
      // Reported on the graphics screen, which the end clears: the report is written again on
      // the text screen, and the message follows it there.
      {"the statistics view of a log too large to load", false, true, 14,
       [](const fs::path& directory) {
         std::string log;
         for (int i = 0; i < 1100; ++i) log += kLog;
         write_file(directory / "secunda.txt", log);
         return std::string(
             "sekundomer: secunda.txt is too large to load: its texts do not fit in the "
             "program's 64 KiB of text space (a log of about 800 runs is the limit)");
       }},
      {"a log that is a directory", false, false, 75,
       [](const fs::path& directory) {
         fs::create_directory(directory / "secunda.txt");
         return std::string("sekundomer: secunda.txt is a directory, not a file");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && unprivileged.empty()) {
      std::cout << "[ skipped  ] " << c.name << ": needs a user that permissions bind (root "
                << "without setpriv)\n";
      continue;
    }
    TempDir dir;
    // The directory is the unprivileged user's to enter, and the log's to write unless a case
    // says otherwise.
    fs::permissions(dir.path(), fs::perms::all);
    const std::string message = c.prepare(dir.path());
    PtySession session(in(dir.path()));
    ASSERT_NO_FATAL_FAILURE(
        start_to_prompt(session, c.unprivileged ? unprivileged : std::vector{kProgram}));
    if (c.statistics) {
      session.send(std::string("statistika") + kEnter);
    } else {
      ASSERT_NO_FATAL_FAILURE(start_timing_run(session));
    }
    expect_explained_end(session, c.error, message);
  }
}

// A second timing run of the same log names the run that holds it.
TEST(FailureMessage, ALogInUseNamesTheProcessThatHoldsIt) {
  TempDir dir;
  write_file(dir.path() / "secunda.txt", kLog);
  PtySession first(in(dir.path()));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(first));
  ASSERT_NO_FATAL_FAILURE(start_timing_run(first));
  ASSERT_TRUE(first.wait_until([&] { return first.row_text(7) == " 0 : 0 : 1"; }, kWait))
      << first.screen().dump();

  PtySession second(in(dir.path()));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(second));
  ASSERT_NO_FATAL_FAILURE(start_timing_run(second));
  expect_explained_end(second, 75,
                       "sekundomer: secunda.txt is in use by another timing run (process " +
                           std::to_string(first.pid()) + ")");
}

// "exit" at the command prompt: no message, and the prompt of the shell on a line of its own.
TEST(FailureMessage, TheNormalEndSaysNothing) {
  TempDir dir;
  PtySession session(in(dir.path()));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  session.send(std::string("exit") + kEnter);
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
  EXPECT_EQ(session.output().find("sekundomer:"), std::string::npos) << session.output();
  EXPECT_EQ(session.screen().cursor().column, 1) << session.screen().dump();
}

// A locale whose character set has no Cyrillic letters shows the Russian texts as '?': a hint
// says so before the screen is taken, and once more after it is put back (the screens covered
// the first). One with Cyrillic letters (KOI8-R) needs none.
TEST(FailureMessage, ALocaleThatCannotShowCyrillicGetsAHint) {
  struct Case {
    const char* locale;
    const char* charmap;
    bool hint;
  };
  const Case cases[] = {{"en_US", "ISO-8859-1", true}, {"ru_RU", "KOI8-R", false}};
  // A locale made here is found through LOCPATH, whose list of directories glibc's newlocale
  // keeps for good; a leak checker around the program would count it as the program's.
  if (const char* wrapper = std::getenv("SK_E2E_WRAPPER"); wrapper != nullptr && *wrapper != 0)
    GTEST_SKIP() << "the locales made here are found through LOCPATH, which glibc leaks";
  TempDir locales;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charmap);
    const std::string name = std::string(c.locale) + "." + c.charmap;
    const PipeRun made = run_without_terminal(
        {"/usr/bin/localedef", "-i", c.locale, "-f", c.charmap, (locales.path() / name).string()},
        "", locales.path(), default_environment(), std::chrono::seconds(60));
    if (!made.status.finished || made.status.exit_code != 0 || !fs::exists(locales.path() / name)) {
      std::cout << "[ skipped  ] " << name << ": localedef could not make the locale\n";
      continue;
    }
    TempDir dir;
    SessionOptions options = in(dir.path());
    // glibc keeps the list it makes of LOCPATH's directories for good: not the program's leak,
    // for the sanitizer build.
    const fs::path suppressions = locales.path() / "lsan.supp";
    write_file(suppressions, "leak:__argz_add_sep\n");
    options.environment = {"PATH=/usr/bin:/bin",
                           "TERM=xterm-256color",
                           "LANG=" + name,
                           "LOCPATH=" + locales.path().string(),
                           "LSAN_OPTIONS=suppressions=" + suppressions.string(),
                           "SEKUNDOMER_TEST_SPEED=20"};
    PtySession session(options);
    session.start({kProgram});
    ASSERT_TRUE(session.wait_for_text(8, "ok", kWait)) << session.screen().dump();
    session.send(std::string("exit") + kEnter);
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
    const std::string hint = "sekundomer: the locale's character set '" + std::string(c.charmap) +
                             "' cannot show the program's Russian texts, which appear as '?'; "
                             "a UTF-8 locale can (for example LANG=C.UTF-8)\r\n";
    const std::string& output = session.output();
    if (c.hint) {
      EXPECT_TRUE(output.starts_with(hint)) << output.substr(0, 200);
      // Once more after the terminal is put back, its cursor shown again.
      const std::size_t restored = output.rfind(std::string(1, kEsc) + "[?25h");
      ASSERT_NE(restored, std::string::npos) << output;
      EXPECT_NE(output.find(hint, restored), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find("sekundomer:"), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace e2e
