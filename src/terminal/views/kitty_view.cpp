// The kitty graphics view: a PNG of 4-bit palette indexes, base64 in chunks, placed at the top
// left; changed cells as small images over it.
#include "terminal/views/kitty_view.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "terminal/escapes.hpp"
#include "terminal/views/palette.hpp"

namespace terminal {

namespace {

constexpr std::size_t kChunk = 4096;  // base64 bytes per escape sequence, the protocol's limit
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The zlib header of the fastest level, and an empty final block to close the deflate stream.
constexpr std::uint8_t kZlibHeader[] = {0x78, 0x01};
constexpr std::uint8_t kFinalBlock[] = {0x03, 0x00};
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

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
  escapes::append_apc(out);
  out.push_back('G');
}

void append_delete(std::string& out, std::uint32_t id) {
  append_apc_start(out);
  out.append("a=d,d=I,i=");
  escapes::append_number(out, id);
  out.append(",q=2");
  escapes::append_string_terminator(out);
}

void append_be32(std::vector<std::uint8_t>& out, uLong value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG chunk: its length and type here, its data appended after, then end_chunk with the
// offset this returns fills in the length and appends the CRC of the type and data.
std::size_t begin_chunk(std::vector<std::uint8_t>& png, const char (&type)[5]) {
  const std::size_t at = png.size();
  append_be32(png, 0);
  png.insert(png.end(), type, type + 4);
  return at;
}

void end_chunk(std::vector<std::uint8_t>& png, std::size_t at) {
  const std::size_t length = png.size() - at - 8;
  for (int k = 0; k < 4; ++k) png[at + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
  append_be32(png, crc32(crc32(0, nullptr, 0), png.data() + at + 4, static_cast<uInt>(length + 4)));
}

// The signature, the header of a `width` by `height` image of 4-bit indexes into the 16
// colours, the palette, and the image data's chunk begun with the zlib header. Returns that
// chunk's offset, for end_png.
std::size_t begin_png(std::vector<std::uint8_t>& png, int width, int height) {
  png.assign(kPngSignature, kPngSignature + sizeof kPngSignature);
  std::size_t at = begin_chunk(png, "IHDR");
  append_be32(png, static_cast<uLong>(width));
  append_be32(png, static_cast<uLong>(height));
  // Bit depth 4, colour type 3 (palette), deflate, filter method 0, not interlaced.
  png.insert(png.end(), {4, 3, 0, 0, 0});
  end_chunk(png, at);
  at = begin_chunk(png, "PLTE");
  for (const Rgb& c : kPcPalette) png.insert(png.end(), {c.r, c.g, c.b});
  end_chunk(png, at);
  at = begin_chunk(png, "IDAT");
  png.insert(png.end(), kZlibHeader, kZlibHeader + sizeof kZlibHeader);
  return at;
}

// Closes the zlib stream with its checksum, the image data's chunk, and the image.
void end_png(std::vector<std::uint8_t>& png, std::size_t idat, uLong adler) {
  append_be32(png, adler);
  end_chunk(png, idat);
  end_chunk(png, begin_chunk(png, "IEND"));
}

// Beyond this many cells a change is sent as the whole image: about as cheap, and it clears the
// patches away.
constexpr int kPatchCellLimit = graphics::kTextColumns * graphics::kCellRows / 2;

}  // namespace

// A raw deflate stream, reset for every band.
struct KittyView::Deflater {
  z_stream stream{};
  Deflater() {
    // The fastest level: the screen is long runs of few colours, which it packs well anyway. A
    // band is about 5 KB, so a 4 KiB window and a small hash (about 32 KiB of state in all, not
    // 256) lose nothing.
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

// The bytes of a PNG scanline `width` pixels wide: its filter byte, then two pixels a byte.
int scanline_bytes(int width) {
  return 1 + (width + 1) / 2;
}
}  // namespace

KittyView::KittyView(int cell_width_px, int cell_height_px)
    : cells_(image_cells(cell_width_px, cell_height_px)),
      band_bytes_(scanline_bytes(graphics::kTextColumns * cells_.cell_width()) *
                  cells_.cell_height()),
      band_(static_cast<std::size_t>(band_bytes_)),
      line_(static_cast<std::size_t>(graphics::kTextColumns * cells_.cell_width())),
      deflater_(std::make_unique<Deflater>()) {}

KittyView::~KittyView() = default;

std::uint8_t* KittyView::pack_scanline(const graphics::PixelScreen& pixels, int cell_row, int left,
                                       int right, int y, std::uint8_t* out) {
  cells_.row(pixels, cell_row, left, right, y, line_.data());
  const int width = (right - left + 1) * cells_.cell_width();
  const std::uint8_t* colour = line_.data();
  *out++ = 0;  // filter type 0: the bytes as they are, which flat colours need no better
  for (int x = 1; x < width; x += 2, colour += 2)
    *out++ = static_cast<std::uint8_t>((colour[0] & 15) << 4 | (colour[1] & 15));
  if (width % 2 != 0) *out++ = static_cast<std::uint8_t>((colour[0] & 15) << 4);
  return out;
}

// Each band is compressed on its own and ends with a full flush: that aligns it to a byte and
// makes it depend on no other band, so the pieces join into one valid stream in any mix of old
// and new (the way parallel gzip joins its blocks).
void KittyView::compress_band(const graphics::PixelScreen& pixels, int band) {
  std::uint8_t* at = band_.data();
  for (int y = 0; y < cells_.cell_height(); ++y)
    at = pack_scanline(pixels, band, 0, graphics::kTextColumns - 1, y, at);
  Band& b = bands_[band];
  // Each band starts a stream of its own, so the same pixels give the same bytes: a band like
  // the one compressed last (the empty rows of a page) takes its bytes without deflating.
  if (last_compressed_ >= 0 && last_input_ == band_) {
    const Band& same = bands_[last_compressed_];
    b.deflated = same.deflated;
    b.adler = same.adler;
    b.stale = false;
    return;
  }
  z_stream& z = deflater_->stream;
  deflateReset(&z);
  // Room for the band stored uncompressed, its block headers and the flush's empty block.
  scratch_.resize(deflateBound(&z, band_bytes_) + 64);
  z.next_in = band_.data();
  z.avail_in = band_bytes_;
  z.next_out = scratch_.data();
  z.avail_out = static_cast<uInt>(scratch_.size());
  if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0 || z.avail_out == 0)
    throw std::bad_alloc();
  b.deflated.assign(scratch_.data(), z.next_out);
  b.adler = static_cast<std::uint32_t>(adler32(1, band_.data(), band_bytes_));
  b.stale = false;
  last_input_ = band_;
  last_compressed_ = band;
}

void KittyView::send_image(std::string& out) {
  std::vector<std::uint8_t> png;
  const std::size_t idat = begin_png(png, graphics::kTextColumns * cells_.cell_width(),
                                     graphics::kCellRows * cells_.cell_height());
  uLong adler = 1;
  for (const Band& b : bands_) {
    png.insert(png.end(), b.deflated.begin(), b.deflated.end());
    adler = adler32_combine(adler, b.adler, band_bytes_);
  }
  png.insert(png.end(), kFinalBlock, kFinalBlock + sizeof kFinalBlock);
  end_png(png, idat, adler);

  // Sending an image under an id that exists replaces it and its placement. The placement
  // covers 80 by 30 cells whatever their size, and leaves the cursor where it is (C=1). The
  // PNG gives the image's size.
  escapes::append_cursor_position(out, 1, 1);
  std::string keys = "a=T,f=100,i=";
  escapes::append_number(keys, kImageId);
  keys.append(",p=1,c=");
  escapes::append_number(keys, graphics::kTextColumns);
  keys.append(",r=");
  escapes::append_number(keys, graphics::kCellRows);
  keys.append(",C=1,q=2,");
  append_transmission(out, png, keys);
  delete_patches(out);  // now under the new whole image
  patches_ = 0;
  shown_ = true;
}

// The changed cells as an image of their own, drawn at the whole image's cell size, placed over
// the same cells of it and scaled as it is (one cell of the image to one cell of the terminal),
// above the patches before it. False when it cannot be placed: its top row is below the rows every
// terminal has.
bool KittyView::send_patch(const graphics::PixelScreen& pixels, const Rectangle& area,
                           std::string& out) {
  if (area.top >= console::kRows) return false;
  const int cell_width = cells_.cell_width();
  const int cell_height = cells_.cell_height();
  const int width = area.columns * cell_width;
  const int height = area.rows * cell_height;
  z_stream& z = deflater_->stream;
  // The bands' fastest level: an added record's patch of 4-bit pixels takes a third of the time
  // the default level does, for about a fifth more bytes (under 1 KB either way).
  deflateReset(&z);
  std::vector<std::uint8_t> png;
  const std::size_t idat = begin_png(png, width, height);
  uLong adler = adler32(0, nullptr, 0);
  // Scanline by scanline through the band's buffer: the patch is never held uncompressed.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* const end =
        pack_scanline(pixels, area.top + y / cell_height, area.left, area.left + area.columns - 1,
                      y % cell_height, band_.data());
    const auto row_bytes = static_cast<uInt>(end - band_.data());
    adler = adler32(adler, band_.data(), row_bytes);
    z.next_in = band_.data();
    z.avail_in = row_bytes;
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      scratch_.resize(4096);
      z.next_out = scratch_.data();
      z.avail_out = static_cast<uInt>(scratch_.size());
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) throw std::bad_alloc();
      png.insert(png.end(), scratch_.data(), z.next_out);
    } while (z.avail_in != 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  end_png(png, idat, adler);

  const std::uint32_t id = kImageId + 1 + static_cast<std::uint32_t>(patches_);
  escapes::append_cursor_position(out, area.top + 1, area.left + 1);
  std::string keys = "a=T,f=100,i=";
  escapes::append_number(keys, id);
  keys.append(",p=1,c=");
  escapes::append_number(keys, area.columns);
  keys.append(",r=");
  escapes::append_number(keys, area.rows);
  keys.append(",z=");
  escapes::append_number(keys, patches_ + 1);
  keys.append(",C=1,q=2,");
  append_transmission(out, png, keys);
  ++patches_;
  return true;
}

void KittyView::append_transmission(std::string& out, const std::vector<std::uint8_t>& packed,
                                    std::string_view keys) {
  std::string encoded;
  encoded.reserve((packed.size() + 2) / 3 * 4);
  append_base64(encoded, packed.data(), packed.size());
  for (std::size_t at = 0; at < encoded.size(); at += kChunk) {
    const bool last = at + kChunk >= encoded.size();
    append_apc_start(out);
    if (at == 0) out.append(keys);
    out.append(last ? "m=0;" : "m=1;");
    out.append(encoded, at, kChunk);
    escapes::append_string_terminator(out);
  }
}

void KittyView::delete_patches(std::string& out) const {
  for (int k = 0; k < patches_; ++k)
    append_delete(out, kImageId + 1 + static_cast<std::uint32_t>(k));
}

void KittyView::update(const graphics::PixelScreen& pixels,
                       const graphics::PixelScreen::Damage& damage, console::Cursor cursor,
                       std::string& out) {
  bool sent = false;
  if (!shown_ || damage.any) {
    Rectangle area{graphics::kCellRows, graphics::kTextColumns, 0, 0};
    int bottom = -1;
    int right = -1;
    for (int band = 0; band < graphics::kCellRows; ++band) {
      for (int column = 0; column < graphics::kTextColumns; ++column) {
        if (!damage.cells[band][column]) continue;
        bands_[band].stale = true;  // compressed again when the whole image is next sent
        area.top = std::min(area.top, band);
        area.left = std::min(area.left, column);
        bottom = std::max(bottom, band);
        right = std::max(right, column);
      }
    }
    area.rows = bottom - area.top + 1;
    area.columns = right - area.left + 1;
    if (!shown_) out += escapes::kHideCursor;
    const bool patch = shown_ && bottom >= 0 && patches_ < kMaxPatches &&
                       area.rows * area.columns <= kPatchCellLimit;
    if (!patch || !send_patch(pixels, area, out)) {
      for (int band = 0; band < graphics::kCellRows; ++band)
        if (bands_[band].stale) compress_band(pixels, band);
      send_image(out);
    }
    sent = true;
  }
  if (sent || !(cursor == placed_cursor_)) {
    escapes::append_cursor_position(out, cursor.row, cursor.column);
    placed_cursor_ = cursor;
  }
}

void KittyView::invalidate() {
  shown_ = false;
  placed_cursor_ = {0, 0};
  for (Band& b : bands_) b.stale = true;
}

void KittyView::leave(std::string& out) {
  append_delete(out, kImageId);
  delete_patches(out);
  out += escapes::kResetColours;
  escapes::append_cursor_position(out, 1, 1);
  out += escapes::kClearScreen;
}

}  // namespace terminal
