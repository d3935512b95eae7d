// Bytes of an output file gathered, then sent over the old ones where only a few changed.
#include <algorithm>
#include <string>
#include <utility>

#include "files/byte_difference.hpp"
#include "files/file_store.hpp"

namespace files {

using platform::FileFailure;

bool FileStore::read_old(const OpenFile& file, std::size_t length) {
  old_bytes_.resize(length);
  const Transfer got = fs_.read_at(file.handle, 0, old_bytes_);
  old_bytes_.resize(got.bytes);
  return !got.failure;
}

void FileStore::write_in_place(OpenFile& file) {
  const std::string_view new_bytes = file.gathered;
  // Where the new bytes first differ from the old ones; from the start when the old ones cannot
  // be read.
  std::size_t from = 0;
  std::size_t got = 0;
  if (file.old_readable) {
    (void)read_old(file, file.old.length);
    got = old_bytes_.size();
    const std::size_t common = std::min(got, new_bytes.size());
    from = first_difference(new_bytes.substr(0, common),
                            std::string_view(old_bytes_).substr(0, common));
  }
  // Longer: made its new length behind a mark first, then one write up to the old end.
  if (file.old_readable && got == file.old.length && extends_behind_mark(old_bytes_, new_bytes)) {
    file.write_failure = grow_in_place(file.handle, old_bytes_, new_bytes, from);
    return;
  }
  // Old bytes past the new end are first overwritten with line feeds, which read as part of the
  // last line end, and only then (after their sync) cut off: a stop between the two leaves the
  // new file whole.
  std::string changed(new_bytes.substr(from));
  if (file.old.length > new_bytes.size())
    changed.append(file.old.length - new_bytes.size(), kLineFeed);
  if (changed.empty()) return;
  file.write_failure = put_at(file.handle, from, changed);
  if (file.write_failure) {
    // A write cut short (a full disk) is undone, so that the earlier records stay whole.
    if (from < got) (void)put_at(file.handle, from, std::string_view(old_bytes_).substr(from));
    if (file.old_readable) (void)fs_.truncate(file.handle, got);
    return;
  }
  // A change of the length reaches the disk only after the bytes: a power cut must not find a
  // longer file without its new bytes (zeros), nor a shorter one without its line feeds.
  if (file.old.length != new_bytes.size()) {
    file.write_failure = fs_.sync(file.handle, platform::FileSystem::Sync::kData);
    if (file.write_failure) return;
  }
  if (file.old.length > new_bytes.size())
    file.write_failure = fs_.truncate(file.handle, new_bytes.size());
}

bool FileStore::write_over_old(OpenFile& file) {
  if (!file.old_readable) return false;
  // One byte more than the new bytes is asked for, to see whether the old file is longer.
  if (!read_old(file, file.gathered.size() + 1)) return false;  // replaced the usual way
  if (old_bytes_.size() != file.gathered.size()) return false;

  const std::string_view new_bytes = file.gathered;
  const std::size_t from = first_difference(new_bytes, old_bytes_);
  if (from == new_bytes.size()) return true;  // the same bytes: nothing to write
  const std::size_t to = end_of_difference(new_bytes, old_bytes_, from);
  if (from / kBlock != (to - 1) / kBlock) return false;

  file.write_failure = put_at(file.handle, from, new_bytes.substr(from, to - from));
  // A write cut short (a full disk) is undone: the old bytes are put back.
  if (file.write_failure)
    (void)put_at(file.handle, from, std::string_view(old_bytes_).substr(from, to - from));
  return true;
}

void FileStore::start_gathering(OpenFile& file, std::size_t expected) {
  file.gathers = true;
  file.gathered = std::move(spare_);
  file.gathered.clear();
  file.gathered.reserve(std::min(expected + kBlock, kGatherLimit));
}

FileStore::Transfer FileStore::write(int handle, std::string_view bytes) {
  // A rewrite of the log passes here four times a line: the file is found without a search.
  OpenFile* const found = find(handle);
  if (found == nullptr) return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  OpenFile& file = *found;
  if (file.write_failure) return {.bytes = 0, .failure = file.write_failure};
  file.gathered.append(bytes);
  if (file.gathered.size() >= kGatherLimit && !file.in_place) [[unlikely]] {
    take_unchanged(file);
    if (file.undecided) begin_replacement(file);
    // Bytes written in place wait for the end, which writes only what changed.
    if (!file.in_place) {
      file.whole = false;
      if (const auto failure = flush(file)) {
        return {.bytes = 0, .failure = note_failure(*failure, file.path)};
      }
    }
  }
  return {.bytes = bytes.size(), .failure = std::nullopt};
}

FileStore::Transfer FileStore::write_unchanged(int handle, std::string_view bytes) {
  OpenFile* const file = find(handle);
  // Only the start of a kept file, while its bytes are at hand: then nothing needs doing.
  if (file == nullptr || !file->kept || !file->whole || file->write_failure ||
      !file->gathered.empty() || file->unchanged != 0 || !kept_ ||
      bytes.size() > kept_->bytes.size())
    return write(handle, bytes);
  file->unchanged = bytes.size();
  return {.bytes = bytes.size(), .failure = std::nullopt};
}

void FileStore::take_unchanged(OpenFile& file) {
  if (file.unchanged == 0 || !kept_) return;
  file.gathered.insert(0, kept_->bytes, 0, file.unchanged);
  file.unchanged = 0;
}

std::optional<FileFailure> FileStore::flush(OpenFile& file) {
  if (!file.write_failure) file.write_failure = put(file.handle, file.gathered);
  file.gathered.clear();
  return file.write_failure;
}

}  // namespace files
