// The field reader of input files: the read buffer, the end of the data, quoted and unquoted
// fields and their delimiters.
#include <algorithm>
#include <span>
#include <string>

#include "core/cp866.hpp"
#include "core/run_time_error.hpp"
#include "files/failure_numbers.hpp"
#include "files/files.hpp"

namespace files {

namespace {

constexpr char kComma = ',';
constexpr char kBlank = ' ';

}  // namespace

std::optional<platform::FileFailure> Files::fill_block(OpenFile& file) {
  file.block_start += file.block_length;
  file.position = 0;
  std::size_t length = 0;
  const auto from_file =
      static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, file.file_left));
  if (from_file > 0) {
    const FileStore::Transfer got =
        store_.read(file.handle, std::span(file.block.get(), from_file));
    if (got.failure) {
      file.block_length = 0;
      return got.failure;
    }
    length = std::min(got.bytes, from_file);
    // A short read is the end of the file.
    file.file_left = length < from_file ? 0 : file.file_left - length;
  }
  if (file.reads_held && held_ && length < kBlockSize) {
    const std::string& held = held_->bytes;
    const std::size_t start = std::min(file.held_position, held.size());
    const std::size_t count = std::min(kBlockSize - length, held.size() - start);
    if (start == 0 && count > 0) file.held_from = file.block_start + length;
    std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(start), count,
                file.block.get() + length);
    file.held_position = start + count;
    length += count;
  }
  file.block_length = length;
  if (file.block_length == 0) file.file_ended = true;
  return std::nullopt;
}

int Files::peek(const OpenFile& file) noexcept {
  if (file.position >= file.block_length) return kEndOfData;
  const char c = file.block[file.position];
  if (c == core::kEofMark) return kEndOfData;  // nothing after the mark is ever read
  return static_cast<unsigned char>(c);
}

void Files::advance(OpenFile& file, core::Site site) {
  ++file.position;
  // The next block is read as soon as this one is used up, so the end of the data is always
  // known without reading.
  if (file.position >= file.block_length && !file.file_ended) {
    if (const auto failure = fill_block(file))
      raise_failure(*failure, platform::FailureCause::Access::kRead, site);
  }
}

void Files::consume_delimiter(OpenFile& file, core::Site site) {
  const int c = peek(file);
  if (c == kComma) {
    advance(file, site);
  } else if (c == core::kCr) {
    advance(file, site);
    while (peek(file) == core::kLf) advance(file, site);
  } else if (c == core::kLf) {
    advance(file, site);
    const int next = peek(file);
    if (next == core::kCr || next == core::kLf) {
      advance(file, site);
      while (peek(file) == core::kLf) advance(file, site);
    }
  }
}

core::Text Files::read_text_field(int file_number, core::Site site) {
  OpenFile& file = reader(file_number, site);
  while (peek(file) == kBlank) advance(file, site);
  if (peek(file) == kEndOfData) core::raise_error(core::error_number::kInputPastEnd, site);
  if (!file.reads_held) return read_field(file, site);
  // A field of the file's data ends with the data: only its line end may be the one added.
  const std::uint64_t start = file.block_start + file.position;
  core::Text field = read_field(file, site);
  if (start < file.held_from && file.field_end > file.held_from)
    core::raise_error(core::error_number::kInputPastEnd, site);
  return field;
}

core::Text Files::field_read(OpenFile& file, const std::string& field, core::Site site) {
  file.field_end = file.block_start + file.position;
  return core::Text(space_, field, site);
}

core::Text Files::read_field(OpenFile& file, core::Site site) {
  std::string field;
  if (peek(file) == core::kQuote) {
    advance(file, site);
    for (;;) {
      // The field's bytes that are in this block go at once, up to the closing quote, the end
      // mark or the length limit; the byte-by-byte steps below take what ends the run.
      const char* const from = file.block.get() + file.position;
      const std::size_t most =
          std::min(file.block_length - std::min(file.position, file.block_length),
                   kMaxFieldLength - field.size());
      std::size_t run = 0;
      while (run < most && from[run] != core::kQuote && from[run] != core::kEofMark) ++run;
      if (run > 0) {
        field.append(from, run);
        file.position += run - 1;
        advance(file, site);  // past the run's last byte, reading the next block at its end
        if (field.size() == kMaxFieldLength) return field_read(file, field, site);
        continue;
      }
      const int c = peek(file);
      if (c == kEndOfData) core::raise_error(core::error_number::kInputPastEnd, site);
      if (c == core::kQuote) break;
      field.push_back(static_cast<char>(c));
      advance(file, site);
      // At the limit the field ends at once: the closing quote stays for the next read.
      if (field.size() == kMaxFieldLength) return field_read(file, field, site);
    }
    advance(file, site);  // the closing quote
    file.field_end = file.block_start + file.position;
    while (peek(file) == kBlank || peek(file) == core::kTab) advance(file, site);
  } else {
    for (;;) {
      const int c = peek(file);
      if (c == kEndOfData) core::raise_error(core::error_number::kInputPastEnd, site);
      if (c == kComma || c == core::kCr || c == core::kLf) break;
      field.push_back(static_cast<char>(c));
      advance(file, site);
      if (field.size() == kMaxFieldLength) return field_read(file, field, site);
    }
    file.field_end = file.block_start + file.position;
  }
  // Any other character after a quoted field is left for the next read.
  consume_delimiter(file, site);
  return core::Text(space_, field, site);
}

bool Files::at_end_of_data(int file_number, core::Site site) {
  return peek(reader(file_number, site)) == kEndOfData;
}

}  // namespace files
