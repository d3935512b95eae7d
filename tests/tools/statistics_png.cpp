// statistics_png: the statistics view of the worked-example log, run on the fakes, as a PNG of the
// 640x480 pixel screen (the picture in the README). Usage: statistics_png OUTPUT.png
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/scenario.hpp"
#include "terminal/views/palette.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two records of the worked example: ivan 0:1:15, then olga 1:1:40 as the run that wrote
// the log last left it (bare numbers).
std::string worked_example_log() {
  using fakes::number_line;
  using fakes::text_line;
  return text_line("~~~~~~~~~~") + text_line("ivan") + text_line("01.02.2006") + text_line("0") +
         text_line("1") + text_line("15") + text_line("~~~~~~~~~~") + text_line("olga") +
         text_line("02.02.2006") + number_line("1") + number_line("1") + number_line("40");
}

// The pixel screen as it stands at the exit menu after the last record.
graphics::PixelScreen statistics_screen() {
  // Midnight at the colour draw, so the bars take colour 13 as in the scenario tests.
  fakes::Scenario s(fakes::kTicksPerDay - 73);
  s.files.set_file("secunda.txt", worked_example_log());
  graphics::PixelScreen shown;
  bool taken = false;
  // Left in place while it runs (replacing it would destroy the closure being run).
  s.device.on_keys_exhausted = [&] {
    if (taken) return;
    shown = s.system.pixels;
    taken = true;
    s.device.type("y\r");
  };
  s.device.type("statistika\r");
  s.run();
  if (!taken) throw std::runtime_error("the statistics view never asked for an answer");
  return shown;
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One chunk: length, type, data, and the CRC of type and data.
void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// A palette PNG of 4 bits a pixel: the 16 colour numbers index the PC palette directly.
Bytes png_of(const graphics::PixelScreen& pixels) {
  constexpr int kRowBytes = graphics::kWidth / 2;
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(graphics::kHeight) * (kRowBytes + 1));
  for (int y = 0; y < graphics::kHeight; ++y) {
    raw.push_back(0);  // filter: none
    const std::uint8_t* row = pixels.row(y);
    for (int x = 0; x < graphics::kWidth; x += 2)
      raw.push_back(static_cast<std::uint8_t>(((row[x] & 15) << 4) | (row[x + 1] & 15)));
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("deflate failed");
  packed.resize(packed_size);

  Bytes header;
  put_u32(header, graphics::kWidth);
  put_u32(header, graphics::kHeight);
  header.push_back(4);  // bit depth
  header.push_back(3);  // colour type: palette
  header.push_back(0);  // deflate
  header.push_back(0);  // adaptive filtering
  header.push_back(0);  // no interlace

  Bytes palette;
  for (const terminal::Rgb& c : terminal::kPcPalette) {
    palette.push_back(c.r);
    palette.push_back(c.g);
    palette.push_back(c.b);
  }

  constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes png(kSignature.begin(), kSignature.end());
  put_chunk(png, "IHDR", header);
  put_chunk(png, "PLTE", palette);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: statistics_png OUTPUT.png\n";
    return 2;
  }
  try {
    const Bytes png = png_of(statistics_screen());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) {
      std::cerr << "statistics_png: cannot write " << argv[1] << "\n";
      return 1;
    }
  } catch (const std::exception& error) {
    std::cerr << "statistics_png: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
