// The kitty graphics view: zlib-compressed RGB, base64 in chunks, one placement at the top left.
#include "platform/render/kitty_view.hpp"

#include <zlib.h>

#include <new>

#include "platform/render/palette.hpp"
#include "platform/render/view_output.hpp"

namespace render {

namespace {

constexpr std::size_t kChunk = 4096;  // base64 bytes per escape sequence, the protocol's limit
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The zlib header of the fastest level, and an empty final block to close the deflate stream.
constexpr std::uint8_t kZlibHeader[] = {0x78, 0x01};
constexpr std::uint8_t kFinalBlock[] = {0x03, 0x00};

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back(kBase64[v & 63]);
  }
  if (i < size) {
    const unsigned v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0);
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(i + 1 < size ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

void append_apc_start(std::string& out) {
  out.push_back(core::kEsc);
  out.append("_G");
}

}  // namespace

// A raw deflate stream, reset for every band.
struct KittyView::Deflater {
  z_stream stream{};
  Deflater() {
    // The fastest level: the screen is long runs of few colours, which it packs well anyway. A
    // band is 30 KB, so a 4 KiB window and a small hash (about 32 KiB of state in all, not 256)
    // lose nothing.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -12, 5, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream); }
};

namespace {
// Cells smaller than the screen's get an image drawn at their size, so that no glyph loses a row
// or column to the terminal's scaling; otherwise the terminal scales the screen's own pixels up.
CellPixels image_cells(int width, int height) {
  const bool smaller = width > 0 && height > 0 && width <= graphics::FittedFont::kMaxWidth &&
                       height <= graphics::FittedFont::kMaxHeight &&
                       (width < graphics::kCellWidth || height < graphics::kCellHeight);
  return smaller ? CellPixels(width, height)
                 : CellPixels(graphics::kCellWidth, graphics::kCellHeight);
}
}  // namespace

KittyView::KittyView(int cell_width_px, int cell_height_px)
    : cells_(image_cells(cell_width_px, cell_height_px)),
      band_bytes_(graphics::kTextColumns * cells_.cell_width() * cells_.cell_height() * 3),
      rgb_(static_cast<std::size_t>(band_bytes_)),
      line_(static_cast<std::size_t>(graphics::kTextColumns * cells_.cell_width())),
      deflater_(std::make_unique<Deflater>()) {}

KittyView::~KittyView() = default;

// Each band is compressed on its own and ends with a full flush: that aligns it to a byte and
// makes it depend on no other band, so the pieces join into one valid stream in any mix of old
// and new (the way parallel gzip joins its blocks).
void KittyView::compress_band(const graphics::PixelScreen& pixels, int band) {
  std::uint8_t* rgb = rgb_.data();
  for (int y = 0; y < cells_.cell_height(); ++y) {
    cells_.row(pixels, band, 0, graphics::kTextColumns - 1, y, line_.data());
    for (const std::uint8_t colour : line_) {
      const Rgb& c = kPcPalette[colour & 15];
      *rgb++ = c.r;
      *rgb++ = c.g;
      *rgb++ = c.b;
    }
  }
  Band& b = bands_[band];
  z_stream& z = deflater_->stream;
  deflateReset(&z);
  // Room for the band stored uncompressed, its block headers and the flush's empty block.
  scratch_.resize(deflateBound(&z, band_bytes_) + 64);
  z.next_in = rgb_.data();
  z.avail_in = band_bytes_;
  z.next_out = scratch_.data();
  z.avail_out = static_cast<uInt>(scratch_.size());
  if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0 || z.avail_out == 0)
    throw std::bad_alloc();
  b.deflated.assign(scratch_.data(), z.next_out);
  b.adler = static_cast<std::uint32_t>(adler32(1, rgb_.data(), band_bytes_));
  b.stale = false;
}

void KittyView::send_image(std::string& out) {
  std::vector<std::uint8_t> packed(kZlibHeader, kZlibHeader + sizeof kZlibHeader);
  uLong adler = 1;
  for (const Band& b : bands_) {
    packed.insert(packed.end(), b.deflated.begin(), b.deflated.end());
    adler = adler32_combine(adler, b.adler, band_bytes_);
  }
  packed.insert(packed.end(), kFinalBlock, kFinalBlock + sizeof kFinalBlock);
  for (int shift = 24; shift >= 0; shift -= 8)
    packed.push_back(static_cast<std::uint8_t>(adler >> shift));

  std::string encoded;
  encoded.reserve((packed.size() + 2) / 3 * 4);
  append_base64(encoded, packed.data(), packed.size());

  // Sending an image under an id that exists replaces it and its placement. The placement
  // covers 80 by 30 cells whatever their size, and leaves the cursor where it is (C=1).
  output::append_cursor_position(out, 1, 1);
  for (std::size_t at = 0; at < encoded.size(); at += kChunk) {
    const bool last = at + kChunk >= encoded.size();
    append_apc_start(out);
    if (at == 0) {
      out.append("a=T,f=24,o=z,s=");
      output::append_number(out, graphics::kTextColumns * cells_.cell_width());
      out.append(",v=");
      output::append_number(out, graphics::kCellRows * cells_.cell_height());
      out.append(",i=");
      output::append_number(out, kImageId);
      out.append(",p=1,c=");
      output::append_number(out, graphics::kTextColumns);
      out.append(",r=");
      output::append_number(out, graphics::kCellRows);
      out.append(",C=1,q=2,");
    }
    out.append(last ? "m=0;" : "m=1;");
    out.append(encoded, at, kChunk);
    output::append_string_terminator(out);
  }
  shown_ = true;
}

void KittyView::update(const graphics::PixelScreen& pixels,
                       const graphics::PixelScreen::Damage& damage, console::Cursor cursor,
                       std::string& out) {
  bool sent = false;
  if (!shown_ || damage.any) {
    for (int band = 0; band < graphics::kCellRows; ++band) {
      bool changed = bands_[band].stale;
      for (const bool cell : damage.cells[band]) changed = changed || cell;
      if (changed) compress_band(pixels, band);
    }
    if (!shown_) output::append_private_mode(out, 25, false);
    send_image(out);
    sent = true;
  }
  if (sent || !(cursor == placed_cursor_)) {
    output::append_cursor_position(out, cursor.row, cursor.column);
    placed_cursor_ = cursor;
  }
}

void KittyView::invalidate() {
  shown_ = false;
  placed_cursor_ = {0, 0};
  for (Band& b : bands_) b.stale = true;
}

void KittyView::leave(std::string& out) {
  append_apc_start(out);
  out.append("a=d,d=I,i=");
  output::append_number(out, kImageId);
  out.append(",q=2");
  output::append_string_terminator(out);
  output::append_csi(out);
  out.append("0m");
  output::append_cursor_position(out, 1, 1);
  output::append_csi(out);
  out.append("2J");
}

}  // namespace render
