// The error report byte for byte, the statement-end check and the exit status.
#include "errors/errors.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/screen_fixture.hpp"

namespace {

TEST(Errors, ReportIsALineEndThenErrorNumberAtLocation) {
  struct Case {
    console::Cursor cursor;
    int number;
    std::uint32_t location;
    int report_row;
    bool empty_row_above;
  };
  const Case cases[] = {
      {{5, 10}, 61, 1234, 6, false},
      {{5, 1}, 61, 1234, 6, true},  // already at column 1: an empty row above the report
      {{24, 3}, 7, 9, 24, false},   // on the last row of the window: scrolls first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor.row * 100 + c.cursor.column);
    fakes::ScreenFixture f;
    f.screen.set_color(30);
    f.screen.clear_screen();
    f.screen.locate(c.cursor.row, c.cursor.column);
    errors::write_report(f.screen, c.number, c.location);
    const std::string expected =
        "Error " + std::to_string(c.number) + "  at pgm-ctr: " + std::to_string(c.location);
    EXPECT_EQ(f.row(c.report_row), expected);
    EXPECT_EQ(f.screen.cell(c.report_row, 1).colour, (console::Colour{7, 0, false}));
    // The trailing blank of the location's display form is written too.
    EXPECT_EQ(f.screen.cursor().column, static_cast<int>(expected.size()) + 2);
  }
}

TEST(Errors, StatementEndReportsThePendingErrorAtItsOwnPlace) {
  core::PendingArithmetic pending;
  EXPECT_NO_THROW(errors::check_statement_end(pending));
  pending.note(6);
  pending.note(11);
  const core::Site here;
  try {
    errors::check_statement_end(pending, here);
    FAIL() << "nothing reported";
  } catch (const core::RunTimeError& e) {
    EXPECT_EQ(e.number, 6);  // the first error of the statement
    EXPECT_EQ(e.location, here.location());
  }
  EXPECT_EQ(pending.take(), std::nullopt);
}

TEST(Errors, ExitStatusIsTheErrorNumberAfterAnError) {
  const errors::Report report{61, 1};
  EXPECT_EQ(errors::exit_status(&report), 61);
  EXPECT_EQ(errors::exit_status(nullptr), 0);
  EXPECT_THROW(errors::end_program(), core::ProgramEnd);
}

}  // namespace
