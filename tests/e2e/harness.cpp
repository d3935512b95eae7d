// The pseudo-terminal harness: forkpty and a poll loop that feeds the program's output to its
// Screen and types keys and answers back; runs without a terminal; temporary directories.
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

constexpr milliseconds kReadSlice{20};

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline, milliseconds at_most) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, at_most).count());
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the program has gone; what it would have read does not matter
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// argv or an environment as the NUL-terminated pointer array exec wants; built before fork.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// In a new child before exec: default signal actions and an empty mask, whatever the test
// runner had, so the program meets its signals as it would under a shell.
void reset_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s) sigaction(s, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_child(const std::filesystem::path& directory, char* const* argv,
                             char* const* envp) {
  reset_signals();
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

// The first file of that name in the directories of this process's PATH, or the name itself.
std::string find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

// The most a read of the terminal takes: SK_E2E_READ_BYTES, when set, makes every frame arrive
// in pieces of that size, as on a machine too busy to read a frame at once.
std::size_t read_size() {
  static const std::size_t size = [] {
    const char* text = std::getenv("SK_E2E_READ_BYTES");
    const long bytes = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{4096};
  }();
  return size;
}

ExitStatus status_of(int wait_status) {
  ExitStatus status;
  status.finished = true;
  if (WIFEXITED(wait_status)) status.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);
  return status;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (!finished) return "still running";
  if (signal != 0)
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "exited with status " + std::to_string(exit_code);
}

std::vector<std::string> wrapped(const std::vector<std::string>& argv) {
  const char* wrapper = std::getenv("SK_E2E_WRAPPER");
  if (wrapper == nullptr || argv.empty() ||
      !std::filesystem::path(argv[0]).filename().string().starts_with("sekundomer"))
    return argv;
  std::vector<std::string> out;
  std::istringstream words(wrapper);
  for (std::string word; words >> word;) out.push_back(out.empty() ? find_in_path(word) : word);
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::vector<std::string> default_environment() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "TERM=xterm-256color",
          "LANG=C.UTF-8"};
}

// ---------------------------------------------------------------------------------------------
// PtySession

PtySession::PtySession(SessionOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.columns) {
  screen_.set_sixel(options_.sixel);
  screen_.set_answer_cell_size(options_.answer_cell_size);
}

PtySession::~PtySession() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);  // its process group: a wrapper shell and what it started
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::start(const std::vector<std::string>& argv) {
  if (pid_ > 0) throw std::logic_error("PtySession started twice");
  const std::vector<std::string> command = wrapped(argv);
  std::vector<char*> args = pointers(command);
  std::vector<char*> envp = pointers(options_.environment);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  const pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) exec_child(options_.working_directory, args.data(), envp.data());
  pid_ = pid;
  fcntl(master_, F_SETFD, FD_CLOEXEC);  // later children must not hold the terminal open
}

void PtySession::send(std::string_view keys) {
  if (queued_.empty()) {
    if (master_ >= 0) write_all(master_, keys);
  } else {
    queue(keys);
  }
}

void PtySession::answer(std::string_view bytes) {
  const std::string sent =
      options_.reply_filter ? options_.reply_filter(bytes) : std::string(bytes);
  if (options_.reply_gap.count() == 0 && queued_.empty()) {
    write_all(master_, sent);
  } else {
    queue(sent);
  }
}

void PtySession::queue(std::string_view bytes) {
  Clock::time_point due = queued_.empty() ? Clock::now() : queued_.back().due;
  for (const char byte : bytes) {
    due += options_.reply_gap;
    queued_.push_back({due, byte});
  }
}

std::optional<milliseconds> PtySession::deliver_due() {
  const Clock::time_point now = Clock::now();
  std::string due;
  while (!queued_.empty() && queued_.front().due <= now) {
    due += queued_.front().byte;
    queued_.pop_front();
  }
  if (!due.empty() && master_ >= 0) write_all(master_, due);
  if (queued_.empty()) return std::nullopt;
  return std::chrono::ceil<milliseconds>(queued_.front().due - now);
}

bool PtySession::read_once(milliseconds time) {
  if (ended_ || master_ < 0) return false;
  if (const std::optional<milliseconds> next = deliver_due()) time = std::min(time, *next);
  pollfd fd{master_, POLLIN, 0};
  const int ready = poll(&fd, 1, static_cast<int>(time.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, read_size()));
  if (n > 0) {
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    output_ += bytes;
    screen_.feed(bytes, [this](std::string_view reply) { answer(reply); });
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  ended_ = true;  // EIO: every holder of the terminal's other side has closed it
  return false;
}

void PtySession::pump(milliseconds time) {
  const Clock::time_point deadline = Clock::now() + time;
  while (!ended_) {
    const int left = remaining_ms(deadline, kReadSlice);
    if (left == 0) break;
    read_once(milliseconds(left));
  }
}

bool PtySession::wait_until(const std::function<bool()>& condition, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    const int left = remaining_ms(deadline, kReadSlice);
    if (left == 0 || ended_) return condition();
    read_once(milliseconds(left));
  }
}

bool PtySession::wait_for_text(int row, std::string_view text, milliseconds timeout) {
  return wait_until([&] { return row_text(row).find(text) != std::string::npos; }, timeout);
}

void PtySession::resize(int rows, int columns) {
  screen_.resize(rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::send_signal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

void PtySession::close_terminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  ended_ = true;
}

bool PtySession::try_reap() {
  if (reaped_ || pid_ <= 0) return reaped_;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    wait_status_ = status;
  }
  return reaped_;
}

ExitStatus PtySession::wait_exit(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (!ended_) {
      read_once(milliseconds(remaining_ms(deadline, kReadSlice)));
    } else if (!try_reap()) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    try_reap();
    if (reaped_ && ended_) break;
    if (remaining_ms(deadline, kReadSlice) == 0) {
      if (!reaped_) return {};
      break;  // finished, though something it started still holds the terminal
    }
  }
  return status_of(wait_status_);
}

// ---------------------------------------------------------------------------------------------
// Runs without a terminal

PipeRun run_without_terminal(const std::vector<std::string>& argv, std::string_view input,
                             const std::filesystem::path& working_directory,
                             const std::vector<std::string>& environment, milliseconds timeout) {
  // A program that ends before taking its input must fail the test, not kill the runner.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  const std::vector<std::string> command = wrapped(argv);
  std::vector<char*> args = pointers(command);
  std::vector<char*> envp = pointers(environment);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal: the program must not reach the test runner's
    dup2(in[0], 0);
    dup2(out[1], 1);
    exec_child(working_directory, args.data(), envp.data());
  }
  close(in[0]);
  close(out[1]);
  write_all(in[1], input);  // small enough for the pipe's buffer
  close(in[1]);

  PipeRun run;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const int left = remaining_ms(deadline, milliseconds(100));
    if (left == 0) break;
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, left) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(out[0]);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = status_of(status);
      break;
    }
    if (remaining_ms(deadline, milliseconds(1)) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;  // status stays "still running"
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return run;
}

// ---------------------------------------------------------------------------------------------
// Files and byte streams

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sekundomer-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace e2e
