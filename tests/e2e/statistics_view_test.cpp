// End-to-end: the statistics view in a character-cell terminal and a sixel terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "end_to_end.hpp"

namespace e2e {
namespace {

// That log after a second run: ivan 0:1:15, then olga 1:1:40 (98 bytes).
const std::string kTwoRunLog =
    kIvanRewritten + "\"~~~~~~~~~~\"\r\n\"olga\"\r\n\"02.02.2006\"\r\n1\r\n1\r\n40\r\n";
const std::string kExitMenu[] = {"vyiti?", "y-vyhod iz programmy", "n-vyhod iz statistiki"};

// What the page shows for that log: name, date and time of each record on three text rows, and
// its bar from pixel column 85 (75 s give the shortest bar, 85..86; 3700 s give 85..132).
struct ShownRecord {
  std::string name, date, time;
  int bar_top, bar_bottom, bar_left, bar_right;
};
const ShownRecord kShownRecords[] = {
    {"ivan", "01.02.2006", "0:1:15", 0, 41, 85, 86},
    {"olga", "02.02.2006", "1:1:40", 49, 90, 85, 132},
};

// The colour index a character-cell view shows at pixel (x, y) of an 8x16 cell grid, reading
// block elements as the pixels they paint; nullopt in a cell that holds a text character.
std::optional<int> shown_pixel(const Screen& screen, int x, int y) {
  const int row = y / Screen::kCellHeight + 1;
  const int column = x / Screen::kCellWidth + 1;
  const int px = x % Screen::kCellWidth;
  const int py = y % Screen::kCellHeight;
  const char32_t c = screen.char_at(row, column);
  bool foreground = false;
  if (c == U' ') {
    foreground = false;
  } else if (c == U'\u2588') {  // full block
    foreground = true;
  } else if (c == U'\u2580') {  // upper half
    foreground = py < 8;
  } else if (c == U'\u2594') {  // upper one eighth
    foreground = py < 2;
  } else if (c >= U'\u2581' && c <= U'\u2587') {  // lower one to seven eighths
    foreground = py >= 16 - 2 * static_cast<int>(c - U'\u2580');
  } else if (c >= U'\u2589' && c <= U'\u258F') {  // left seven to one eighths
    foreground = px < static_cast<int>(U'\u2590' - c);
  } else if (c == U'\u2590') {  // right half
    foreground = px >= 4;
  } else if (c == U'\u2595') {  // right one eighth
    foreground = px >= 7;
  } else if (c == U'\u2596' || c == U'\u2597' || c == U'\u2598' || c == U'\u259D') {
    // quadrants: lower left, lower right, upper left, upper right
    foreground = (px < 4) == (c == U'\u2596' || c == U'\u2598') &&
                 (py < 8) == (c == U'\u2598' || c == U'\u259D');
  } else {
    return std::nullopt;
  }
  const CellColours colours = screen.colours(row, column);
  return foreground ? colours.foreground : colours.background;
}

// The 16 PC colours as a VGA shows them; sixel pixels are matched to the nearest.
int nearest_pc_colour(std::uint32_t rgb) {
  static constexpr std::uint32_t kPalette[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long distance = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const long d = static_cast<long>((rgb >> shift) & 0xFF) -
                     static_cast<long>((kPalette[i] >> shift) & 0xFF);
      distance += d * d;
    }
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

class StatisticsView : public EndToEnd {
 protected:
  void open_statistics(PtySession& session) {
    write_log(kTwoRunLog);
    ASSERT_EQ(kTwoRunLog.size(), 98u);
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string("statistika") + kEnter);
  }
};

TEST_F(StatisticsView, CharacterCellViewShowsTextsAndBarsToOnePixel) {
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(open_statistics(session));
  // The exit menu's frame to its end: the cursor, hidden on the graphics screen, below it.
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.row_text(10) == kExitMenu[2] && frame_ends_at(session, {11, 1}, false);
      },
      kWait))
      << session.screen().dump();

  const Screen& screen = session.screen();
  const int colour = screen.colours(1, 1).foreground;
  EXPECT_TRUE(colour >= 1 && colour <= 15) << "colour index " << colour;
  for (std::size_t k = 0; k < std::size(kShownRecords); ++k) {
    const ShownRecord& r = kShownRecords[k];
    SCOPED_TRACE(r.name);
    const int first_row = 3 * static_cast<int>(k) + 1;
    EXPECT_EQ(session.text_at(first_row, 1, 10), padded(r.name, 10));
    EXPECT_EQ(session.text_at(first_row + 1, 1, 10), padded(r.date, 10));
    EXPECT_EQ(session.text_at(first_row + 2, 1, 10), padded(r.time, 10));
    EXPECT_EQ(screen.colours(first_row + 1, 1).foreground, colour);

    // Across the middle of a text row that the bar covers from top to bottom, the bar is one
    // run of its colour, exact to a pixel at both ends, and black after it.
    const int y = (first_row)*Screen::kCellHeight + 8;
    ASSERT_GE(y - 8, r.bar_top);
    ASSERT_LE(y + 7, r.bar_bottom);
    std::optional<int> first;
    std::optional<int> last;
    for (int x = 80; x < screen.pixel_width(); ++x) {
      const std::optional<int> shown = shown_pixel(screen, x, y);
      ASSERT_TRUE(shown.has_value()) << "text at pixel " << x << "\n" << screen.dump();
      if (*shown == colour) {
        if (last) {
          ASSERT_EQ(*last, x - 1) << "bar broken at pixel " << x;
        }
        if (!first) first = x;
        last = x;
      } else {
        ASSERT_EQ(*shown, kBlackIndex) << "pixel " << x;
      }
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_LE(std::abs(*first - r.bar_left), 1) << "bar starts at " << *first;
    EXPECT_LE(std::abs(*last - r.bar_right), 1) << "bar ends at " << *last;
  }
  EXPECT_EQ(session.row_text(7), "zapisey bolshe net");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(session.row_text(8 + i), kExitMenu[i]);

  // "n" at the exit menu: the restart notice on a cleared screen, then any line ends it.
  session.send(std::string("n") + kEnter);
  ASSERT_TRUE(session.wait_until([&] { return shows_restart_notice(session); }, kWait))
      << session.screen().dump();
  EXPECT_EQ(session.row_text(2), "ok");
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;
  session.send(std::string(1, kEnter));
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;
  expect_terminal_restored(session);
  EXPECT_EQ(read_file(log_path()), kTwoRunLog) << "the statistics view wrote the log";
}

TEST_F(StatisticsView, SixelViewPaintsThePixelScreenAndRemovesItAtTheEnd) {
  struct Case {
    const char* name;
    bool cell_size_known;
  };
  const Case cases[] = {{"whole images (cell size unknown)", false},
                        {"changed rectangles at their cells", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SessionOptions o = options();
    o.working_directory = dir.path();
    o.sixel = true;
    o.answer_cell_size = c.cell_size_known;
    PtySession session(o);
    std::ofstream(dir.path() / "secunda.txt", std::ios::binary) << kTwoRunLog;
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string("statistika") + kEnter);

    const Screen& screen = session.screen();
    auto pc = [&](int x, int y) { return nearest_pc_colour(screen.pixel(x, y)); };
    // The exit menu waits for its answer on row 11: the input cursor, an inverted (white) cell.
    const int answer_y = 10 * Screen::kCellHeight;
    ASSERT_TRUE(session.wait_until([&] { return pc(3, answer_y + 8) == 15; }, kWait))
        << screen.device_control_strings().size() << " images";

    if (c.cell_size_known) {
      // Some images went to their cells rather than to the top-left corner in display mode.
      std::size_t corner_images = 0;
      for (const ControlSequence& cs : control_sequences(session.output()))
        corner_images += cs.parameters == "?80" && cs.final == 'h';
      EXPECT_LT(corner_images, screen.device_control_strings().size());
    }
    const int colour = pc(100, 70);
    EXPECT_TRUE(colour >= 1 && colour <= 15) << "bar colour " << colour;
    for (const ShownRecord& r : kShownRecords) {
      SCOPED_TRACE(r.name);
      int wrong = 0;
      for (int y = r.bar_top; y <= r.bar_bottom; ++y)
        for (int x = r.bar_left; x <= r.bar_right; ++x) wrong += pc(x, y) != colour;
      EXPECT_EQ(wrong, 0) << "pixels of the bar not in its colour";
      EXPECT_EQ(pc(r.bar_right + 1, r.bar_top + 20), 0);
      EXPECT_EQ(pc(r.bar_left - 1, r.bar_top + 20), 0);
      EXPECT_EQ(pc(r.bar_left, r.bar_bottom + 1), 0);
    }
    // Text rows: glyphs in the same colour where the texts stand, black beside them.
    struct TextCells {
      int row, first_column, last_column;
    };
    for (const TextCells t :
         {TextCells{1, 1, 4}, TextCells{6, 1, 6}, TextCells{7, 1, 18}, TextCells{10, 1, 21}}) {
      SCOPED_TRACE("text row " + std::to_string(t.row));
      int lit = 0;
      int other = 0;
      for (int y = (t.row - 1) * 16; y < t.row * 16; ++y) {
        for (int x = (t.first_column - 1) * 8; x < t.last_column * 8; ++x) {
          const int p = pc(x, y);
          lit += p == colour;
          other += p != colour && p != 0;
        }
      }
      EXPECT_GT(lit, 8 * (t.last_column - t.first_column + 1));
      EXPECT_EQ(other, 0);
      for (int y = (t.row - 1) * 16; y < t.row * 16; ++y)
        EXPECT_EQ(pc(t.last_column * 8 + 4, y), 0) << "beside the text, pixel row " << y;
    }

    session.send(std::string("y") + kEnter);
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
    int painted = 0;
    for (int y = 0; y < screen.pixel_height(); ++y)
      for (int x = 0; x < screen.pixel_width(); ++x) painted += screen.pixel(x, y) != 0;
    EXPECT_EQ(painted, 0) << "the image is left on the screen";
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;
    expect_terminal_restored(session);
  }
}

}  // namespace
}  // namespace e2e
