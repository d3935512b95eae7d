// Every state a kill or a power cut can leave the usage log in, during each kind of tick of a
// timing run, read back by the tests' own reader of the format: the earlier records whole, and
// the run's record at the time shown last or at the new one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/usage_log.hpp"
#include "fakes/fake_file_system.hpp"
#include "fakes/scenario.hpp"
#include "support/log_reader.hpp"

namespace {

using fakes::number_line;
using fakes::text_line;

constexpr std::string_view kSeparator = "~~~~~~~~~~";

struct Time {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int total() const { return hours * 3600 + minutes * 60 + seconds; }
};

// A record as a timing run writes it; `rewritten`: as every later run's rewrite has it, its
// time lines loaded as texts and written with quotes.
std::string record_bytes(std::string_view name, std::string_view date, Time time,
                         bool rewritten = false) {
  const auto line = rewritten ? text_line : number_line;
  return text_line(kSeparator) + text_line(name) + text_line(date) +
         line(std::to_string(time.hours)) + line(std::to_string(time.minutes)) +
         line(std::to_string(time.seconds));
}

// How the log stands in its directory.
enum class Placement {
  kReplaced,  // a new file is renamed over it
  kLinked,    // it has a second name: written in place
  kRefused,   // the directory refuses new names: written in place
};

struct Case {
  const char* what;
  Time from;  // the time the last tick showed
  Time to;    // the time this tick shows
  Placement placement = Placement::kReplaced;
  // Where the run's time lines begin, to put them across a block boundary; 0: wherever.
  std::size_t time_lines_at = 0;
  bool readied = true;  // the change was readied in the second before (the tick is not late)
  // A log written in place whose changed digits lie on both sides of a sector's end: no write
  // order keeps a time shown in every state (a power cut can write one sector of the two), so
  // only the records are asked to be whole.
  bool torn_time = false;
};

constexpr std::string_view kRunHeader = "\"~~~~~~~~~~\"\r\n\"olga\"\r\n\"25-12-2026\"\r\n";

// Two records; the second one's name long enough, where `time_lines_at` asks, to put the run's
// time lines (after the run's header) there.
std::string earlier_log(std::size_t time_lines_at) {
  const std::string first = record_bytes(std::string(200, 'a'), "01-02-2026", {0, 1, 5}, true);
  const std::size_t second_rest = record_bytes("", "01-02-2026", {0, 1, 6}, true).size();
  const std::size_t name_length =
      time_lines_at == 0 ? 6 : time_lines_at - first.size() - second_rest - kRunHeader.size();
  return first + record_bytes(std::string(name_length, 'b'), "01-02-2026", {0, 1, 6}, true);
}

// A timing run on the fakes, driven through its file calls as the timing loop makes them.
class TimingRunFiles {
 public:
  explicit TimingRunFiles(const std::string& log) {
    run_.files.set_file("secunda.txt", log);
    app::System& system = run_.system;
    system.files.lock_file("secunda.txt");
    system.files.hold_appends("secunda.txt");
    app::append_record_header(system, "olga", "25-12-2026");
    lines_ = app::load_log_lines(system);
    system.files.hold_form("secunda.txt", app::log_form(lines_));
  }

  void rewrite(Time t) { app::rewrite_log(run_.system, t.hours, t.minutes, t.seconds); }
  void prepare(Time t) { app::prepare_rewrite(run_.system, t.hours, t.minutes, t.seconds); }
  fakes::FakeFileSystem& fs() { return run_.files; }

 private:
  fakes::Scenario run_;
  app::LoadedLines lines_;
};

// Whether `bytes` reads as the earlier records of `earlier` and then the run's at one of the
// `shown` times (or, where `shown` holds no time, as `earlier` alone); why not, when it does not.
std::optional<std::string> fault_in(const std::string& bytes, const std::string& earlier,
                                    const std::vector<std::optional<Time>>& shown,
                                    bool any_time = false) {
  const support::LogFields fields = support::read_fields(bytes);
  if (fields.error != 0) return "does not load: error " + std::to_string(fields.error);
  const auto records = support::records_of(fields.lines);
  if (!records) return "a record is not whole";
  const auto before = support::records_of(support::read_fields(earlier).lines);
  for (const std::optional<Time>& time : shown) {
    const std::size_t expected = before->size() + (time ? 1 : 0);
    if (records->size() != expected) continue;
    bool same = true;
    for (std::size_t i = 0; i < before->size(); ++i) {
      const support::LoggedRecord& a = (*records)[i];
      const support::LoggedRecord& b = (*before)[i];
      same = same && a.name == b.name && a.date == b.date && a.total() == b.total();
    }
    if (!time) {
      if (same) return std::nullopt;
      continue;
    }
    const support::LoggedRecord& last = records->back();
    if (same && last.name == "olga" && last.date == "25-12-2026" &&
        (any_time || (last.hours == time->hours && last.minutes == time->minutes &&
                      last.seconds == time->seconds)))
      return std::nullopt;
  }
  return "the records read are not the earlier ones and the run's at a time shown";
}

// Checks every crash state since the fake last settled; the number of states.
std::size_t check_states(fakes::FakeFileSystem& fs, const std::string& earlier,
                         const std::vector<std::optional<Time>>& shown, bool any_time = false) {
  const std::vector<fakes::CrashState> states = fs.crash_states();
  for (const fakes::CrashState& state : states) {
    const auto log = state.files.find("secunda.txt");
    const std::optional<std::string> fault = log == state.files.end()
                                                 ? std::optional<std::string>("no log")
                                                 : fault_in(log->second, earlier, shown, any_time);
    if (fault) {
      std::string calls;
      for (const fakes::Call& call : fs.calls()) calls += "\n  " + call.describe();
      ADD_FAILURE() << *fault << " after " << state.after.front() << " calls, " << state.how
                    << "; the calls:" << calls;
      return states.size();
    }
  }
  return states.size();
}

void place(fakes::FakeFileSystem& fs, Placement placement) {
  if (placement == Placement::kLinked) fs.add_link("secunda.txt", "copy.txt");
  if (placement == Placement::kRefused) fs.set_directory_refuses();
}

TEST(CrashStates, EveryTickLeavesALogThatLoadsWithItsRecords) {
  const Case cases[] = {
      {"steady", {0, 0, 5}, {0, 0, 6}},
      {"steady, in place", {0, 0, 5}, {0, 0, 6}, Placement::kLinked},
      {"longer: 9 to 10 s", {0, 0, 9}, {0, 0, 10}},
      {"longer, linked", {0, 0, 9}, {0, 0, 10}, Placement::kLinked},
      {"longer, directory refuses", {0, 0, 9}, {0, 0, 10}, Placement::kRefused},
      {"longer, late", {0, 0, 9}, {0, 0, 10}, Placement::kReplaced, 0, false},
      {"longer, late, linked", {0, 0, 9}, {0, 0, 10}, Placement::kLinked, 0, false},
      {"shorter: a minute", {0, 0, 59}, {0, 1, 0}},
      {"shorter, linked", {0, 0, 59}, {0, 1, 0}, Placement::kLinked},
      {"shorter, late", {0, 0, 59}, {0, 1, 0}, Placement::kReplaced, 0, false},
      {"the same length: 9:59 to 10:00", {0, 9, 59}, {0, 10, 0}},
      {"shorter: an hour", {0, 59, 59}, {1, 0, 0}},
      {"shorter: an hour, directory refuses", {0, 59, 59}, {1, 0, 0}, Placement::kRefused},
      // Time lines at 505: the seconds' digits at 511 and 512, across the first block's end.
      {"steady across a block", {0, 0, 19}, {0, 0, 20}, Placement::kReplaced, 505},
      {"steady across a block, linked",
       {0, 0, 19},
       {0, 0, 20},
       Placement::kLinked,
       505,
       true,
       true},
      {"longer across a block", {0, 0, 9}, {0, 0, 10}, Placement::kReplaced, 505},
      {"longer across a block, linked", {0, 0, 9}, {0, 0, 10}, Placement::kLinked, 505, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string earlier = earlier_log(c.time_lines_at);
    if (c.time_lines_at != 0) {
      ASSERT_EQ(earlier.size() + kRunHeader.size(), c.time_lines_at);
    }
    TimingRunFiles run(earlier);
    place(run.fs(), c.placement);
    run.rewrite(c.from);
    run.fs().settle();
    if (c.readied) run.prepare(c.to);
    run.rewrite(c.to);
    // The wait after a change of the length finishes it (a cut) and readies the next tick.
    run.prepare({c.to.hours, c.to.minutes, c.to.seconds + 1});
    const std::size_t states = check_states(run.fs(), earlier, {c.from, c.to}, c.torn_time);

    EXPECT_GT(states, 1u) << "the tick changed nothing that a stop could catch halfway";
  }
}

TEST(CrashStates, TheFirstTickLeavesTheOldLogOrTheRunsRecordAtNoTime) {
  for (const Placement placement : {Placement::kReplaced, Placement::kLinked}) {
    SCOPED_TRACE(static_cast<int>(placement));
    const std::string earlier = earlier_log(0);
    fakes::Scenario run;
    run.files.set_file("secunda.txt", earlier);
    place(run.files, placement);
    run.files.settle();
    app::System& system = run.system;
    system.files.lock_file("secunda.txt");
    system.files.hold_appends("secunda.txt");
    app::append_record_header(system, "olga", "25-12-2026");
    const app::LoadedLines lines = app::load_log_lines(system);
    system.files.hold_form("secunda.txt", app::log_form(lines));
    app::rewrite_log(system, 0, 0, 0);
    check_states(run.files, earlier, {std::nullopt, Time{0, 0, 0}});
  }
}

// The check itself finds the fault it is for: a tick that makes the log longer by one write over
// its end, left to the writeback, can leave the new length without its bytes.
TEST(CrashStates, ALongerLogWrittenOverWithoutASyncIsCaught) {
  const std::string earlier = earlier_log(0);
  const std::string before = earlier + record_bytes("olga", "25-12-2026", {0, 0, 9});
  const std::string after = earlier + record_bytes("olga", "25-12-2026", {0, 0, 10});
  fakes::FakeFileSystem fs;
  fs.set_file("secunda.txt", before);
  const auto opened = fs.open("secunda.txt", {.access = platform::FileSystem::Access::kWrite});
  ASSERT_FALSE(opened.failure);
  std::size_t from = 0;
  while (before[from] == after[from]) ++from;
  ASSERT_FALSE(fs.write_at(opened.handle, from, std::string_view(after).substr(from)).failure);
  ASSERT_FALSE(fs.close(opened.handle));
  ASSERT_EQ(fs.file("secunda.txt"), after);

  bool caught = false;
  for (const fakes::CrashState& state : fs.crash_states()) {
    const auto log = state.files.find("secunda.txt");
    ASSERT_NE(log, state.files.end());
    if (fault_in(log->second, earlier, {Time{0, 0, 9}, Time{0, 0, 10}})) caught = true;
  }
  EXPECT_TRUE(caught) << "no state has the new length without its bytes";
}

}  // namespace
