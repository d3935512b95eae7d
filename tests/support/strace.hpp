// strace attached to a running program, and its trace read back: the calls in order, split at
// the ticks, and where a kill or an injected error landed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The system calls a start and a tick's rewrite are made of, each killed in turn; and the
// trace's tick mark.
extern const std::vector<std::string> kKilledCalls;
extern const std::string kTickMark;

class Strace {
 public:
  // Traces the calls of kKilledCalls and kTickMark of `pid` into `trace`, tampering with them as
  // `inject` says (strace's syntax, such as "fsync:error=ENOSPC:when=1"; counted from the
  // attach).
  Strace(pid_t pid, const std::filesystem::path& trace, const std::string& inject = {});
  ~Strace();
  Strace(const Strace&) = delete;
  Strace& operator=(const Strace&) = delete;

  // Waits up to `within` until the program is traced; false when strace could not attach.
  bool attached(std::chrono::milliseconds within);

  void wait();

 private:
  pid_t pid_ = -1;
  pid_t traced_ = -1;
};

struct TraceCall {
  std::string name;
  std::string line;
};

struct Trace {
  std::vector<TraceCall> calls;  // in order; the tick marks included
  bool killed = false;           // the program was killed by SIGKILL
};

Trace read_trace(const std::filesystem::path& path);

// The calls of each kind between tick marks: segment 0 before the first mark, segment k between
// the k-th and the next.
std::vector<std::map<std::string, int>> segments(const Trace& trace);

// Where a kill landed: the segment and the number of the call among its kind there.
struct Landed {
  std::size_t segment = 0;
  int number = 0;
  std::string name;
  std::string line;
};

// The first call whose line holds `mark`: " = ?" for the call a kill ended, "(INJECTED)" for a
// call given an error.
std::optional<Landed> landed_call(const Trace& trace, std::string_view mark);

// The call a SIGKILL ended, when the trace shows one.
std::optional<Landed> killed_call(const Trace& trace);

}  // namespace support
