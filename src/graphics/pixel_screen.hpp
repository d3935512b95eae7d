// The 640x480 pixel screen of 16 colours: filled boxes, 8x16 character cells, the text band scroll.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/site.hpp"

namespace graphics {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;
inline constexpr int kTextRows = 25;  // text rows 1-25 cover pixel rows 0-399
inline constexpr int kTextColumns = 80;
inline constexpr int kCellRows = kHeight / kCellHeight;  // 30 rows of cells cover the screen

// What a character cell holds, for views that show text as text: the byte and colour last
// painted there, as long as no pixel of the cell has been changed since by anything else.
// The input cursor's inversion keeps it: the cell then shows the glyph in 15 - colour on colour 15.
struct CellText {
  std::uint8_t byte = 0;
  std::uint8_t colour = 0;
  bool inverted = false;
  friend bool operator==(const CellText&, const CellText&) = default;
};

class PixelScreen {
 public:
  PixelScreen();

  const std::uint8_t* row(int y) const { return &pixels_[y * kWidth]; }

  // Every pixel to colour 0.
  void clear();

  // fill_box with the arguments of the application: rounding ties to even, error 6 for a
  // coordinate outside -32768..32767, colour AND 15, corners in any order, cut at the screen edge.
  // (Error 5 on the text screen is the console's check, made before it calls this.)
  void fill_box(double x1, double y1, double x2, double y2, double colour,
                core::Site site = std::source_location::current());

  // Paints the character cell of text row `row`, column `column` (both from 1): glyph pixels in
  // `colour`, the rest of the cell colour 0.
  void paint_character(int row, int column, std::uint8_t byte, std::uint8_t colour);
  // Every pixel of the cell takes colour 15 minus its colour (the input cursor); twice restores.
  void invert_cell(int row, int column);
  // Moves pixel rows 16-399 up to 0-383 and sets 384-399 to colour 0.
  void scroll_text_band();

  // What the cell of cell row `row` (0..29), column `column` (0..79) shows as text, if anything.
  std::optional<CellText> cell_text(int row, int column) const;
  // The character last painted in the cell while a stroke of its glyph still shows: boxes may
  // have covered the rest of the cell since. A view that shows characters shows it rather than
  // lose a letter that a bar only touches.
  std::optional<CellText> cell_letter(int row, int column) const;

  // Damage since the last take_damage(), as a bitmap of cells (30 rows by 80 columns), so that a
  // view can send only what changed.
  struct Damage {
    std::array<std::array<bool, kTextColumns>, kCellRows> cells{};
    bool any = false;
  };
  Damage take_damage();

 private:
  void damage_pixels(int left, int top, int right, int bottom);
  void cover(int row, int column, int left, int top, int right, int bottom);

  // A painted character and the pixels of its cell that boxes have covered since, a bit per
  // pixel as in its glyph's rows.
  struct Painted {
    CellText text;
    std::array<std::uint8_t, kCellHeight> covered{};
    bool touched = false;  // some pixel is covered
  };

  std::array<std::uint8_t, kWidth * kHeight> pixels_{};
  std::array<std::array<std::optional<Painted>, kTextColumns>, kCellRows> text_{};
  Damage damage_;
};

}  // namespace graphics
