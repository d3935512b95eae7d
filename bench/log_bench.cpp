// The number text over its tables, the field reader over the largest log, and the usage log's load
// and tick rewrite with the largest log that can be loaded, on the fake and the real file system.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/run_program.hpp"
#include "app/usage_log.hpp"
#include "core/number_text.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_console_device.hpp"
#include "fakes/fake_file_system.hpp"
#include "posix/posix_file_system.hpp"

namespace {

// The largest log of six-line records with a six-letter name that loads in a timing run: 79 bytes
// of string space a record, 825 records, 45,375 bytes on disk. With the new record's header, the
// typed texts and the open file, one record more fails with error 14.
std::string largest_log() {
  std::string log;
  for (int i = 0; i < 825; ++i) {
    log += "\"~~~~~~~~~~\"\r\n\"sergey\"\r\n\"01.02.2006\"\r\n\"" + std::to_string(i % 10) +
           "\"\r\n\"" + std::to_string(10 + i % 50) + "\"\r\n\"" + std::to_string(10 + i % 49) +
           "\"\r\n";
  }
  return log;
}

void BM_FormatNumber(benchmark::State& state) {
  // 0.1 and 1e30 as single-precision values hold them, as the program's reals do.
  const double tenth = 0.1f;
  const double huge = 1e30f;
  const double values[] = {0, 1, 59, 3600, 86399, 12345678, -5, 12.5, 0.5, tenth, huge, 1e16};
  for (auto _ : state) {
    for (const double v : values) benchmark::DoNotOptimize(core::format_number(v));
  }
  state.SetItemsProcessed(state.iterations() * std::size(values));
}
BENCHMARK(BM_FormatNumber);

void BM_ParseNumber(benchmark::State& state) {
  const char* texts[] = {"12",    "  7",        "0012",  "-3",   "+4.5", ".5",
                         "12abc", "26.07.2006", "1.5E3", "2D2",  "1E",   "123456789012345678",
                         "&H1F",  "&HFFFF",     "&777",  "&B101"};
  for (auto _ : state) {
    for (const char* t : texts) benchmark::DoNotOptimize(core::parse_number(t));
  }
  state.SetItemsProcessed(state.iterations() * std::size(texts));
}
BENCHMARK(BM_ParseNumber);

struct Rig {
  Rig() { files.set_recording(false); }  // a benchmark's many rewrites are not kept

  fakes::FakeConsoleDevice device;
  fakes::FakeClock clock;
  fakes::FakeFileSystem files;
  app::System system{device, clock, files};
};

void BM_FieldReaderLargestLog(benchmark::State& state) {
  Rig rig;
  const std::string log = largest_log();
  rig.files.set_file("secunda.txt", log);
  for (auto _ : state) {
    rig.system.files.open_file("I", 1, "secunda.txt", 128);
    while (!rig.system.files.at_end_of_data(1))
      benchmark::DoNotOptimize(rig.system.files.read_text_field(1));
    rig.system.files.close_file(1);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}
BENCHMARK(BM_FieldReaderLargestLog);

void BM_LoadLargestLog(benchmark::State& state) {
  Rig rig;
  rig.files.set_file("secunda.txt", largest_log());
  for (auto _ : state) benchmark::DoNotOptimize(app::load_log_lines(rig.system));
}
BENCHMARK(BM_LoadLargestLog);

void BM_RewriteLargestLogInMemory(benchmark::State& state) {
  Rig rig;
  rig.files.set_file("secunda.txt", largest_log());
  rig.system.files.hold_form("secunda.txt", app::log_form(app::load_log_lines(rig.system)));
  for (auto _ : state) app::rewrite_log(rig.system, 1, 2, 3);
}
BENCHMARK(BM_RewriteLargestLogInMemory);

// The tick rewrite on the real file system, in a directory of its own under the current one,
// with the log of a run that started on an empty log (its new record's three lines) and with the
// largest log. In place: the seconds go 11, 12, ... 59 as in a run, so each rewrite writes its
// changed digits over the old ones. Replacing: the seconds go 9, 10, 9, 10, so each rewrite
// changes the log's length and makes the temporary, fsync, rename, directory fsync.
void BM_RewriteLogOnDisk(benchmark::State& state) {
  const bool largest = state.range(0) != 0;
  const bool replacing = state.range(1) != 0;
  state.SetLabel(std::string(largest ? "largest log" : "empty log") +
                 (replacing ? ", replacing" : ", in place"));
  Rig rig;
  rig.files.set_file("secunda.txt", largest ? largest_log()
                                            : "\"~~~~~~~~~~\"\r\n\"sergey\"\r\n\"01.02.2006\"\r\n");
  const std::string lines = app::log_form(app::load_log_lines(rig.system));
  const std::filesystem::path old_directory = std::filesystem::current_path();
  const std::filesystem::path directory = old_directory / "sk-bench-rewrite";
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
  {
    fakes::FakeConsoleDevice device;
    fakes::FakeClock clock;
    posix::PosixFileSystem file_system;
    app::System system(device, clock, file_system);
    system.files.hold_form("secunda.txt", lines);
    int tick = 0;
    for (auto _ : state) {
      const int seconds = replacing ? 9 + tick % 2 : 11 + tick % 49;
      app::rewrite_log(system, 0, 0, seconds);
      ++tick;
    }
  }
  std::filesystem::current_path(old_directory);
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_RewriteLogOnDisk)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
