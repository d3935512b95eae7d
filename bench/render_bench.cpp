// The terminal views: one stopwatch tick's flush, one added statistics record and a whole page in
// each graphics view, timed, with the bytes each sends (the "bytes" counters).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screen_texts.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "fakes/scenario.hpp"
#include "terminal/text_renderer.hpp"
#include "terminal/views/cell_view.hpp"
#include "terminal/views/kitty_view.hpp"
#include "terminal/views/sixel_view.hpp"

namespace {

// The stopwatch screen in steady state: the model, its renderer, and a fake terminal.
struct StopwatchRig {
  fakes::FakeConsoleDevice device;
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, device};
  fakes::FakeTerminal terminal;
  fakes::FakeEncoding encoding;
  terminal::TextRenderer renderer{terminal, encoding};
  int elapsed = 0;

  StopwatchRig() {
    // The prompts of a timing run on a cleared screen, then the record separator on row 6.
    screen.set_color(10);
    screen.clear_screen();
    for (const std::string_view line :
         {app::texts::kAskName.view(), std::string_view("sergey"), app::texts::kAskDate.view(),
          std::string_view("01.02.2006"), app::texts::kStartPrompt.view(),
          app::texts::kRecordSeparator.view()}) {
      screen.print_text(line);
      screen.end_line();
    }
    renderer.flush(screen);
    // Enough ticks that every one from now on scrolls.
    for (int i = 0; i < 40; ++i) tick();
    terminal.clear_output();
  }

  // One tick as the stopwatch makes it: the time line on the model, then the flush before the
  // wait. The time runs through the first hour again and again, so the digits vary as they do.
  void tick() {
    const int t = elapsed++ % 3600;
    screen.print_number(t / 3600);
    screen.print_text(app::texts::kTimeJoin.view());
    screen.print_number(t / 60);
    screen.print_text(app::texts::kTimeJoin.view());
    screen.print_number(t % 60);
    screen.end_line();
    renderer.flush(screen);
  }
};

void BM_TextTickFlush(benchmark::State& state) {
  StopwatchRig rig;
  std::size_t bytes = 0;
  std::size_t writes = 0;
  for (auto _ : state) {
    rig.tick();
    bytes += rig.terminal.output().size();
    writes += rig.terminal.writes().size();
    rig.terminal.clear_output();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes) / n;
  state.counters["writes"] = static_cast<double>(writes) / n;
}
BENCHMARK(BM_TextTickFlush);

// What the statistics view presents: the pixel screen at every present (before each record's
// pause, and at the page prompt), with the damage since the present before.
struct Frame {
  std::unique_ptr<graphics::PixelScreen> pixels;
  graphics::PixelScreen::Damage damage;
  console::Cursor cursor;
};

// The first page of a log of seven records of twelve hours or more: every bar the longest.
std::vector<Frame> first_page_frames() {
  std::string log;
  for (int i = 0; i < 7; ++i) {
    log += fakes::text_line("~~~~~~~~~~") + fakes::text_line("sergey") +
           fakes::text_line("01.02.2006") + fakes::text_line(std::to_string(12 + i)) +
           fakes::text_line(std::to_string(10 + i)) + fakes::text_line(std::to_string(20 + i));
  }
  fakes::Scenario s;
  s.files.set_file("secunda.txt", log);
  std::vector<Frame> frames;
  bool capturing = true;
  const auto capture = [&] {
    if (!capturing || s.system.screen.mode() != console::Mode::kGraphics) return;
    frames.push_back({std::make_unique<graphics::PixelScreen>(s.system.pixels),
                      s.system.pixels.take_damage(), s.system.screen.cursor()});
  };
  s.clock.on_before_sleep(capture);
  // Kept in place while it runs (clearing it would destroy the closure being run): the
  // first call is the page prompt, the second the exit menu.
  s.device.on_keys_exhausted = [&] {
    if (!capturing) return;
    capture();
    capturing = false;
    s.device.type("n\ry\r");
  };
  s.device.type("statistika\r");
  s.run();
  return frames;  // seven records, then the prompt
}

const std::vector<Frame>& frames() {
  static const std::vector<Frame> page = first_page_frames();
  return page;
}

// The seventh record is the last one added before the page prompt.
constexpr std::size_t kLastRecord = 6;

std::unique_ptr<terminal::GraphicsView> make_view(int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<terminal::SixelView>(
          8, 16, terminal::SixelLimit{});  // the cell size reply said 8x16
    case 1:
      return std::make_unique<terminal::SixelView>(0, 0,
                                                   terminal::SixelLimit{});  // no cell size reply
    case 2:
      return std::make_unique<terminal::KittyView>(0, 0);
    case 3:
      return std::make_unique<terminal::CellView>(true);
    case 4:
      return std::make_unique<terminal::SixelView>(6, 13,
                                                   terminal::SixelLimit{});  // xterm's default font
    default:
      return std::make_unique<terminal::KittyView>(6, 13);
  }
}

const char* const kViewNames[] = {"sixel_8x16", "sixel_no_cell_size", "kitty",
                                  "cells",      "sixel_6x13",         "kitty_6x13"};

// One added record with the longest bar: the view shows the first six records; the update
// sends the seventh. Before each timed update the view is drawn anew with the six (not timed):
// putting it back by another update would count towards the kitty view's patches, and every
// few updates the view would send its whole image again.
void BM_AddedRecord(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kViewNames[kind]);
  const std::vector<Frame>& page = frames();
  const Frame& before = page[kLastRecord - 1];
  const Frame& added = page[kLastRecord];
  auto view = make_view(kind);
  std::string out;
  for (auto _ : state) {
    state.PauseTiming();
    view->invalidate();
    view->update(*before.pixels, before.damage, before.cursor, out);
    out.clear();
    state.ResumeTiming();
    view->update(*added.pixels, added.damage, added.cursor, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_AddedRecord)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The whole first page (seven records and the page prompt) sent at once, as after a redraw.
void BM_FullPage(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kViewNames[kind]);
  const Frame& prompt = frames().back();
  auto view = make_view(kind);
  std::string out;
  for (auto _ : state) {
    view->invalidate();
    out.clear();
    view->update(*prompt.pixels, prompt.damage, prompt.cursor, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullPage)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The first page as a user receives it: the first image at the first record's pause, then one
// update per record and the page prompt. "bytes" is the total, "first" the first update.
void BM_FirstPageAsSent(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kViewNames[kind]);
  const std::vector<Frame>& page = frames();
  std::size_t total = 0;
  std::size_t first = 0;
  std::string out;
  for (auto _ : state) {
    auto view = make_view(kind);
    total = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
      out.clear();
      view->update(*page[i].pixels, page[i].damage, page[i].cursor, out);
      if (i == 0) first = out.size();
      total += out.size();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(total);
  state.counters["first"] = static_cast<double>(first);
}
BENCHMARK(BM_FirstPageAsSent)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
