// The terminal views of the pixel screen: each view's bytes, read back, give the screen again.
#include <gtest/gtest.h>
#include <sixel/sixel.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp866.hpp"
#include "graphics/fitted_font.hpp"
#include "graphics/font.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/strict_terminal.hpp"
#include "terminal/escapes.hpp"
#include "terminal/views/cell_view.hpp"
#include "terminal/views/graphics_view.hpp"
#include "terminal/views/kitty_view.hpp"
#include "terminal/views/palette.hpp"
#include "terminal/views/sixel_view.hpp"

namespace {

using graphics::kHeight;
using graphics::kWidth;
using graphics::PixelScreen;

constexpr int kBandHeight = 400;  // the pixel rows of text rows 1-25

// ---------------------------------------------------------------------------------------------
// Pages like the statistics view draws them.

struct Record {
  const char* name;
  const char* date;
  const char* time;
  double seconds;
};

// The worked example's two records, then five more, so that seven fill a page.
const Record kRecords[] = {
    {"ivan", "01.02.2006", "0:1:15", 75},       {"olga", "02.02.2006", "1:1:40", 3700},
    {"petr", "03.02.2006", "2:30:0", 9000},     {"anna", "04.02.2006", "0:45:10", 2710},
    {"sergey", "05.02.2006", "5:0:0", 18000},   {"maria", "06.02.2006", "12:0:0", 43200},
    {"dmitriy", "07.02.2006", "20:0:0", 72000},
};

void print_at(PixelScreen& screen, int row, std::string_view text, std::uint8_t colour) {
  for (std::size_t i = 0; i < text.size(); ++i)
    screen.paint_character(row, static_cast<int>(i) + 1, static_cast<std::uint8_t>(text[i]),
                           colour);
}

int bar_length(double seconds) {
  return std::max(1, static_cast<int>(std::floor(seconds * 550 / 43200)));
}

void draw_record(PixelScreen& screen, int k, const Record& r, std::uint8_t colour) {
  print_at(screen, 3 * k + 1, r.name, colour);
  print_at(screen, 3 * k + 2, r.date, colour);
  print_at(screen, 3 * k + 3, r.time, colour);
  const double y = 49.0 * k;
  screen.fill_box(85, y, 85 + bar_length(r.seconds), y + 41, colour);
}

// ---------------------------------------------------------------------------------------------
// Reading the bytes back.

// Every byte is printable ASCII, part of a UTF-8 character, or an ESC that starts a CSI, a DCS,
// an APC or ends a string: no control byte of data is ever sent raw.
void expect_no_raw_control_bytes(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      const char next = out[i + 1];
      ASSERT_TRUE(next == '[' || next == 'P' || next == '_' || next == '\\')
          << "ESC " << next << " at " << i;
    } else {
      ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "raw byte " << int{b} << " at " << i;
    }
  }
}

// What a terminal shows after the cell view's bytes: 25 rows of characters and PC colours. It
// takes CUP, SGR (bright backgrounds too), EL, the cursor mode and UTF-8 text; anything else,
// and any raw control byte, fails the test.
class CellTerminal : public support::StrictTerminal {
 public:
  CellTerminal()
      : StrictTerminal(25, 80,
                       [](const std::string& what) { ADD_FAILURE() << "cell view sent " << what; },
                       {.csi_finals = "HKhl",
                        .bright_backgrounds = true,
                        .blink = false,
                        .line_controls = false}) {}
};

// The pixels that the terminal's characters stand for: blocks by their shape, text by the glyph
// of its code page 866 byte. Only the band of text rows (pixel rows 0-399).
std::vector<int> pixels_of(const CellTerminal& terminal) {
  std::vector<int> out(static_cast<std::size_t>(kWidth * kBandHeight), -1);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const auto& cell = terminal.cell(r, c);
      const int byte = core::unicode_to_cp866(cell.character);
      const bool is_block = cell.character == U' ' || cell.character == U'\u2588' ||
                            (cell.character >= U'\u2581' && cell.character <= U'\u258F') ||
                            (cell.character >= U'\u2596' && cell.character <= U'\u259D');
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          if (is_block) {
            on = terminal::block_covers(cell.character, x, y);
          } else if (byte >= 0) {
            on = (graphics::glyph(static_cast<std::uint8_t>(byte))[y] >> (7 - x)) & 1;
          }
          out[((r - 1) * 16 + y) * kWidth + (c - 1) * 8 + x] =
              on ? cell.foreground : cell.background;
        }
    }
  return out;
}

struct Dcs {
  int row, column;  // the cursor when it started
  std::string bytes;
};

// The DCS strings of a stream, each with the cursor position given before it.
std::vector<Dcs> sixel_images(const std::string& out) {
  std::vector<Dcs> images;
  int row = 1, column = 1;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "\x1bP") == 0) {
      const std::size_t end = out.find("\x1b\\", i);
      EXPECT_NE(end, std::string::npos);
      images.push_back({row, column, out.substr(i, end + 2 - i)});
      i = end + 2;
    } else if (out.compare(i, 2, "\x1b[") == 0) {
      std::size_t j = i + 2;
      while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) ++j;
      if (out[j] == 'H' && out[i + 2] != '?') {
        row = std::atoi(out.c_str() + i + 2);
        column = std::atoi(out.c_str() + out.find(';', i) + 1);
      }
      i = j + 1;
    } else {
      ++i;
    }
  }
  return images;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> palette;  // RGB
};

Decoded decode_sixel(const std::string& dcs) {
  std::vector<unsigned char> bytes(dcs.begin(), dcs.end());
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int width = 0, height = 0, colours = 0;
  const SIXELSTATUS status = sixel_decode_raw(bytes.data(), static_cast<int>(bytes.size()), &pixels,
                                              &width, &height, &palette, &colours, nullptr);
  Decoded d;
  EXPECT_TRUE(SIXEL_SUCCEEDED(status));
  if (SIXEL_SUCCEEDED(status)) {
    d.width = width;
    d.height = height;
    d.pixels.assign(pixels, pixels + width * height);
    d.palette.assign(palette, palette + 3 * colours);
  }
  std::free(pixels);
  std::free(palette);
  return d;
}

// What terminal pixel x, y shows with cells of `font`'s size: in a cell that holds a character,
// that character's glyph fitted to the cell, in its colours; elsewhere the screen pixel it stands
// for (nearest neighbour).
int expected_pixel(const PixelScreen& screen, const graphics::FittedFont& font, int x, int y) {
  const int w = font.width();
  const int h = font.height();
  if (const auto text = screen.cell_text(y / h, x / w)) {
    const bool ink = font.ink(text->byte, x % w, y % h);
    if (text->inverted) return ink ? 15 - text->colour : 15;
    return ink ? text->colour : 0;
  }
  return screen.pixel((x / w) * 8 + (x % w) * 8 / w, (y / h) * 16 + (y % h) * 16 / h);
}

// A terminal's image area for a sixel stream: each image pasted where its cursor was.
class SixelCanvas {
 public:
  SixelCanvas(int cell_width, int cell_height)
      : cell_width_(cell_width),
        cell_height_(cell_height),
        font_(cell_width, cell_height),
        pixels_(static_cast<std::size_t>(80 * cell_width * 30 * cell_height), -1) {}

  void feed(const std::string& out) {
    expect_no_raw_control_bytes(out);
    for (const auto& image : sixel_images(out)) {
      const Decoded d = decode_sixel(image.bytes);
      std::array<bool, 16> used{};
      for (const std::uint8_t p : d.pixels) used[p & 15] = true;
      for (int c = 0; c < 16; ++c) {
        if (!used[c] || static_cast<std::size_t>(3 * c + 2) >= d.palette.size()) continue;
        const auto& rgb = terminal::kPcPalette[c];
        // Registers are percentages, so 170 comes back as 170 or 171.
        EXPECT_NEAR(d.palette[3 * c], rgb.r, 1) << c;
        EXPECT_NEAR(d.palette[3 * c + 1], rgb.g, 1) << c;
        EXPECT_NEAR(d.palette[3 * c + 2], rgb.b, 1) << c;
      }
      const int x0 = (image.column - 1) * cell_width_;
      const int y0 = (image.row - 1) * cell_height_;
      for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
          ASSERT_LT(x0 + x, width());
          ASSERT_LT(y0 + y, height());
          pixels_[(y0 + y) * width() + x0 + x] = d.pixels[y * d.width + x];
        }
    }
  }

  // Every terminal pixel shows what it stands for (see expected_pixel).
  void expect_shows(const PixelScreen& screen) const {
    int wrong = 0;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) {
        const int expected = expected_pixel(screen, font_, x, y);
        if (pixels_[y * width() + x] != expected && ++wrong <= 3)
          ADD_FAILURE() << "terminal pixel " << x << "," << y << " is " << pixels_[y * width() + x]
                        << ", expected " << expected;
      }
    EXPECT_EQ(wrong, 0);
  }

  // The terminal pixels of cell row `row`, column `column` (both from 1), as text.
  std::string cell(int row, int column) const {
    std::string s;
    for (int y = (row - 1) * cell_height_; y < row * cell_height_; ++y)
      for (int x = (column - 1) * cell_width_; x < column * cell_width_; ++x)
        s += static_cast<char>('a' + pixels_[y * width() + x]);
    return s;
  }

 private:
  int width() const { return 80 * cell_width_; }
  int height() const { return 30 * cell_height_; }

  int cell_width_, cell_height_;
  graphics::FittedFont font_;
  std::vector<int> pixels_;
};

// The RGB image of a kitty stream's transmission, with its size, the control keys of its first
// chunk and the cell the cursor was moved to before it (where the terminal places it).
struct KittyImage {
  std::string keys;
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  int row = 1, column = 1;
  int key(const std::string& name) const {
    for (std::size_t at = 0; (at = keys.find(name + "=", at)) != std::string::npos; ++at)
      if (at == 0 || keys[at - 1] == ',') return std::stoi(keys.substr(at + name.size() + 1));
    return -1;
  }
};

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Decodes `png` into `image` as a strict reader of what the view sends would: the signature;
// IHDR first (4-bit palette indexes, not interlaced), PLTE before the image data, the IDAT
// chunks one after another, IEND last with nothing after it, no other chunk; every chunk's CRC;
// one zlib stream of exactly the scanlines, each of filter type 0 (the only one the view uses);
// every index within the palette.
void decode_png(const std::vector<std::uint8_t>& png, KittyImage& image) {
  constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(png.size(), sizeof kSignature);
  ASSERT_TRUE(std::equal(kSignature, kSignature + sizeof kSignature, png.begin()));
  std::vector<std::string> order;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> deflated;
  std::size_t at = sizeof kSignature;
  while (order.empty() || order.back() != "IEND") {
    ASSERT_LE(at + 12, png.size()) << "a chunk past the end, after " << order.size();
    const std::uint32_t length = big_endian(&png[at]);
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const std::uint8_t* data = &png[at + 8];
    EXPECT_EQ(big_endian(data + length), crc32(0, &png[at + 4], length + 4)) << type << " CRC";
    if (type == "IHDR") {
      ASSERT_TRUE(order.empty()) << "IHDR first";
      ASSERT_EQ(length, 13u);
      image.width = static_cast<int>(big_endian(data));
      image.height = static_cast<int>(big_endian(data + 4));
      ASSERT_GT(image.width, 0);
      ASSERT_GT(image.height, 0);
      EXPECT_EQ(data[8], 4) << "bit depth";
      EXPECT_EQ(data[9], 3) << "colour type: palette";
      EXPECT_EQ(data[10], 0) << "compression method";
      EXPECT_EQ(data[11], 0) << "filter method";
      EXPECT_EQ(data[12], 0) << "interlace";
    } else if (type == "PLTE") {
      ASSERT_EQ(order.size(), 1u) << "PLTE right after IHDR";
      ASSERT_TRUE(length > 0 && length % 3 == 0 && length <= 16 * 3) << length;
      palette.assign(data, data + length);
    } else if (type == "IDAT") {
      ASSERT_FALSE(palette.empty()) << "PLTE before IDAT";
      ASSERT_TRUE(order.back() == "PLTE" || order.back() == "IDAT") << "IDATs one after another";
      deflated.insert(deflated.end(), data, data + length);
    } else if (type == "IEND") {
      ASSERT_EQ(length, 0u);
      ASSERT_EQ(order.back(), "IDAT");
    } else {
      FAIL() << "unexpected chunk " << type;
    }
    order.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size()) << "bytes after IEND";
  const std::size_t stride = 1 + (static_cast<std::size_t>(image.width) + 1) / 2;
  std::vector<std::uint8_t> raw(stride * static_cast<std::size_t>(image.height));
  uLongf size = static_cast<uLongf>(raw.size());
  uLong used = static_cast<uLong>(deflated.size());
  ASSERT_EQ(uncompress2(raw.data(), &size, deflated.data(), &used), Z_OK);
  EXPECT_EQ(size, raw.size()) << "the scanlines' bytes";
  EXPECT_EQ(used, deflated.size()) << "bytes after the zlib stream";
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* line = &raw[stride * static_cast<std::size_t>(y)];
    ASSERT_EQ(line[0], 0) << "filter type of scanline " << y;
    for (int x = 0; x < image.width; ++x) {
      const unsigned index = (line[1 + x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
      ASSERT_LT(index * 3, palette.size()) << "pixel " << x << "," << y;
      std::copy_n(&palette[index * 3], 3,
                  &image.rgb[3 * (static_cast<std::size_t>(y) * image.width + x)]);
    }
  }
}

std::vector<KittyImage> kitty_images(const std::string& out, std::vector<int>* deleted = nullptr) {
  std::vector<KittyImage> images;
  std::string payload;
  std::string keys;
  int row = 1, column = 1;
  std::size_t moved = 0;
  for (std::size_t i = out.find("\x1b_G"); i != std::string::npos; i = out.find("\x1b_G", i)) {
    // The last cursor position before this sequence.
    for (std::size_t m = out.find("\x1b[", moved); m != std::string::npos && m < i;
         m = out.find("\x1b[", m + 2)) {
      const std::size_t h = out.find_first_of("Hlhm", m + 2);
      if (h < i && out[h] == 'H' && out.find(';', m) < h) {
        row = std::stoi(out.substr(m + 2));
        column = std::stoi(out.substr(out.find(';', m) + 1));
      }
      moved = m + 2;
    }
    const std::size_t end = out.find("\x1b\\", i);
    const std::size_t semicolon = out.find(';', i);
    EXPECT_NE(end, std::string::npos);
    const std::string control = out.substr(i + 3, std::min(semicolon, end) - i - 3);
    const std::string data = semicolon < end ? out.substr(semicolon + 1, end - semicolon - 1) : "";
    EXPECT_LE(data.size(), 4096u);
    i = end + 2;
    if (control.find("a=d") != std::string::npos) {
      if (deleted) deleted->push_back(std::stoi(control.substr(control.find("i=") + 2)));
      continue;
    }
    if (keys.empty()) keys = control;
    payload += data;
    if (control.find("m=1") != std::string::npos) {
      EXPECT_EQ(data.size() % 4, 0u);
      continue;
    }
    EXPECT_NE(control.find("m=0"), std::string::npos);
    std::vector<std::uint8_t> packed;
    unsigned bits = 0;
    int count = 0;
    for (const char c : payload) {
      if (c == '=') break;
      const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* at = std::strchr(digits, c);
      EXPECT_NE(at, nullptr);
      bits = (bits << 6) | static_cast<unsigned>(at - digits);
      if ((count += 6) >= 8) {
        count -= 8;
        packed.push_back(static_cast<std::uint8_t>(bits >> count));
      }
    }
    KittyImage image{keys, {}, 0, 0, row, column};
    EXPECT_EQ(image.key("f"), 100) << "PNG";
    decode_png(packed, image);
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
      image.width = image.height = 0;  // not decoded (the failure is reported)
      image.rgb.clear();
    }
    images.push_back(std::move(image));
    payload.clear();
    keys.clear();
  }
  return images;
}

// What a kitty terminal shows of the screen's 80x30 cells of the view's cell size (8x16 by
// default, 640x480 pixels): the images in z order, each placed at its cell and covering its c by
// r cells, one image cell to one terminal cell.
class KittyCanvas {
 public:
  explicit KittyCanvas(int cell_width = 8, int cell_height = 16)
      : cell_width_(cell_width), cell_height_(cell_height) {}
  void feed(const std::string& out) {
    std::vector<int> deleted;
    for (KittyImage& image : kitty_images(out, &deleted)) {
      EXPECT_EQ(image.width, image.key("c") * cell_width_) << image.keys;
      EXPECT_EQ(image.height, image.key("r") * cell_height_) << image.keys;
      EXPECT_LE((image.column - 1) * cell_width_ + image.width, width()) << image.keys;
      EXPECT_LE((image.row - 1) * cell_height_ + image.height, height()) << image.keys;
      shown_[image.key("i")] = std::move(image);
    }
    for (const int id : deleted) shown_.erase(id);
  }
  std::vector<std::uint8_t> rgb() const {
    std::vector<const KittyImage*> order;
    for (const auto& [id, image] : shown_) order.push_back(&image);
    std::stable_sort(order.begin(), order.end(), [](const KittyImage* a, const KittyImage* b) {
      return std::max(a->key("z"), 0) < std::max(b->key("z"), 0);
    });
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width()) * height() * 3);
    for (const KittyImage* image : order) {
      const int x0 = (image->column - 1) * cell_width_;
      const int y0 = (image->row - 1) * cell_height_;
      const int w = std::min(image->width, width() - x0);
      for (int y = 0; y < std::min(image->height, height() - y0); ++y)
        std::copy_n(image->rgb.begin() + y * image->width * 3, w * 3,
                    rgb.begin() + ((y0 + y) * width() + x0) * 3);
    }
    return rgb;
  }
  std::size_t images() const { return shown_.size(); }

 private:
  int width() const { return 80 * cell_width_; }
  int height() const { return 30 * cell_height_; }

  int cell_width_, cell_height_;
  std::map<int, KittyImage> shown_;
};

void expect_rgb_shows(const std::vector<std::uint8_t>& rgb, const PixelScreen& screen) {
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
  int wrong = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const auto& c = terminal::kPcPalette[screen.row(0)[i]];
    if ((rgb[3 * i] != c.r || rgb[3 * i + 1] != c.g || rgb[3 * i + 2] != c.b) && ++wrong <= 3)
      ADD_FAILURE() << "pixel " << i % kWidth << "," << i / kWidth;
  }
  EXPECT_EQ(wrong, 0);
}

std::string update(terminal::GraphicsView& view, PixelScreen& screen,
                   console::Cursor cursor = {1, 1}) {
  std::string out;
  view.update(screen, screen.take_damage(), cursor, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Character cells.

// For a bar of every length class, the cells read back as pixels match the bar: exactly in the
// cell rows it covers whole, and in its top and bottom cell rows wherever a cell lies wholly
// inside or outside the bar's columns (rows that split a cell on an odd pixel may be one off).
TEST(CellViewTest, BlocksGiveBackTheBarToThePixel) {
  std::vector<int> lengths;
  for (int w = 1; w <= 17; ++w) lengths.push_back(w);  // every end column mod 8, and short bars
  for (const int w : {47, 100, 549, 550, 554, 555, 700}) lengths.push_back(w);
  for (const int w : lengths)
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(testing::Message() << "bar length " << w << ", page row " << k);
      auto screen = std::make_unique<PixelScreen>();
      const int top = 49 * k, bottom = top + 41, right = std::min(85 + w, 639);
      screen->fill_box(85, top, 85 + w, bottom, 9);
      terminal::CellView view;
      CellTerminal terminal;
      terminal.feed(update(view, *screen));
      const auto shown = pixels_of(terminal);

      for (int y = 0; y < kBandHeight; ++y) {
        const int cell_top = y / 16 * 16;
        const bool whole_rows = cell_top >= top && cell_top + 15 <= bottom;
        const bool outside_rows = cell_top > bottom || cell_top + 15 < top;
        const bool odd_edge = y == top || y == top - 1 || y == bottom || y == bottom + 1;
        for (int x = 0; x < kWidth; ++x) {
          const int cell_left = x / 8 * 8;
          const bool whole_columns = cell_left >= 85 && cell_left + 7 <= right;
          const bool outside_columns = cell_left > right || cell_left + 7 < 85;
          // A bar that ends inside its first cell (85-86 of 80-87) needs a middle stripe, which
          // no block has: its end may be one pixel long.
          const bool short_bar_end = right < 87 && x == 87;
          bool checked = whole_rows || outside_rows || outside_columns;
          if (!whole_rows && !outside_rows && whole_columns) checked = !(k % 2 == 1 && odd_edge);
          if (whole_rows && short_bar_end) checked = false;
          if (!checked) continue;
          ASSERT_EQ(shown[y * kWidth + x], screen->pixel(x, y)) << "pixel " << x << "," << y;
        }
      }
    }
}

// For bars of every length class on every page row, no cell shows the bar's colour in a pixel
// row where the bar's pixels in that cell are mostly background: the ends do not reach into the
// gap below a bar, the first cell column keeps the gaps between bars, and where the bar covers a
// quadrant of an end cell that quadrant shows.
TEST(CellViewTest, BarEdgesNeverShowTheBarWhereItsPixelsAreMostlyBackground) {
  constexpr std::uint8_t kBar = 9;
  std::vector<int> lengths;
  for (int w = 1; w <= 17; ++w) lengths.push_back(w);
  for (const int w : {47, 100, 549, 550, 554, 555, 700}) lengths.push_back(w);
  for (const int w : lengths) {
    auto screen = std::make_unique<PixelScreen>();
    for (int k = 0; k < 7; ++k) screen->fill_box(85, 49 * k, 85 + w, 49 * k + 41, kBar);
    terminal::CellView view;
    CellTerminal terminal;
    terminal.feed(update(view, *screen));
    const auto shown = pixels_of(terminal);
    const int right = std::min(85 + w, 639);
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(testing::Message() << "bar length " << w << ", page row " << k);
      // The cell rows around this bar, up to the next bar's top.
      const int first_row = 49 * k / 16;
      const int last_row = std::min((49 * k + 48) / 16, 24);
      for (int r = first_row; r <= last_row; ++r)
        for (int c = 10; c <= right / 8; ++c)
          for (int y = r * 16; y < r * 16 + 16; ++y) {
            int bar_shown = 0, wrong = 0;
            for (int x = c * 8; x < c * 8 + 8; ++x) {
              if (shown[y * kWidth + x] != kBar) continue;
              ++bar_shown;
              wrong += screen->pixel(x, y) != kBar;
            }
            ASSERT_LE(2 * wrong, bar_shown) << "cell " << r << "," << c << " pixel row " << y;
          }
      // The gap below the bar shows no bar at all.
      if (k < 6) {
        for (int y = 49 * k + 42; y < 49 * k + 49; ++y)
          for (int x = 80; x <= right; ++x)
            ASSERT_EQ(shown[y * kWidth + x], 0) << "gap pixel " << x << "," << y;
      }
      // An end cell whose quadrant on the bar's side is wholly bar shows that quadrant.
      for (const int c : {10, right / 8})
        for (const int r : {first_row, (49 * k + 41) / 16})
          for (const int qy : {0, 8})
            for (const int qx : {0, 4}) {
              bool whole = true;
              for (int y = r * 16 + qy; y < r * 16 + qy + 8; ++y)
                for (int x = c * 8 + qx; x < c * 8 + qx + 4; ++x)
                  whole = whole && screen->pixel(x, y) == kBar;
              if (!whole) continue;
              int on = 0;
              for (int y = r * 16 + qy; y < r * 16 + qy + 8; ++y)
                for (int x = c * 8 + qx; x < c * 8 + qx + 4; ++x)
                  on += shown[y * kWidth + x] == kBar;
              EXPECT_EQ(on, 32) << "quadrant " << qx << "," << qy << " of cell " << r << "," << c;
            }
    }
  }
}

TEST(CellViewTest, BestBlockSplitsACellExactlyWhereItCan) {
  struct Case {
    const char* name;
    int left, top, right, bottom;  // a box in cell (0,0), colour 12 on 0
    terminal::CellShape expected;
  };
  const Case cases[] = {
      {"empty", -1, -1, -1, -1, {U' ', 0, 0}},
      {"full", 0, 0, 7, 15, {U' ', 12, 12}},
      {"left 1/8", 0, 0, 0, 15, {U'\u258F', 12, 0}},
      {"left 5/8", 0, 0, 4, 15, {U'\u258B', 12, 0}},
      {"right 3/8 is left 5/8 reversed", 5, 0, 7, 15, {U'\u258B', 0, 12}},
      {"lower 1/8", 0, 14, 7, 15, {U'\u2581', 12, 0}},
      {"lower half", 0, 8, 7, 15, {U'\u2584', 12, 0}},
      {"top ten rows", 0, 0, 7, 9, {U'\u2583', 0, 12}},
      {"upper left quadrant", 0, 0, 3, 7, {U'\u2598', 12, 0}},
      {"a bar's corner, three columns by ten rows: the quadrant on its side",
       5,
       0,
       7,
       9,
       {U'\u259D', 12, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    if (c.left >= 0) screen->fill_box(c.left, c.top, c.right, c.bottom, 12);
    EXPECT_EQ(terminal::best_block(*screen, 0, 0), c.expected);
  }
}

TEST(CellViewTest, TextCellsShowTheirCharactersAndTheInvertedCursorAsReversedText) {
  auto screen = std::make_unique<PixelScreen>();
  print_at(*screen, 1, "ivan", 14);
  print_at(*screen, 2, core::cp866("Привет").view(), 10);
  screen->invert_cell(1, 2);
  terminal::CellView view;
  CellTerminal terminal;
  terminal.feed(update(view, *screen, {1, 2}));
  struct Case {
    int row, column;
    char32_t character;
    int foreground, background;
  };
  const Case cases[] = {{1, 1, U'i', 14, 0},      {1, 2, U'v', 1, 15},      {1, 3, U'a', 14, 0},
                        {2, 1, U'\u041F', 10, 0}, {2, 6, U'\u0442', 10, 0}, {3, 1, U' ', -2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    const auto& cell = terminal.cell(c.row, c.column);
    EXPECT_EQ(cell.character, c.character);
    if (c.foreground != -2) {
      EXPECT_EQ(cell.foreground, c.foreground);
    }
    EXPECT_EQ(cell.background, c.background);
  }
  EXPECT_EQ(terminal.row(), 1);
  EXPECT_EQ(terminal.column(), 2);
}

// Log text can hold any byte; the view shows each as its character, never as the raw byte.
TEST(GraphicsViewsTest, NoByteOfCellTextReachesTheTerminalRaw) {
  auto screen = std::make_unique<PixelScreen>();
  for (int b = 0; b < 256; ++b)
    screen->paint_character(1 + b / 80, 1 + b % 80, static_cast<std::uint8_t>(b), 15);
  {
    terminal::CellView view;
    const std::string out = update(view, *screen);
    expect_no_raw_control_bytes(out);
    CellTerminal terminal;
    terminal.feed(out);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const char32_t expected = core::kCp866ToUnicode[b];
      EXPECT_EQ(terminal.cell(1 + b / 80, 1 + b % 80).character, expected);
    }
  }
  for (const bool sixel : {true, false}) {
    SCOPED_TRACE(sixel ? "sixel" : "kitty");
    terminal::Capabilities capabilities;
    capabilities.sixel = sixel;
    capabilities.kitty = !sixel;
    auto view = terminal::make_graphics_view(capabilities);
    std::string out = update(*view, *screen);
    screen->paint_character(5, 5, 27, 4);
    out += update(*view, *screen);
    view->leave(out);
    expect_no_raw_control_bytes(out);
    for (const char c : out)
      ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "pixel views send ASCII only";
  }
}

TEST(CellViewTest, TerminalWithoutUtf8GetsAsciiOnly) {
  auto screen = std::make_unique<PixelScreen>();
  print_at(*screen, 1, core::cp866("Ёж ok"), 14);
  screen->fill_box(85, 0, 130, 41, 4);
  terminal::Capabilities capabilities;
  capabilities.utf8 = false;
  const auto view = terminal::make_graphics_view(capabilities);
  const std::string out = update(*view, *screen);
  expect_no_raw_control_bytes(out);
  for (const char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  CellTerminal terminal;
  terminal.feed(out);
  const char32_t row1[] = {U'?', U'?', U' ', U'o', U'k'};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(terminal.cell(1, c + 1).character, row1[c]) << c;
  EXPECT_EQ(terminal.cell(2, 11).character, U' ');
  EXPECT_EQ(terminal.cell(2, 11).background, 0) << "five of its eight columns are black";
  EXPECT_EQ(terminal.cell(2, 12).character, U' ');
  EXPECT_EQ(terminal.cell(2, 12).background, 4);
}

TEST(CellViewTest, SendsOnlyTheCellsThatChanged) {
  auto screen = std::make_unique<PixelScreen>();
  print_at(*screen, 1, "ivan", 15);
  terminal::CellView view;
  CellTerminal terminal;
  terminal.feed(update(view, *screen));
  EXPECT_EQ(update(view, *screen), "") << "nothing changed";
  const std::string moved = update(view, *screen, {2, 1});
  EXPECT_EQ(moved, "\x1b[2;1H");

  // Painting a cell with what it already shows changes nothing on the terminal.
  screen->paint_character(1, 1, 'i', 15);
  EXPECT_EQ(update(view, *screen, {2, 1}), "");

  screen->paint_character(1, 2, 'w', 15);
  const std::string changed = update(view, *screen, {2, 1});
  EXPECT_EQ(changed, "\x1b[1;2H\x1b[0;97;40mw\x1b[2;1H");
  terminal.feed(changed);
  EXPECT_EQ(terminal.cell(1, 2).character, U'w');
}

TEST(CellViewTest, InvalidateSendsEverythingAgainAndLeaveClearsTheRows) {
  auto screen = std::make_unique<PixelScreen>();
  screen->fill_box(85, 0, 300, 41, 4);
  terminal::CellView view;
  const std::string first = update(view, *screen);
  view.invalidate();
  EXPECT_EQ(update(view, *screen), first);

  std::string out;
  view.leave(out);
  std::string expected = "\x1b[0m";
  for (int r = 1; r <= 25; ++r) expected += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(update(view, *screen), "") << "learning the way out changes nothing shown";
}

// ---------------------------------------------------------------------------------------------
// Sixel.

TEST(SixelViewTest, FirstImageDecodesToTheScreenExactly) {
  auto screen = std::make_unique<PixelScreen>();
  for (int k = 0; k < 7; ++k)
    draw_record(*screen, k, kRecords[k], static_cast<std::uint8_t>(k + 9));
  screen->fill_box(0, 440, 639, 479, 6);  // something below the text band as well
  screen->invert_cell(22, 1);
  terminal::SixelView view(0, 0);
  const std::string out = update(view, *screen, {22, 1});
  const auto images = sixel_images(out);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].row, 1);
  EXPECT_EQ(images[0].column, 1);
  const Decoded d = decode_sixel(images[0].bytes);
  ASSERT_EQ(d.width, 640);
  ASSERT_EQ(d.height, 480);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(d.pixels[y * kWidth + x], screen->pixel(x, y)) << x << "," << y;
  // Display mode around the whole image, and the cursor put back after it.
  EXPECT_NE(out.find("\x1b[?80h\x1b[1;1H\x1bP"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 15), "\x1b\\\x1b[?80l\x1b[22;1H");
}

TEST(SixelViewTest, ChangedRectanglesKeepTheTerminalEqualToTheScreen) {
  struct Case {
    const char* name;
    int cell_width, cell_height;
  };
  const Case cases[] = {{"native cells", 8, 16},
                        {"larger cells", 10, 20},
                        {"odd cells", 9, 17},
                        {"smaller cells", 6, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    terminal::SixelView view(c.cell_width, c.cell_height);
    SixelCanvas canvas(c.cell_width, c.cell_height);
    canvas.feed(update(view, *screen));
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(k);
      draw_record(*screen, k, kRecords[k], 11);
      const std::string out = update(view, *screen, {3 * k + 4, 1});
      EXPECT_EQ(out.find("?80h"), std::string::npos) << "only rectangles after the first image";
      canvas.feed(out);
      canvas.expect_shows(*screen);
    }
    screen->scroll_text_band();
    screen->invert_cell(24, 1);
    canvas.feed(update(view, *screen, {24, 1}));
    canvas.expect_shows(*screen);
  }
}

// A terminal scrolls for an image in scrolling mode that reaches its last row (xterm does even
// when the image fits exactly), so on a terminal of 25 or 26 rows every image must end above the
// last row, the last row is set by text, and the cursor is placed after every update.
TEST(SixelViewTest, NoImageReachesTheTerminalsLastRow) {
  struct Case {
    const char* name;
    int cell_width, cell_height, terminal_rows;
  };
  const Case cases[] = {{"10x20 cells, 25 rows", 10, 20, 25},
                        {"8x16 cells, 25 rows", 8, 16, 25},
                        {"9x17 cells, 26 rows", 9, 17, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    terminal::SixelView view(c.cell_width, c.cell_height);
    view.set_terminal_rows(c.terminal_rows);
    std::vector<std::pair<std::string, console::Cursor>> updates;
    const auto step = [&](console::Cursor cursor) {
      updates.push_back({update(view, *screen, cursor), cursor});
    };
    step({1, 1});
    for (int k = 0; k < 7; ++k) {
      draw_record(*screen, k, kRecords[k], 11);
      step({3 * k + 4, 1});
    }
    // The page prompt's "error" scrolls the band twice; then keys are typed on row 24.
    screen->scroll_text_band();
    screen->scroll_text_band();
    step({24, 1});
    for (int col = 1; col <= 3; ++col) {
      screen->paint_character(24, col, static_cast<std::uint8_t>('a' + col - 1), 11);
      screen->invert_cell(24, col + 1);
      step({24, col + 1});
    }
    for (const auto& [out, cursor] : updates) {
      SCOPED_TRACE(out.size());
      EXPECT_EQ(out.find("?80h"), std::string::npos) << "the cell size is known: no display mode";
      const auto images = sixel_images(out);
      EXPECT_FALSE(images.empty());
      for (const auto& image : images) {
        const int rows = (decode_sixel(image.bytes).height + c.cell_height - 1) / c.cell_height;
        EXPECT_LT(image.row + rows - 1, c.terminal_rows) << "image at row " << image.row;
      }
      const std::string place =
          "\x1b[" + std::to_string(cursor.row) + ";" + std::to_string(cursor.column) + "H";
      ASSERT_GE(out.size(), place.size());
      EXPECT_EQ(out.substr(out.size() - place.size()), place) << "cursor placed last";
    }
    // The first update sets the last row as black blanks.
    const std::string last_row =
        "\x1b[0;40m\x1b[" + std::to_string(c.terminal_rows) + ";1H" + std::string(80, ' ');
    EXPECT_NE(updates[0].first.find(last_row), std::string::npos);
  }
}

TEST(SixelViewTest, WithoutTheCellSizeEveryChangeSendsTheWholeImage) {
  auto screen = std::make_unique<PixelScreen>();
  terminal::SixelView view(0, 0);
  SixelCanvas canvas(8, 16);
  canvas.feed(update(view, *screen));
  draw_record(*screen, 0, kRecords[0], 12);
  const std::string out = update(view, *screen);
  const auto images = sixel_images(out);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(decode_sixel(images[0].bytes).height, 480);
  canvas.feed(out);
  canvas.expect_shows(*screen);
  EXPECT_EQ(update(view, *screen), "") << "nothing changed, nothing sent";
}

// With cells smaller than the screen's 8x16 the text keeps every stroke (scaled by the nearest
// pixel, "olga" read "ulya" in 6x13 cells), while bars keep their scaled geometry.
TEST(SixelViewTest, TextInSmallCellsKeepsEveryStroke) {
  struct Case {
    int cell_width, cell_height;
  };
  const Case cases[] = {{6, 12}, {6, 13}, {7, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height));
    auto screen = std::make_unique<PixelScreen>();
    terminal::SixelView view(c.cell_width, c.cell_height);
    SixelCanvas canvas(c.cell_width, c.cell_height);
    canvas.feed(update(view, *screen));
    draw_record(*screen, 0, kRecords[1], 14);  // olga, and a bar over part of the text band
    print_at(*screen, 4, "ulya vyiti?", 14);
    screen->invert_cell(4, 12);
    canvas.feed(update(view, *screen, {4, 12}));
    canvas.expect_shows(*screen);
    EXPECT_NE(canvas.cell(1, 1), canvas.cell(4, 1)) << "o and u";
    EXPECT_NE(canvas.cell(4, 7), canvas.cell(4, 9)) << "y and t";
  }
}

TEST(SixelViewTest, DamageRectanglesCoverEveryDamagedCell) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // row, column
    std::size_t max_rectangles;
  };
  Case all{"everything", {}, 1};
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 80; ++c) all.cells.push_back({r, c});
  const Case cases[] = {
      {"one cell", {{5, 5}}, 1},
      {"two far apart", {{0, 0}, {20, 70}}, 2},
      {"a record: text and bar", {{3, 0}, {3, 1}, {3, 2}, {3, 10}, {4, 10}, {4, 0}, {5, 10}}, 1},
      all,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics::PixelScreen::Damage damage;
    damage.any = true;
    for (const auto& [r, col] : c.cells) damage.cells[r][col] = true;
    const auto rects = terminal::damage_rectangles(damage);
    EXPECT_LE(rects.size(), c.max_rectangles);
    EXPECT_GE(rects.size(), 1u);
    for (const auto& cell : c.cells) {
      const auto [r, col] = cell;
      const bool covered =
          std::any_of(rects.begin(), rects.end(), [&](const terminal::CellRect& x) {
            return cell.second >= x.left && cell.second <= x.right && cell.first >= x.top &&
                   cell.first <= x.bottom;
          });
      EXPECT_TRUE(covered) << r << "," << col;
    }
  }
  EXPECT_TRUE(terminal::damage_rectangles(graphics::PixelScreen::Damage{}).empty());
}

TEST(SixelViewTest, LeaveErasesTheImageAndRestoresTheModes) {
  auto screen = std::make_unique<PixelScreen>();
  terminal::SixelView view(8, 16);
  update(view, *screen);
  std::string out;
  view.leave(out);
  EXPECT_EQ(out, "\x1b[0m\x1b[1;1H\x1b[2J\x1b[?8452l");
  EXPECT_EQ(update(view, *screen), "") << "learning the way out changes nothing shown";
  view.invalidate();
  const auto again = sixel_images(update(view, *screen));
  ASSERT_EQ(again.size(), 1u) << "whole image again";
  EXPECT_EQ(again[0].row, 1);
  EXPECT_EQ(again[0].column, 1);
}

// ---------------------------------------------------------------------------------------------
// Kitty.

TEST(KittyViewTest, TransmitsTheScreenCompressedAndPlacesChangesOverIt) {
  auto screen = std::make_unique<PixelScreen>();
  draw_record(*screen, 0, kRecords[0], 13);
  terminal::KittyView view;
  KittyCanvas canvas;
  const std::string first = update(view, *screen, {4, 1});
  auto images = kitty_images(first);
  ASSERT_EQ(images.size(), 1u);
  for (const char* key : {"a=T", "f=100", "c=80", "r=30", "C=1", "q=2"})
    EXPECT_NE(images[0].keys.find(key), std::string::npos) << key;
  for (const char* key : {"o", "s", "v"})
    EXPECT_EQ(images[0].key(key), -1) << key << ": the PNG is compressed and gives its size";
  EXPECT_EQ(images[0].width, 640);
  EXPECT_EQ(images[0].height, 480);
  expect_rgb_shows(images[0].rgb, *screen);
  EXPECT_EQ(first.substr(0, 14), "\x1b[?25l\x1b[1;1H\x1b_");
  EXPECT_EQ(first.substr(first.size() - 6), "\x1b[4;1H");
  canvas.feed(first);

  EXPECT_EQ(update(view, *screen, {4, 1}), "");
  // Each change: one image of the changed cells only, above the ones before it.
  const std::uint32_t base = terminal::KittyView::kImageId;
  for (int k = 1; k <= terminal::KittyView::kMaxPatches; ++k) {
    SCOPED_TRACE("change " + std::to_string(k));
    draw_record(*screen, k % 7, kRecords[(k + 3) % 7], static_cast<std::uint8_t>(9 + k % 6));
    const std::string out = update(view, *screen, {7, 1});
    images = kitty_images(out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].key("i"), static_cast<int>(base) + k);
    EXPECT_EQ(images[0].key("z"), k);
    EXPECT_LT(images[0].rgb.size(), 640u * 480 * 3 / 4);
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[7;1H");
    canvas.feed(out);
    expect_rgb_shows(canvas.rgb(), *screen);
  }
  // One more: the whole image again, and the patches deleted.
  print_at(*screen, 2, "all anew", 14);
  std::vector<int> deleted;
  const std::string again = update(view, *screen, {7, 1});
  images = kitty_images(again, &deleted);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].key("i"), static_cast<int>(base));
  expect_rgb_shows(images[0].rgb, *screen);
  EXPECT_EQ(deleted.size(), static_cast<std::size_t>(terminal::KittyView::kMaxPatches));
  canvas.feed(again);
  EXPECT_EQ(canvas.images(), 1u);

  // A change of most of the screen is the whole image too.
  screen->fill_box(0, 0, 639, 300, 3);
  images = kitty_images(update(view, *screen, {7, 1}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].key("i"), static_cast<int>(base));
  expect_rgb_shows(images[0].rgb, *screen);

  // So is a change that starts below the rows every terminal has (no cell to place it at).
  screen->fill_box(0, 440, 639, 479, 6);
  images = kitty_images(update(view, *screen, {7, 1}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].key("i"), static_cast<int>(base));
  expect_rgb_shows(images[0].rgb, *screen);

  std::string out;
  view.leave(out);
  EXPECT_EQ(update(view, *screen, {7, 1}), "");
  EXPECT_EQ(out, "\x1b_Ga=d,d=I,i=" + std::to_string(base) + ",q=2\x1b\\\x1b[0m\x1b[1;1H\x1b[2J");

  // Leaving with a patch shown removes it too.
  print_at(*screen, 3, "patch", 12);
  update(view, *screen, {7, 1});
  out.clear();
  view.leave(out);
  EXPECT_NE(out.find("a=d,d=I,i=" + std::to_string(base + 1) + ","), std::string::npos) << out;
}

// Smaller cells than the screen's get an image drawn at the terminal's size, with the text
// fitted to the cells; at other sizes the terminal scales the screen's own pixels.
TEST(KittyViewTest, SmallCellsGetAnImageOfTheirOwnSize) {
  struct Case {
    int cell_width, cell_height;
    int image_width, image_height;
  };
  const Case cases[] = {{6, 13, 480, 390}, {7, 14, 560, 420}, {0, 0, 640, 480}, {10, 20, 640, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height));
    auto screen = std::make_unique<PixelScreen>();
    draw_record(*screen, 1, kRecords[1], 13);
    screen->invert_cell(7, 1);
    terminal::KittyView view(c.cell_width, c.cell_height);
    const auto images = kitty_images(update(view, *screen, {7, 1}));
    ASSERT_EQ(images.size(), 1u);
    const auto& keys = images[0].keys;
    EXPECT_EQ(images[0].width, c.image_width) << keys;
    EXPECT_EQ(images[0].height, c.image_height) << keys;
    ASSERT_EQ(images[0].rgb.size(), static_cast<std::size_t>(c.image_width) * c.image_height * 3);
    EXPECT_NE(keys.find("c=80,r=30"), std::string::npos) << "the same 80 by 30 cells";
    const graphics::FittedFont font(c.image_width / 80, c.image_height / 30);
    int wrong = 0;
    for (int y = 0; y < c.image_height; ++y)
      for (int x = 0; x < c.image_width; ++x) {
        const auto& rgb = terminal::kPcPalette[expected_pixel(*screen, font, x, y)];
        const std::uint8_t* got = &images[0].rgb[3 * (y * c.image_width + x)];
        if ((got[0] != rgb.r || got[1] != rgb.g || got[2] != rgb.b) && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Patches drawn at the terminal's cell size land on the whole image where its cells are: a
// width of an odd number of pixels leaves the last byte of each scanline half used.
TEST(KittyViewTest, PatchesInSmallCellsShowTheScreen) {
  struct Case {
    int cell_width, cell_height;
  };
  const Case cases[] = {{7, 14}, {5, 11}, {6, 13}, {8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height));
    auto screen = std::make_unique<PixelScreen>();
    draw_record(*screen, 0, kRecords[0], 13);
    terminal::KittyView view(c.cell_width, c.cell_height);
    KittyCanvas canvas(c.cell_width, c.cell_height);
    canvas.feed(update(view, *screen, {7, 1}));
    // One cell, three cells, a record's cells, and an inverted cell at the right edge.
    const auto changes = std::to_array<void (*)(PixelScreen&)>({
        [](PixelScreen& s) { print_at(s, 12, "x", 14); },
        [](PixelScreen& s) { print_at(s, 13, "abc", 10); },
        [](PixelScreen& s) { draw_record(s, 3, kRecords[4], 12); },
        [](PixelScreen& s) { s.invert_cell(20, 80); },
    });
    const graphics::FittedFont font(c.cell_width, c.cell_height);
    int patches = 0;
    for (const auto& change : changes) {
      change(*screen);
      const std::string out = update(view, *screen, {7, 1});
      const auto images = kitty_images(out);
      ASSERT_EQ(images.size(), 1u);
      patches += images[0].key("i") != static_cast<int>(terminal::KittyView::kImageId);
      canvas.feed(out);
      const auto rgb = canvas.rgb();
      int wrong = 0;
      for (int y = 0; y < 30 * c.cell_height; ++y)
        for (int x = 0; x < 80 * c.cell_width; ++x) {
          const auto& want = terminal::kPcPalette[expected_pixel(*screen, font, x, y)];
          const std::uint8_t* got = &rgb[3 * (static_cast<std::size_t>(y) * 80 * c.cell_width + x)];
          if ((got[0] != want.r || got[1] != want.g || got[2] != want.b) && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y;
        }
      EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(patches, 4) << "every change a patch";
  }
}

TEST(GraphicsViewsTest, ViewFollowsTheCapabilities) {
  struct Case {
    bool sixel, kitty;
    const char* expected;
  };
  const Case cases[] = {{true, true, "sixel"},
                        {true, false, "sixel"},
                        {false, true, "kitty"},
                        {false, false, "cells"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    terminal::Capabilities capabilities;
    capabilities.sixel = c.sixel;
    capabilities.kitty = c.kitty;
    const auto view = terminal::make_graphics_view(capabilities);
    const char* kind = dynamic_cast<terminal::SixelView*>(view.get())   ? "sixel"
                       : dynamic_cast<terminal::KittyView*>(view.get()) ? "kitty"
                       : dynamic_cast<terminal::CellView*>(view.get())  ? "cells"
                                                                        : "?";
    EXPECT_STREQ(kind, c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Sizes: the full worked-example page and one added record with the longest bar.

TEST(GraphicsViewsTest, PageAndAddedRecordStayWithinTheirSizes) {
  struct Case {
    const char* name;
    terminal::Capabilities capabilities;
    std::size_t page_limit, record_limit;  // 0: no limit, measured only
  };
  terminal::Capabilities sixel;
  sixel.sixel = true;
  sixel.cell_width_px = 8;
  sixel.cell_height_px = 16;
  terminal::Capabilities small_sixel = sixel;  // xterm's default font
  small_sixel.cell_width_px = 6;
  small_sixel.cell_height_px = 13;
  terminal::Capabilities kitty;
  kitty.kitty = true;
  const Case cases[] = {{"sixel", sixel, 6 * 1024, 2 * 1024},
                        {"sixel in 6x13 cells", small_sixel, 6 * 1024, 2 * 1024},
                        {"cells", terminal::Capabilities{}, 0, 1024},
                        {"kitty", kitty, 0, 2 * 1024}};
  const Record longest{"aleksandr", "08.02.2006", "99:59:59", 359999};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    auto view = terminal::make_graphics_view(c.capabilities);
    const std::size_t empty = update(*view, *screen).size();

    auto page = std::make_unique<PixelScreen>();
    for (int k = 0; k < 7; ++k) draw_record(*page, k, kRecords[k], 10);
    auto page_view = terminal::make_graphics_view(c.capabilities);
    const std::size_t full_page = update(*page_view, *page, {22, 1}).size();

    for (int k = 0; k < 6; ++k) draw_record(*screen, k, kRecords[k], 10);
    const std::size_t six_records = update(*view, *screen, {19, 1}).size();
    draw_record(*screen, 6, longest, 10);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t added = update(*view, *screen, {22, 1}).size();
    const auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::cout << "[ sizes    ] " << c.name << ": empty screen " << empty << " B, full page "
              << full_page << " B, six records added at once " << six_records
              << " B, one record with the longest bar " << added << " B (built in " << took.count()
              << " ms)\n";
    if (c.page_limit) {
      EXPECT_LT(full_page, c.page_limit);
    }
    if (c.record_limit) {
      EXPECT_LT(added, c.record_limit);
    }
  }
}

}  // namespace
