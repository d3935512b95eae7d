// strace attached to a running program, and its trace read back.
#include "support/strace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

// Attaches strace to a running process, optionally injecting into its calls, and finds in the
// written trace where a kill landed. The constructor starts strace, attached waits until the
// kernel names it as the tracer, and wait blocks until it exits, after which the trace file is
// complete. read_trace turns that file into a list of calls, which the remaining functions divide
// at each tick, so that a call is located by its segment, name and number.
extern char** environ;

namespace support {

namespace fs = std::filesystem;

// These names become strace's filter, so a call not listed here is missing from the trace and from
// the counts in segments.
const std::vector<std::string> kKilledCalls = {
    "write",      "pwrite64",  "pread64",   "fsync",          "fdatasync", "rename",
    "renameat",   "renameat2", "ftruncate", "unlink",         "unlinkat",  "close",
    "openat",     "read",      "flock",     "fstat",          "fstatfs",   "newfstatat",
    "getdents64", "lseek",     "fcntl",     "sync_file_range"};
const std::string kTickMark = "clock_nanosleep";

namespace {

// The tick mark has to be traced too, since it divides the segments:
// "clock_nanosleep,write,pwrite64,...".
std::string traced_calls() {
  std::string list = kTickMark;
  for (const std::string& call : kKilledCalls) list += "," + call;
  return list;
}

}  // namespace

Strace::Strace(pid_t pid, const fs::path& trace, const std::string& inject) {
  std::vector<std::string> args = {"strace",       "-p", std::to_string(pid),      "-o",
                                   trace.string(), "-e", "trace=" + traced_calls()};
  if (!inject.empty()) {
    args.push_back("-e");
    args.push_back("inject=" + inject);
  }
  // The pointers refer to the strings in args, so args must be complete before this and outlive
  // the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // With -1, wait and the destructor do nothing; kill(-1) would signal every process it may.
  if (posix_spawnp(&pid_, "strace", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  traced_ = pid;
}

Strace::~Strace() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Strace::attached(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(traced_) + "/status");
    for (std::string line; std::getline(status, line);) {
      // "TracerPid:" is 10 characters long, and stoi skips the tab after it; the value is 0 while
      // nothing traces the process.
      if (line.starts_with("TracerPid:") && std::stoi(line.substr(10)) == pid_) return true;
    }
    // WNOHANG gives 0 while strace runs. Once it has exited this call reaps it, so pid_ is cleared
    // to keep the number from being used again.
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void Strace::wait() {
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Trace read_trace(const fs::path& path) {
  Trace trace;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("+++")) {
      // "+++ exited with 0 +++" is skipped as well, but leaves the flag as it is.
      trace.killed = trace.killed || line.find("killed by SIGKILL") != std::string::npos;
      continue;
    }
    const std::size_t paren = line.find('(');
    if (line.starts_with("---") || paren == std::string::npos) continue;
    std::string name = line.substr(0, paren);
    // A sleep interrupted by the attach comes back as a restart of the same call.
    if (name == "restart_syscall") name = kTickMark;
    trace.calls.push_back({name, line});
  }
  return trace;
}

std::vector<std::map<std::string, int>> segments(const Trace& trace) {
  // Calls before the first tick need a map too, so n ticks give n + 1: write, tick, read, read
  // becomes {write: 1}, {read: 2}.
  std::vector<std::map<std::string, int>> out(1);
  for (const TraceCall& call : trace.calls) {
    if (call.name == kTickMark) {
      out.emplace_back();
    } else {
      ++out.back()[call.name];
    }
  }
  return out;
}

std::optional<Landed> landed_call(const Trace& trace, std::string_view mark) {
  Landed landed;
  std::map<std::string, int> seen;
  for (const TraceCall& call : trace.calls) {
    if (call.name == kTickMark) {
      ++landed.segment;
      // Numbers restart at each tick: in write, tick, write, fsync, write, a mark on the last line
      // gives write number 2.
      seen.clear();
      continue;
    }
    ++seen[call.name];
    if (call.line.find(mark) != std::string::npos) {
      landed.name = call.name;
      landed.number = seen[call.name];
      landed.line = call.line;
      return landed;
    }
  }
  return std::nullopt;
}

std::optional<Landed> killed_call(const Trace& trace) {
  // A trace ending in a sleep means the kill came between the counted calls, so there is none to
  // name.
  if (!trace.killed || trace.calls.empty() || trace.calls.back().name == kTickMark)
    return std::nullopt;
  // strace writes "= ?" for a call that never returned.
  return landed_call(trace, " = ?");
}

}  // namespace support
