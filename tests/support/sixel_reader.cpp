// Reading a sixel view's images back: the DCS strings, libsixel's decoding, the canvas.
#include "support/sixel_reader.hpp"

#include <gtest/gtest.h>
#include <sixel/sixel.h>

#include <array>
#include <cstdlib>

#include "support/view_pages.hpp"
#include "terminal/views/palette.hpp"

namespace support {

// Turns a view's terminal bytes back into pixels and checks them. The stream is split into images
// with their cursor cells, each image is decoded to palette indices, and feed pastes these into a
// canvas kept between calls, where a later image covers an earlier one. expect_shows compares that
// canvas with the screen, so the streams have to be fed first. The scan takes positions only from
// sequences ending in H; other sequences and plain text leave the cursor as it was.
std::vector<Dcs> sixel_images(const std::string& out) {
  std::vector<Dcs> images;
  int row = 1, column = 1;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "\x1bP") == 0) {
      const std::size_t end = out.find("\x1b\\", i);
      // With no terminator the rest cannot be split, so only the images found so far are returned.
      if (end == std::string::npos) {
        ADD_FAILURE() << "an image without its end";
        break;
      }
      images.push_back({row, column, out.substr(i, end + 2 - i)});
      i = end + 2;
    } else if (out.compare(i, 2, "\x1b[") == 0) {
      std::size_t j = i + 2;
      while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) ++j;
      // ESC[5;10H gives row 5, column 10; a sequence with ? after the bracket is skipped.
      if (j < out.size() && out[j] == 'H' && out[i + 2] != '?') {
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
  // The vectors hold copies by now; freeing a pointer that is still null does nothing.
  std::free(pixels);
  std::free(palette);
  return d;
}

void SixelCanvas::feed(const std::string& out) {
  expect_no_raw_control_bytes(out);
  for (const auto& image : sixel_images(out)) {
    const Decoded d = decode_sixel(image.bytes);
    std::array<bool, 16> used{};
    for (const std::uint8_t p : d.pixels) used[p & 15] = true;
    for (int c = 0; c < 16; ++c) {
      // Only colours the image uses and its palette holds are compared.
      if (!used[c] || static_cast<std::size_t>(3 * c + 2) >= d.palette.size()) continue;
      const auto& rgb = terminal::kPcPalette[c];
      // Registers are percentages, so 170 comes back as 170 or 171.
      EXPECT_NEAR(d.palette[3 * c], rgb.r, 1) << c;
      EXPECT_NEAR(d.palette[3 * c + 1], rgb.g, 1) << c;
      EXPECT_NEAR(d.palette[3 * c + 2], rgb.b, 1) << c;
    }
    // Cells count from 1: column 3 with cells 8 wide starts at pixel 16.
    const int x0 = (image.column - 1) * cell_width_;
    const int y0 = (image.row - 1) * cell_height_;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        // A pixel past the right or bottom edge ends feed at once, with the later images unpasted.
        ASSERT_LT(x0 + x, width());
        ASSERT_LT(y0 + y, height());
        pixels_[(y0 + y) * width() + x0 + x] = d.pixels[y * d.width + x];
      }
  }
}

void SixelCanvas::expect_shows(const graphics::PixelScreen& screen) const {
  int wrong = 0;
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) {
      const int expected = expected_pixel(screen, font_, x, y);
      // Every mismatch counts, but only the first three are described.
      if (pixels_[y * width() + x] != expected && ++wrong <= 3)
        ADD_FAILURE() << "terminal pixel " << x << "," << y << " is " << pixels_[y * width() + x]
                      << ", expected " << expected;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace support
