// Files by name on the file system's primitives: reads, appends whole or absent, and rewrites
// that leave the old file or the new one after a kill or a power cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace files {

// The bytes of a kAppend or kReplace file are gathered and sent at close (a failure to write
// them is reported there), so an append is whole or absent after a kill.
//
// A kReplace file takes the old file's place at close, so the old file stays whole until then.
// Mostly it is written to a temporary beside the old file, synchronised to the disk and renamed
// over it. When the new bytes have the old file's length and differ from them only inside one
// 512-byte block (a tick of a timing run changes just the last time line), only those bytes are
// written over the old ones, in one write: a kill cannot split it, a disk writes a block whole,
// and it needs no new room on the disk. That write is left to the system to make durable (within
// its writeback interval, about 30 s on Linux): a power failure may cost the last seconds of a
// change of that kind, never the file's shape.
//
// A file of more than one link is written in place, so that its links stay one file; so is
// another user's file (a new file would not have its owner), and one whose directory would not
// let this user make the new file or rename it over the old one. In place, the bytes from the
// first that differs are written in one write and what is left of the old ones is cut off after
// it: a stop at any moment leaves the old bytes or the new ones whole, as far as one write is not
// split.
//
// The bytes of the file a kReplace file became are kept in memory: the next kReplace file of the
// same name is compared with them, not read back, and the bytes it is told are unchanged
// (write_unchanged) are neither copied nor compared. Its open is the one look at the file: it still
// leads to the same file, of the same length, and neither of its times is later than the end of
// the last change (a change by anyone else would give it a later time, so it is then opened and
// compared anew). The file is not kept open between changes: a file open for writing would keep
// its file system from being made read-only.
//
// A change of the length is never one write left to the writeback: a journalling file system
// may record a file's new length at its next commit, seconds before the block with the new bytes
// is written back, and a power cut between the two leaves zeros at the end (longer) or a last
// line without its end (shorter). So prepare readies a longer file in the wait before its tick:
// the new file is written and its write-back started then, waited for at the tick (the journal
// commits its blocks and length before the rename that follows), and the tick only renames it
// over the old one (the rename is left to the next commit, like a write over the old bytes: a
// power cut before it finds the old file, whole). A shorter file is written at its tick by one
// write of the old length whose last bytes are line feeds, which read as part of the last line
// end, and cut back only after they are written back, in the wait after it (the next prepare). A
// file that must be written in place is made longer in the wait before its tick with line feeds
// after its last line end, synchronised at once, so that its tick is one write of the same
// length. A tick that comes late, or a change that was not readied, takes the usual way:
// replaced, with its sync, at the tick.
//
// The class is defined by concern: opening, reading and handles here (file_store.cpp), gathering
// and writing over (store_writing.cpp), the kept file (kept_file.cpp), the readied change
// (prepared_change.cpp) and the replace (file_replacement.cpp).
class FileStore {
 public:
  enum class OpenMode : std::uint8_t {
    kRead,     // an existing file, from its start
    kAppend,   // created empty when missing; writes go to its end
    kReplace,  // new contents for the whole file, put in place when it is closed
  };
  struct Opened {
    int handle = -1;
    std::optional<platform::FileFailure> failure;
    std::uint64_t length = 0;  // of a kRead file, when it was opened
  };
  using Transfer = platform::FileSystem::Transfer;

  // The line end the kept bytes' lines end with: line feeds put after it read as part of it.
  static constexpr char kLineFeed = '\n';

  explicit FileStore(platform::FileSystem& file_system) noexcept : fs_(file_system) {}
  ~FileStore();  // drops any file still open, and finishes a cut that waits
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // `name` is relative to the current directory; the file system decides how letter case is
  // matched. Only regular files are opened.
  Opened open(std::string_view name, OpenMode mode);
  // Reads up to into.size() bytes; 0 bytes at the end of the file.
  Transfer read(int handle, std::span<char> into);
  // Takes the bytes; a failure to write them may be reported only at close.
  Transfer write(int handle, std::string_view bytes);
  // Takes bytes of a kReplace file that the caller knows to be the same as those at the same
  // place in the file the last kReplace file of this name became (it wrote them there itself,
  // and they are the start of both): while those bytes are kept and the file is unchanged
  // since, they are neither copied nor compared.
  Transfer write_unchanged(int handle, std::string_view bytes);
  // Closes the file. A kReplace file's contents reach the file here (see the class comment). On
  // a failure the old file stays as it was.
  std::optional<platform::FileFailure> close(int handle);
  // Closes a file without completing it: a kReplace file is dropped and the old file stays.
  void abandon(int handle) noexcept;

  // Readies the change that the next kReplace file of `name` is expected to make: `start` then
  // `rest` are its bytes (see the class comment). A kReplace file with other bytes drops what
  // was readied. Failures are not reported: the change then takes its usual way and reports
  // them there.
  void prepare(std::string_view name, std::string_view start, std::string_view rest);

  // Keeps the file `name` for this process until it ends (see FileSystem::lock).
  std::optional<platform::FileFailure> lock(std::string_view name);

  // Cuts the file `name` matches back to `length` bytes, or removes it when `length` is
  // nullopt; a missing file is left missing.
  std::optional<platform::FileFailure> cut_back(std::string_view name,
                                                std::optional<std::uint64_t> length);

  // What the last failure reported concerned.
  platform::FailureCause failure_cause() const { return cause_; }

  // A kReplace file is written in one go: until it takes the old file's place nobody sees it,
  // so its bytes are gathered here and sent in writes of at least this many (a tick's rewrite of
  // the largest log would otherwise cost tens of thousands of calls). A kAppend file gathers too.
  static constexpr std::size_t kGatherLimit = 256 * 1024;

 private:
  using FileTime = platform::FileSystem::FileTime;
  using Status = platform::FileSystem::Status;

  // Bytes of the new file and the old one may differ in one block for a write over the old ones.
  static constexpr std::size_t kBlock = 512;

  struct OpenFile {
    int handle = -1;
    bool appends = false;
    std::string temporary;  // set when the file is a temporary that replaces `target` at close
    std::string target;
    std::optional<platform::FileFailure> write_failure;
    bool gathers = false;  // kAppend and kReplace: bytes wait in `gathered` until flushed
    std::string gathered;
    // A kReplace file of an existing regular file whose way of taking its place is decided at
    // close (or when the gathered bytes grow too many): `handle` is the old file, open for
    // writing, and readable when `old_readable`. The old file's owner and permissions are kept
    // for the temporary.
    bool undecided = false;
    bool old_readable = false;
    Status old;
    bool creates = false;   // the file was missing: its temporary takes the name only if still free
    bool in_place = false;  // the old file is written over
    // A kReplace file: the name it was opened by and the path that name led to, for the file
    // kept after it; `kept` when it is the kept file, written by comparing with its bytes.
    std::string name;
    std::string path;
    bool kept = false;
    bool whole = true;  // `gathered` holds all of the file's bytes: none were sent before close
    // The kept file: its first `unchanged` bytes are the kept bytes' own (write_unchanged), and
    // `gathered` holds what follows them.
    std::size_t unchanged = 0;
    bool synced = false;  // the temporary is a prepared one: written and synchronised already
  };

  // The file the last kReplace file became: which file it is, when it was last changed at the
  // latest, and its bytes.
  struct Kept {
    std::string name;
    std::string path;
    std::string target;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    FileTime changed_by = 0;
    std::string bytes;
  };

  // Keeps the account of a failure about to be returned: the file system's own where it is of
  // this failure, about `path` (the file the caller knows) where one is given. Gives `failure`
  // back.
  platform::FileFailure note_failure(platform::FileFailure failure, const std::string& path = {});

  // Writes all of `bytes` at `offset` (put_at) or after the last write (put): fewer bytes taken
  // than given is a full disk, whether the system says so or not.
  std::optional<platform::FileFailure> put_at(int handle, std::uint64_t offset,
                                              std::string_view bytes);
  std::optional<platform::FileFailure> put(int handle, std::string_view bytes);

  OpenFile* find(int handle) noexcept;
  void forget(std::map<int, OpenFile>::iterator file);
  Opened remember(int handle, std::string temporary = {}, std::string target = {});
  // Completes a file taken out of the open files: sends its bytes and, for a kReplace file, puts
  // it in the old file's place.
  std::optional<platform::FileFailure> commit(OpenFile& file);
  // Makes `file` gather its bytes, in room for about `expected` of them.
  void start_gathering(OpenFile& file, std::size_t expected);
  // Sends the gathered bytes; the failure, if any, is kept in the file.
  std::optional<platform::FileFailure> flush(OpenFile& file);
  // Reads the old file's first `length` bytes (fewer where it is shorter) into old_bytes_; false
  // when the read fails.
  bool read_old(const OpenFile& file, std::size_t length);

  Opened open_replace(const platform::FileSystem::Located& located);
  // The kept file as a kReplace file of `name`, when the name still leads to it as it was left.
  std::optional<Opened> open_kept(std::string_view name);
  // Whether the status is of the kept file as it was left.
  bool is_kept_as_left(const Status& status) const noexcept;
  // The kept file: writes the changed bytes in one write (and cuts off what is left) where the
  // change allows that (see the class comment). False when it does not; else true, with the
  // failure, if any, in the file.
  bool update_kept(OpenFile& file);
  // The kept file written in place with a length change (see the class comment). False when the
  // change is made another way.
  bool change_length_in_place(OpenFile& file, std::size_t from, std::string_view changed,
                              std::size_t new_size);
  // Puts the kept bytes a kept file took as unchanged before its gathered ones, for a way of
  // writing it that needs all of them; kept_ must still be the kept file.
  void take_unchanged(OpenFile& file);
  // Keeps the bytes of the file just completed and closes it; the close's failure, if any.
  std::optional<platform::FileFailure> keep(OpenFile& file);
  // An undecided file: writes its changed bytes over the old ones when that is allowed (see the
  // class comment). False when it is not; else true, with the failure, if any, in the file.
  bool write_over_old(OpenFile& file);
  // An undecided file: makes the temporary that is to replace the old file the file written
  // (or marks the old file to be written in place). The failure, if any, is kept in the file.
  void begin_replacement(OpenFile& file);
  // A file written in place: the bytes from the first that differs, in one write, then the cut
  // of what is left. The failure, if any, is kept in the file.
  void write_in_place(OpenFile& file);
  // A replace whose rename the directory refused: the old file is written over with `bytes` in
  // place instead.
  std::optional<platform::FileFailure> rewrite_in_place(OpenFile& file, std::string bytes);
  // Whether a file of `links` links and `owner` in the directory of `target` is written in place
  // rather than replaced.
  bool written_in_place(std::uint64_t links, std::uint32_t owner, const std::string& target);

  // A change readied by prepare for the kept file: a new file, written and its write-back
  // started, that takes the kept file's place at the next rewrite whose bytes are these.
  struct Prepared {
    std::string temporary;
    std::string target;
    std::string bytes;
  };
  void drop_prepared() noexcept;
  // Cuts the kept file back to its pending length once its bytes are on the disk.
  void finish_cut();
  // Makes the prepared file, when it holds the bytes of `file`, the temporary that replaces the
  // old file. True when it does.
  bool take_prepared(OpenFile& file);
  // prepare for a longer kept file that is replaced: the new file written ahead. True when the
  // directory refused it, and the file is to be written in place.
  bool prepare_replacement(const Status& status, std::string_view start, std::string_view rest);
  // prepare for a longer kept file written in place: lengthened behind a mark to `new_bytes`'
  // length.
  void prepare_padding(std::string_view start, std::string_view rest);
  // Makes the file open at `handle`, whose bytes are `old_bytes` (ending in a line feed),
  // `new_size` bytes long so that no state a kill or a power cut can leave reads otherwise than
  // `old_bytes`: the last line feed becomes an end-of-data mark, synchronised, and line feeds
  // fill the new room behind it, where no reader looks, synchronised too (a new length that
  // reaches the disk before its bytes leaves zeros there, as harmless). One write of the same
  // length then completes the change (grow_in_place). A stop before that leaves a mark followed
  // by line feeds, which the next load drops. On a failure the file is put back as it was.
  std::optional<platform::FileFailure> extend_behind_mark(int handle, std::string_view old_bytes,
                                                          std::size_t new_size);
  // Changes the file open at `handle` from `old_bytes` to the longer `new_bytes`, which first
  // differ at `from`: extend_behind_mark, then one write from that byte (at the latest the mark)
  // to the end. On a failure the file is put back as it was.
  std::optional<platform::FileFailure> grow_in_place(int handle, std::string_view old_bytes,
                                                     std::string_view new_bytes, std::size_t from);
  // Undoes extend_behind_mark: the old length and the last line feed back.
  void put_back(int handle, std::string_view old_bytes);
  // Whether a change of a file written in place from `old_bytes` to the longer `new_bytes` can be
  // made behind a mark.
  static bool extends_behind_mark(std::string_view old_bytes, std::string_view new_bytes) noexcept {
    return !old_bytes.empty() && old_bytes.back() == kLineFeed &&
           new_bytes.size() > old_bytes.size();
  }

  platform::FileSystem& fs_;
  std::map<int, OpenFile> files_;
  std::optional<Kept> kept_;
  std::optional<Prepared> prepared_;
  // A shorter kept file written in place: its new bytes are followed by line feeds up to its old
  // length, to be cut off at the next prepare, once they are synchronised.
  std::optional<std::size_t> pending_cut_;
  bool directory_refused_ = false;  // a temporary beside the kept file was refused
  bool shorter_readied_ = false;    // prepare expects the next change to shorten the kept file
  int last_handle_ = -1;
  OpenFile* last_file_ = nullptr;
  std::string old_bytes_;         // the old file's bytes read to compare, kept for their room
  std::string spare_;             // the room of the last gathered bytes, for the next file
  platform::FailureCause cause_;  // of the last failure returned
};

}  // namespace files
