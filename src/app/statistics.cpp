// The statistics view: the usage log, seven records to a page, each with a bar of its duration.
#include <algorithm>

#include "app/program.hpp"
#include "app/screen_texts.hpp"
#include "app/usage_log.hpp"
#include "clocks/clocks.hpp"
#include "console/graphics_mode.hpp"
#include "core/number_text.hpp"
#include "errors/errors.hpp"

namespace app {

namespace {

constexpr int kRecordsPerPage = 7;
constexpr double kBarLeft = 85;
constexpr double kBarHeight = 41;  // from the bar top to its bottom row, both included
constexpr double kBarStep = 49;
constexpr double kBarPixels = 550;
constexpr double kBarSeconds = 43200;
constexpr double kRecordPause = 3;
// Any bar end past the screen's last column looks the same; a longer one would not fit fill_box.
constexpr double kLastColumn = 639;

class Browser {
 public:
  Browser(System& system, Program& program) : system_(system), program_(program) {}

  [[noreturn]] void run() {
    console::set_graphics_screen(system_.screen, system_.pixels);
    colour_ = core::Real::store(choose_colour(system_), system_.arithmetic);
    errors::check_statement_end(system_.arithmetic);
    system_.screen.set_color(colour_.value());
    ensure_log_exists(system_);
    program_.lines = load_log_lines(system_);
    if (program_.lines.empty()) {
      say(texts::kEmptyLog);
      exit_menu();
    }
    record_ = 1;
    for (;;) {
      show_page();
      page_prompt();
    }
  }

 private:
  void say(std::string_view text) {
    system_.screen.print_text(text);
    system_.screen.end_line();
  }

  void read_answer() {
    system_.input.read_input_line("", false);
    program_.command = system_.input.take_text_field();
  }

  // Up to seven records; goes to the exit menu when the records run out.
  void show_page() {
    double bar_top = 0;
    for (int shown = 0; shown < kRecordsPerPage; ++shown) {
      const double n = static_cast<double>(program_.lines.size());
      if (n - 1 < record_) {
        say(texts::kNoMoreRecords);
        exit_menu();
      }
      show_record(bar_top);
      bar_top += kBarStep;
    }
  }

  void show_record(double bar_top) {
    core::StringSpace& strings = system_.strings;
    core::PendingArithmetic& arithmetic = system_.arithmetic;
    using Field = UsageRecord::Field;

    // Read by position: the record cursor is at its user name.
    const UsageRecord record = UsageRecord::at(program_.lines, static_cast<std::size_t>(record_));
    core::Text name(strings, record[Field::kName]);
    core::Text date(strings, record[Field::kDate]);
    core::Real duration =
        core::Real::store(3600 * core::parse_number(record[Field::kHours]), arithmetic);
    errors::check_statement_end(arithmetic);
    core::Text time(strings, record[Field::kHours]);
    duration = core::Real::store(
        duration.value() + 60 * core::parse_number(record[Field::kMinutes]), arithmetic);
    errors::check_statement_end(arithmetic);
    time = core::Text::joined(strings, time.view(), texts::kTimeJoin);
    time = core::Text::joined(strings, time.view(), record[Field::kMinutes]);
    duration = core::Real::store(duration.value() + core::parse_number(record[Field::kSeconds]),
                                 arithmetic);
    errors::check_statement_end(arithmetic);
    time = core::Text::joined(strings, time.view(), texts::kTimeJoin);
    time = core::Text::joined(strings, time.view(), record[Field::kSeconds]);
    record_ += UsageRecord::kLines;  // on to the next record's user name, past its separator

    say(name.view());
    say(date.view());
    say(time.view());

    double length = clocks::floor_real(duration.value() * kBarPixels / kBarSeconds);
    if (1 > length) length = 1;
    const core::Real bar_end = core::Real::store(kBarLeft + length, arithmetic);
    errors::check_statement_end(arithmetic);
    console::fill_box(system_.screen, system_.pixels, kBarLeft, bar_top,
                      std::min(bar_end.value(), kLastColumn), bar_top + kBarHeight,
                      colour_.value());
    system_.clock.wait_seconds(kRecordPause);
  }

  void page_prompt() {
    for (;;) {
      say(texts::kNextPage);
      read_answer();
      if (program_.command == texts::kYes) {
        system_.screen.clear_screen();
        return;
      }
      if (program_.command == texts::kNo) {
        system_.screen.clear_screen();
        exit_menu();
      }
      say(texts::kAnswerError);
    }
  }

  [[noreturn]] void exit_menu() {
    for (;;) {
      say(texts::kLeaveQuestion);
      say(texts::kLeaveProgram);
      say(texts::kLeaveStatistics);
      read_answer();
      if (program_.command == texts::kNo) {
        system_.screen.clear_screen();
        say(texts::kRestartNotice);
        system_.input.read_input_line(texts::kFinalPrompt, false);
        system_.input.take_number_field();  // accepted whatever it is, and not used
        errors::end_program();
      }
      if (program_.command == texts::kYes) errors::end_program();
      say(texts::kAnswerError);
    }
  }

  System& system_;
  Program& program_;
  core::Real colour_;
  double record_ = 1;
};

}  // namespace

void browse_statistics(System& system, Program& program) {
  Browser(system, program).run();
}

}  // namespace app
