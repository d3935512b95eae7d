// The states a stop can leave, found by replaying the recorded calls.
#include "fakes/crash_states.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace fakes {

namespace {

using Sync = platform::FileSystem::Sync;
using Directory = std::map<std::string, std::uint64_t>;

// The unit in which a write is torn: a sector holds either all its new bytes or all its old ones.
// Sectors are counted from the start of the file, not of the write.
constexpr std::uint64_t kSector = 512;
// A write of at most this many sectors is torn every way; a longer one only at one place.
constexpr std::size_t kEveryChoiceUpTo = 8;
// Files whose data is not sure are combined every way while there are at most this many of
// them in one directory state; beyond that, one at a time.
constexpr std::size_t kEveryCombinationUpTo = 5;

constexpr char kNul = '\0';

// Quotes the first 24 bytes for a description, with "..." after the closing quote when there are
// more. Bytes outside printable ASCII become two hex digits, so 0xD0 reads \xd0.
std::string shown(std::string_view bytes) {
  constexpr std::size_t kShown = 24;
  std::string text = "\"";
  for (const char c : bytes.substr(0, kShown)) {
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c >= ' ' && c <= '~') {
      text += c;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      // Where char is signed, a byte from 0x80 up is negative and its shift would give a negative
      // index into kHex.
      const auto byte = static_cast<unsigned char>(c);
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  text += '"';
  if (bytes.size() > kShown) text += "...";
  return text;
}

const char* sync_name(Sync how) {
  switch (how) {
    case Sync::kAll:
      return "kAll";
    case Sync::kData:
      return "kData";
    case Sync::kStartWriteBack:
      return "kStartWriteBack";
    case Sync::kWriteBack:
      return "kWriteBack";
  }
  return "?";
}

// A write not yet followed by a sync of its file.
struct PendingWrite {
  std::size_t call = 0;  // its number among the calls, from 1
  std::uint64_t offset = 0;
  std::string before;  // what its bytes' places held before it (NULs past the end then)
};

// While unsure is false, current equals sure and writes is empty. At all times sure is no longer
// than current, because writes only lengthen current and a truncate cuts both.
struct FileModel {
  std::string current;  // as a kill leaves it
  std::string sure;     // as a power cut leaves it at the least
  bool unsure = false;  // changed since it was last made sure
  std::vector<PendingWrite> writes;
};

// Makes the directory change `call` (a create, rename or remove) in `directory`.
void change(Directory& directory, const Call& call) {
  if (call.kind == Call::Kind::kCreate) {
    directory[call.path] = call.inode;
  } else if (call.kind == Call::Kind::kRemove) {
    directory.erase(call.path);
  } else {
    const auto from = directory.find(call.path);
    // The inode is read before the erase, which invalidates the iterator. Erasing before assigning
    // also keeps a name that is renamed to itself.
    const std::uint64_t moved = from != directory.end() ? from->second : call.inode;
    if (from != directory.end()) directory.erase(from);
    directory[call.to] = moved;
  }
}

// Only narrows the search for an equal state. Replay::add compares the files themselves, so a
// collision costs time but loses no state.
std::size_t hash_of(const Files& files) {
  std::size_t hash = files.size();
  for (const auto& [name, bytes] : files) {
    for (const std::string* part : {&name, &bytes}) {
      hash = hash * 1'000'003U ^ std::hash<std::string>{}(*part);
    }
  }
  return hash;
}

// How a power cut leaves a file whose data is not sure.
enum class Left : std::uint8_t { kWrittenBack, kLengthOnly, kNeither };

// Models the disk and the running system side by side. Applying changes_ in order to
// sure_directory_ gives now_, and each prefix of changes_ is a directory that a power cut may
// leave. File data is tracked by inode, apart from names, because a sync of a file does not make
// its name sure.
class Replay {
 public:
  // The starting snapshot counts as wholly on the disk, so before the first call there is just one
  // state.
  explicit Replay(const Snapshot& start) : sure_directory_(start.directory), now_(start.directory) {
    for (const auto& [inode, bytes] : start.inodes) {
      files_[inode] = FileModel{.current = bytes, .sure = bytes, .unsure = false, .writes = {}};
    }
  }

  void apply(const Call& call, std::size_t number);
  // Adds the states possible after `done` calls, the last of them `last`.
  void add_states(std::size_t done, const Call* last);
  // Moves the states out, which leaves by_hash_ with indices into nothing; call it last.
  std::vector<CrashState> take() { return std::move(states_); }

 private:
  // The states with the directory as `directory`.
  void add_states_of(const Directory& directory, std::size_t done, const std::string& context);
  std::string contents(std::uint64_t inode, Left left) const;
  std::string torn(const FileModel& file, const PendingWrite& write,
                   const std::vector<bool>& fresh) const;
  void add_torn(const Directory& directory, std::size_t done, const std::string& context);
  template <typename How>
  void add(Files files, std::size_t done, How how);

  Directory sure_directory_;
  Directory now_;
  // Points into the caller's calls, which must stay in place while the replay runs.
  std::vector<const Call*> changes_;  // directory changes since sure_directory_
  // Removing a name leaves its entry here, since a directory from before the removal may still
  // need the contents.
  std::map<std::uint64_t, FileModel> files_;
  std::vector<CrashState> states_;
  // Indices stay valid when states_ grows and moves its elements; pointers would not.
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash_;  // indices into states_
};

// Updates the model for one call and adds no states. Calls must come in the order they were made,
// with numbers rising from 1, as add() relies on that order.
void Replay::apply(const Call& call, std::size_t number) {
  switch (call.kind) {
    case Call::Kind::kCreate:
      files_[call.inode] = FileModel{};
      change(now_, call);
      changes_.push_back(&call);
      break;
    case Call::Kind::kWrite: {
      FileModel& file = files_[call.inode];
      const auto offset = static_cast<std::size_t>(call.offset);
      PendingWrite write{.call = number, .offset = call.offset, .before = {}};
      // The old bytes must be saved before current changes. With "abc" in the file, a write of 4
      // bytes at offset 2 saves "c" and three NULs. The test keeps substr from throwing when the
      // write starts past the end.
      if (offset < file.current.size())
        write.before = file.current.substr(offset, call.bytes.size());
      write.before.resize(call.bytes.size(), kNul);
      // Growing first fills any gap before offset with NULs and keeps replace from throwing on an
      // offset past the end.
      if (file.current.size() < offset + call.bytes.size()) {
        file.current.resize(offset + call.bytes.size(), kNul);
      }
      file.current.replace(offset, call.bytes.size(), call.bytes);
      file.unsure = true;
      file.writes.push_back(std::move(write));
      break;
    }
    case Call::Kind::kTruncate: {
      FileModel& file = files_[call.inode];
      const auto length = static_cast<std::size_t>(call.length);
      // Pending writes are kept here, though they may now reach past the end; torn() stops at the
      // new length. Lengthening leaves sure as it was, so a cut to 40 bytes is sure but a growth
      // from 100 to 200 is not.
      file.current.resize(length, kNul);
      if (file.sure.size() > length) file.sure.resize(length);  // a cut is sure at once
      file.unsure = true;
      break;
    }
    case Call::Kind::kSync:
      // Starting write-back promises nothing about what has reached the disk, so it leaves the
      // model alone. The other kinds make both bytes and length sure, and earlier writes can no
      // longer be torn.
      if (call.sync != Sync::kStartWriteBack) {
        FileModel& file = files_[call.inode];
        file.sure = file.current;
        file.unsure = false;
        file.writes.clear();
      }
      break;
    // States hold only names and bytes, so ownership changes nothing; the call still gets its
    // number in the states' after lists.
    case Call::Kind::kSetOwner:
      break;
    case Call::Kind::kRename:
    case Call::Kind::kRemove:
      change(now_, call);
      changes_.push_back(&call);
      break;
    case Call::Kind::kSyncDirectory:
      // Until this call, even a file whose data is synced can be missing after a power cut,
      // because its create or rename may not be on the disk.
      sure_directory_ = now_;
      changes_.clear();
      break;
  }
}

// With sure "ab" and current "abcd", the three ways give "abcd", "ab" followed by two NULs, and
// "ab". An inode with no model reads as empty.
std::string Replay::contents(std::uint64_t inode, Left left) const {
  const auto found = files_.find(inode);
  if (found == files_.end()) return {};
  const FileModel& file = found->second;
  switch (left) {
    case Left::kWrittenBack:
      return file.current;
    case Left::kLengthOnly: {
      std::string bytes = file.sure;
      // This can only lengthen, as sure is never longer than current.
      bytes.resize(file.current.size(), kNul);
      return bytes;
    }
    case Left::kNeither:
      return file.sure;
  }
  return file.current;
}

// Starts from current and puts the old bytes back in the sectors not marked fresh, so the length
// stays that of current. A write of 600 bytes at offset 500 covers bytes 500..511, 512..1023 and
// 1024..1099; with only fresh[1] set, the first 12 and the last 76 bytes are old.
std::string Replay::torn(const FileModel& file, const PendingWrite& write,
                         const std::vector<bool>& fresh) const {
  std::string bytes = file.current;
  const std::uint64_t first_sector = write.offset / kSector;
  for (std::size_t i = 0; i < write.before.size(); ++i) {
    const std::uint64_t at = write.offset + i;
    // A later truncate may have cut the file inside this write.
    if (at >= bytes.size()) break;
    if (!fresh[static_cast<std::size_t>(at / kSector - first_sector)]) {
      bytes[static_cast<std::size_t>(at)] = write.before[i];
    }
  }
  return bytes;
}

// Keeps one entry for equal files, however many ways lead to them. The first description stands,
// and how is called only for a new state, so repeats cost no text.
template <typename How>
void Replay::add(Files files, std::size_t done, How how) {
  std::vector<std::size_t>& same_hash = by_hash_[hash_of(files)];
  for (const std::size_t index : same_hash) {
    CrashState& state = states_[index];
    if (state.files != files) continue;
    // Call counts arrive in rising order, so comparing with the last one is enough to keep after
    // free of duplicates.
    if (state.after.back() != done) state.after.push_back(done);
    return;
  }
  // The size before the push is the index the new state will have.
  same_hash.push_back(states_.size());
  states_.push_back(CrashState{.files = std::move(files), .after = {done}, .how = how()});
}

// An inode can stand under several names; they are joined with '/'.
std::string names_of(const Directory& directory, std::uint64_t inode) {
  std::string names;
  for (const auto& [name, named] : directory) {
    if (named != inode) continue;
    if (!names.empty()) names += '/';
    names += name;
  }
  return names;
}

// Ways to tear a write, as one flag per sector, true where the new bytes arrived. Three sectors
// give 7 choices and eight give 255. Nine give 17: the first k or the last k sectors are new, for
// k from 0 to 8, with k = 0 taken once because both are then the same.
std::vector<std::vector<bool>> sector_choices(std::size_t sectors) {
  std::vector<std::vector<bool>> choices;
  if (sectors <= kEveryChoiceUpTo) {
    // Every subset but the one of all sectors, which is the write done.
    for (std::size_t mask = 0; mask + 1 < (std::size_t{1} << sectors); ++mask) {
      std::vector<bool> fresh(sectors);
      // Bit s of the mask stands for sector s, so mask 5 of three sectors makes 0 and 2 new.
      for (std::size_t s = 0; s < sectors; ++s) fresh[s] = ((mask >> s) & 1U) != 0;
      choices.push_back(std::move(fresh));
    }
    return choices;
  }
  for (std::size_t k = 0; k < sectors; ++k) {
    std::vector<bool> first(sectors, false);
    std::vector<bool> last(sectors, false);
    std::fill_n(first.begin(), k, true);
    std::fill_n(last.rbegin(), k, true);
    choices.push_back(std::move(first));
    if (k > 0) choices.push_back(std::move(last));
  }
  return choices;
}

// Sectors are numbered from the first one the write touches, as in "new sectors {0,2} of 3".
std::string fresh_text(const std::vector<bool>& fresh) {
  std::string text = "new sectors {";
  bool any = false;
  for (std::size_t s = 0; s < fresh.size(); ++s) {
    if (!fresh[s]) continue;
    if (any) text += ',';
    text += std::to_string(s);
    any = true;
  }
  return text + "} of " + std::to_string(fresh.size());
}

// Tears one pending write at a time, with all other data written back. Combinations of several
// torn writes are not tried.
void Replay::add_torn(const Directory& directory, std::size_t done, const std::string& context) {
  Files written_back;
  for (const auto& [name, inode] : directory)
    written_back[name] = contents(inode, Left::kWrittenBack);
  // A set, so that an inode with two names is torn once.
  std::set<std::uint64_t> inodes;
  for (const auto& [name, inode] : directory) inodes.insert(inode);
  for (const std::uint64_t inode : inodes) {
    const auto found = files_.find(inode);
    if (found == files_.end()) continue;
    const FileModel& file = found->second;
    for (const PendingWrite& write : file.writes) {
      // With no bytes there is no last sector: the subtraction below would wrap around at offset
      // 0.
      if (write.before.empty()) continue;
      const std::uint64_t first = write.offset / kSector;
      const std::uint64_t last = (write.offset + write.before.size() - 1) / kSector;
      for (const std::vector<bool>& fresh :
           sector_choices(static_cast<std::size_t>(last - first + 1))) {
        Files files = written_back;
        const std::string bytes = torn(file, write, fresh);
        // Each name of the inode must show the same torn bytes.
        for (const auto& [name, named] : directory) {
          if (named == inode) files[name] = bytes;
        }
        add(std::move(files), done, [&] {
          return context + "; " + names_of(directory, inode) + ": the write of call " +
                 std::to_string(write.call) + " torn, " + fresh_text(fresh);
        });
      }
    }
  }
}

// Directory changes reach the disk in order, so n unsynced changes give n + 1 directories. After a
// create of a and its rename to b, they hold neither name, then a, then b.
void Replay::add_states(std::size_t done, const Call* last) {
  std::string after = "after " + std::to_string(done) + " calls";
  if (last != nullptr) after += " (the last: " + last->describe() + ")";
  Directory directory = sure_directory_;
  for (std::size_t changes = 0;; ++changes) {
    add_states_of(directory, done,
                  after + "; " + std::to_string(changes) + " of " +
                      std::to_string(changes_.size()) + " directory changes on the disk");
    // Leaves only after the directory with all changes has been used; that one equals now_ and
    // includes what a kill leaves.
    if (changes == changes_.size()) break;
    change(directory, *changes_[changes]);
  }
}

void Replay::add_states_of(const Directory& directory, std::size_t done,
                           const std::string& context) {
  // Only files named in this directory matter. Each inode is taken once, so its names cannot end
  // up with different contents.
  std::vector<std::uint64_t> unsure;
  for (const auto& [name, inode] : directory) {
    const auto found = files_.find(inode);
    if (found != files_.end() && found->second.unsure &&
        std::find(unsure.begin(), unsure.end(), inode) == unsure.end()) {
      unsure.push_back(inode);
    }
  }
  // Each combination of ways the unsure files are left, as digits of base 3.
  std::vector<std::vector<Left>> ways;
  if (unsure.size() <= kEveryCombinationUpTo) {
    std::size_t count = 1;
    // Three ways for each file: at most 3^5 = 243 combinations, and a single empty one when no
    // file is unsure.
    for (std::size_t i = 0; i < unsure.size(); ++i) count *= 3;
    for (std::size_t n = 0; n < count; ++n) {
      std::vector<Left> way;
      for (std::size_t i = 0, rest = n; i < unsure.size(); ++i, rest /= 3) {
        // Relies on the enumerators of Left being 0, 1 and 2. With two files, n = 5 gives digits 2
        // and 1: kNeither for the first and kLengthOnly for the second. n = 0 is everything
        // written back.
        way.push_back(static_cast<Left>(rest % 3));
      }
      ways.push_back(std::move(way));
    }
  } else {
    // One way with everything written back, then two for each file with the others written back:
    // 13 ways for six files instead of 729.
    ways.emplace_back(unsure.size(), Left::kWrittenBack);
    for (std::size_t i = 0; i < unsure.size(); ++i) {
      for (const Left left : {Left::kLengthOnly, Left::kNeither}) {
        ways.emplace_back(unsure.size(), Left::kWrittenBack);
        ways.back()[i] = left;
      }
    }
  }
  for (const std::vector<Left>& way : ways) {
    Files files;
    for (const auto& [name, inode] : directory) {
      const auto at = std::find(unsure.begin(), unsure.end(), inode);
      const Left left = at == unsure.end() ? Left::kWrittenBack : way[at - unsure.begin()];
      files[name] = contents(inode, left);
    }
    add(std::move(files), done, [&] {
      std::string how = context;
      for (std::size_t i = 0; i < unsure.size(); ++i) {
        if (way[i] == Left::kWrittenBack) continue;
        // Only files that lost something are named; a description without such a part means all
        // data was written back.
        how += "; " + names_of(directory, unsure[i]) +
               (way[i] == Left::kLengthOnly ? ": its length, not its bytes"
                                            : ": neither its length nor its bytes");
      }
      return how;
    });
  }
  // Torn states come last, so a state that can also arise without tearing keeps the simpler
  // description.
  add_torn(directory, done, context);
}

}  // namespace

// Gives one line for a call, such as: write a.txt (inode 7) at 0: 3 bytes "1\r\n". The octal flags
// set for the mode end with the local stream.
std::string Call::describe() const {
  std::ostringstream text;
  const std::string file = path + " (inode " + std::to_string(inode) + ")";
  switch (kind) {
    case Kind::kCreate:
      text << (temporary ? "create_temporary " : "create ") << file;
      break;
    case Kind::kWrite:
      text << (positional ? "write_at " : "write ") << file << " at " << offset << ": "
           << bytes.size() << " bytes " << shown(bytes);
      break;
    case Kind::kTruncate:
      text << "truncate " << file << " to " << length;
      break;
    case Kind::kSync:
      text << "sync " << sync_name(sync) << ' ' << file;
      break;
    case Kind::kSetOwner:
      text << "set_owner " << file << ' ' << owner << ':' << group << " mode " << std::showbase
           << std::oct << mode;
      break;
    case Kind::kRename:
      text << "rename " << path << " -> " << to << " (inode " << inode << ")";
      break;
    case Kind::kRemove:
      text << "remove " << file;
      break;
    case Kind::kSyncDirectory:
      text << "sync_directory " << path;
      break;
  }
  return text.str();
}

// States are taken before the first call and after each one, since a stop can fall between any
// two. Each call must be applied before its states are added. A state reached after several calls
// appears once, with all their counts in after.
std::vector<CrashState> crash_states(const Snapshot& start, const std::vector<Call>& calls) {
  Replay replay(start);
  replay.add_states(0, nullptr);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    replay.apply(calls[i], i + 1);
    replay.add_states(i + 1, &calls[i]);
  }
  return replay.take();
}

}  // namespace fakes
