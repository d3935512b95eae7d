// Reading a kitty view's transmissions back: base64, a strict PNG reader, the canvas.
#include "support/kitty_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "terminal/views/palette.hpp"

namespace support {

namespace {

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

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

std::vector<KittyImage> kitty_images(const std::string& out, std::vector<int>* deleted) {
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

void expect_rgb_shows(const std::vector<std::uint8_t>& rgb, const graphics::PixelScreen& screen) {
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(graphics::kWidth) * graphics::kHeight * 3);
  int wrong = 0;
  for (int i = 0; i < graphics::kWidth * graphics::kHeight; ++i) {
    const auto& c = terminal::kPcPalette[screen.row(0)[i]];
    if ((rgb[3 * i] != c.r || rgb[3 * i + 1] != c.g || rgb[3 * i + 2] != c.b) && ++wrong <= 3)
      ADD_FAILURE() << "pixel " << i % graphics::kWidth << "," << i / graphics::kWidth;
  }
  EXPECT_EQ(wrong, 0);
}

void KittyCanvas::feed(const std::string& out) {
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

std::vector<std::uint8_t> KittyCanvas::rgb() const {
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
}  // namespace support
