// Sequential text files by file number: append, input and output modes, items, fields, end of data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/site.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"

namespace files {

class Files {
 public:
  // String-space room an open file's bookkeeping holds while it is open.
  static constexpr std::size_t kInputCharge = 168;
  static constexpr std::size_t kOutputCharge = 41;
  // Input files are read through a buffer of this many bytes.
  static constexpr std::size_t kBlockSize = 128;
  // The longest field read_text_field returns in one read.
  static constexpr std::size_t kMaxFieldLength = 255;

  Files(platform::FileSystem& file_system, core::StringSpace& space) noexcept;
  ~Files();  // the same as close_all
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens `name` in the mode named by the first letter of `mode_text` (A, I or O, either case)
  // under `file_number`. The record length has no effect in these modes.
  void open_file(std::string_view mode_text, int file_number, std::string_view name,
                 int record_length, core::Site site = std::source_location::current());
  // Closes the file; a number that names no open file is left alone. An output file takes the
  // old file's place here.
  void close_file(int file_number, core::Site site = std::source_location::current());

  // Writes quote, the text's bytes unchanged, quote.
  void write_text_item(int file_number, std::string_view text,
                       core::Site site = std::source_location::current());
  // Writes the number's file form.
  void write_number_item(int file_number, double value,
                         core::Site site = std::source_location::current());
  // Writes CR LF.
  void end_written_line(int file_number, core::Site site = std::source_location::current());

  // Reads the next field of an input file (quoted or unquoted, at most 255 characters).
  core::Text read_text_field(int file_number, core::Site site = std::source_location::current());
  // True when no character of the data is left: the next byte is the end of the file or 1Ah.
  bool at_end_of_data(int file_number, core::Site site = std::source_location::current());

  // The end of the program: closes every open file and ignores failures. An output file still
  // open is dropped, so the file it was to replace stays as it was.
  void close_all() noexcept;

  // The length of the file `name` names (upper-cased like every name), nullopt when missing.
  std::optional<std::uint64_t> file_length(std::string_view name);
  // Puts a file back as it was before an append, whose length file_length gave: cut back, or
  // removed when it was missing; an end-of-file mark the append cut off is put back too.
  // Failures are ignored: this undoes a failed start, whose error is the one reported.
  void truncate_file(std::string_view name, std::optional<std::uint64_t> length) noexcept;

 private:
  enum class Mode : std::uint8_t { kAppend, kInput, kOutput };

  struct OpenFile {
    Mode mode = Mode::kInput;
    int handle = -1;
    std::size_t charge = 0;
    bool write_failed = false;  // an output file with a failed write is never committed
    std::string name;           // as handed to the file system
    bool append_ready = false;  // an append file: its data end has been found
    // Input files: the read buffer, the read position in it, and whether the file has ended.
    std::array<char, kBlockSize> block{};
    std::size_t block_length = 0;
    std::size_t position = 0;
    bool file_ended = false;
  };

  static constexpr int kEndOfData = -1;

  // What the first write of an append changed before it, so that truncate_file can undo it.
  struct AppendFix {
    std::string name;
    std::uint64_t data_end = 0;  // where the data ended: at the first 1Ah mark, or the end
    std::string tail;            // the mark and what followed it, cut off
  };

  OpenFile& writer(int file_number, core::Site site);
  void prepare_append(OpenFile& file, core::Site site);
  OpenFile& reader(int file_number, core::Site site);
  void write_bytes(OpenFile& file, std::string_view bytes, core::Site site);

  std::optional<platform::FileFailure> fill_block(OpenFile& file);
  // The next byte of the data (0..255), or kEndOfData.
  static int peek(const OpenFile& file) noexcept;
  void advance(OpenFile& file, core::Site site);
  void consume_delimiter(OpenFile& file, core::Site site);

  platform::FileSystem& file_system_;
  core::StringSpace& space_;
  std::map<int, OpenFile> open_files_;
  int last_writer_number_ = 0;
  OpenFile* last_writer_ = nullptr;  // the file writer() found last, while it is open
  std::optional<AppendFix> last_append_fix_;
};

}  // namespace files
