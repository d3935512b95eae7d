// Raw mode, polled reads, write loops and the signal handlers that put the terminal back.
#include "posix/posix_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "posix/terminfo.hpp"

namespace posix {

namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr std::size_t kRestoreCapacity = 16384;
// The byte that starts an escape sequence, where an over-long restore is cut; named here, as
// this layer sees only the platform interfaces, not the terminal vocabulary.
constexpr char kEsc = 0x1B;

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the process: the terminal is put back, then the
// signal does its default. SIGTSTP stops the same way; SIGCONT and SIGWINCH are noted.
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,
                                   SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE};
constexpr std::size_t kHandledCount = std::size(kHandledSignals);

// Everything the handlers touch, prepared before they can run. The restore bytes are double
// buffered: a new sequence is written into the idle buffer and then made current by one store,
// so a handler never sees half of one.
struct SignalData {
  termios original{};
  termios raw{};
  volatile std::sig_atomic_t raw_active = 0;  // raw mode is wanted (and re-entered on SIGCONT)
  char restore[2][kRestoreCapacity] = {};
  std::size_t restore_length[2] = {};
  volatile std::sig_atomic_t restore_index = 0;
  volatile std::sig_atomic_t resized = 0;
  volatile std::sig_atomic_t continued = 0;
  int wake_read = -1;  // a byte arrives here from a handler, so a poll in progress wakes up
  int wake_write = -1;
  bool in_use = false;
  bool installed[kHandledCount] = {};
  struct sigaction previous[kHandledCount] = {};
};

SignalData g_signal_data;  // the only mutable global: what the signal handlers need

// What a write to a full non-blocking terminal does: waits until it takes more, or (in a signal
// handler, which must not hang on a stopped terminal) gives up on the rest.
enum class WhenFull { kWait, kGiveUp };

// The one write loop: all of `bytes`, again after an interruption or a short write. Safe in a
// signal handler (write and poll are async-signal-safe). The rest is dropped without a word
// when the terminal has gone (EIO, a closed pipe): nobody is left to show it or to tell.
void write_all(int fd, const char* bytes, std::size_t length, WhenFull when_full) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written > 0) {
      bytes += written;
      length -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && when_full == WhenFull::kWait &&
               (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      // A poll that fails for good cannot tell when the terminal takes more: the rest is dropped.
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

// What happens to keys typed but not yet read when the terminal is put back: at the end they
// are thrown away, else the shell would read them as its command line; at a stop they wait.
enum class PendingKeys { kDiscard, kKeep };

void put_terminal_back(PendingKeys pending) {
  const int index = g_signal_data.restore_index;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  write_all(kOutput, g_signal_data.restore[index], g_signal_data.restore_length[index],
            WhenFull::kGiveUp);
  if (g_signal_data.raw_active)
    tcsetattr(kInput, pending == PendingKeys::kDiscard ? TCSAFLUSH : TCSADRAIN,
              &g_signal_data.original);
}

void wake_reader() {
  if (g_signal_data.wake_write < 0) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(g_signal_data.wake_write, &byte, 1);
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Raises the signal with its default action and lets it through at once, from inside its
// handler: the process ends (or stops) right here.
void raise_with_default_action(int signal_number) {
  set_default_action(signal_number);
  raise(signal_number);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void install(int signal_number, void (*handler)(int));

extern "C" void on_fatal_signal(int signal_number) {
  put_terminal_back(PendingKeys::kDiscard);
  raise_with_default_action(signal_number);
}

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  put_terminal_back(PendingKeys::kKeep);
  raise_with_default_action(signal_number);
  // Continued, or never stopped (the kernel drops the stop of an orphaned process group):
  // either way raw mode comes back and the screen, overwritten by the restore, is redrawn.
  install(signal_number, on_stop_signal);
  if (g_signal_data.raw_active) tcsetattr(kInput, TCSADRAIN, &g_signal_data.raw);
  g_signal_data.continued = 1;
  wake_reader();
  errno = saved_errno;
}

extern "C" void on_continue_signal(int) {
  const int saved_errno = errno;
  if (g_signal_data.raw_active) tcsetattr(kInput, TCSADRAIN, &g_signal_data.raw);
  g_signal_data.continued = 1;
  wake_reader();
  errno = saved_errno;
}

extern "C" void on_resize_signal(int) {
  const int saved_errno = errno;
  g_signal_data.resized = 1;
  wake_reader();
  errno = saved_errno;
}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The handlers do not interleave; SIGCONT stays open during a stop so it can end the stop.
  for (const int other : kHandledSignals)
    if (other != SIGCONT) sigaddset(&action.sa_mask, other);
  sigaction(signal_number, &action, nullptr);
}

void install_handlers() {
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    const int signal_number = kHandledSignals[i];
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal the parent told us to ignore (a background job, nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN && signal_number != SIGPIPE) continue;
    g_signal_data.previous[i] = previous;
    g_signal_data.installed[i] = true;
    switch (signal_number) {
      case SIGTSTP:
        install(signal_number, on_stop_signal);
        break;
      case SIGCONT:
        install(signal_number, on_continue_signal);
        break;
      case SIGWINCH:
        install(signal_number, on_resize_signal);
        break;
      case SIGPIPE: {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal_number, &ignore, nullptr);
        break;
      }
      default:
        install(signal_number, on_fatal_signal);
        break;
    }
  }
}

void uninstall_handlers() {
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    if (!g_signal_data.installed[i]) continue;
    sigaction(kHandledSignals[i], &g_signal_data.previous[i], nullptr);
    g_signal_data.installed[i] = false;
  }
}

// Holds off the handled signals while the main flow changes what they look at.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kHandledSignals) sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t saved_;
};

void drain_wake_pipe() {
  char sink[64];
  while (g_signal_data.wake_read >= 0 && ::read(g_signal_data.wake_read, sink, sizeof sink) > 0) {
  }
}

bool open_wake_pipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  for (const int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_signal_data.wake_read = fds[0];
  g_signal_data.wake_write = fds[1];
  return true;
}

void close_wake_pipe() {
  for (int* fd : {&g_signal_data.wake_read, &g_signal_data.wake_write}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

PosixTerminal::PosixTerminal() {
  if (g_signal_data.in_use) throw std::logic_error("only one PosixTerminal at a time");
  g_signal_data.in_use = true;
  g_signal_data.restore_length[0] = g_signal_data.restore_length[1] = 0;
  g_signal_data.resized = 0;
  g_signal_data.continued = 0;
  open_wake_pipe();
  interactive_ = isatty(kInput) == 1 && isatty(kOutput) == 1;
  back_colour_erase_ = read_terminfo(std::getenv("TERM"), kOutput).back_colour_erase;
  if (termios output{}; isatty(kOutput) == 1 && tcgetattr(kOutput, &output) == 0)
    line_feed_returns_ = (output.c_oflag & OPOST) != 0 && (output.c_oflag & ONLCR) != 0;
  install_handlers();
  if (interactive_ && tcgetattr(kInput, &g_signal_data.original) == 0) {
    termios raw = g_signal_data.original;
    // Keys one by one without echo; Ctrl-S, Ctrl-Q, Ctrl-V and Ctrl-O come to us as bytes.
    // ISIG stays, so the interrupt keys keep their usual effect, and CR/NL handling stays.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_signal_data.raw = raw;
    const BlockedSignals blocked;
    g_signal_data.raw_active = 1;
    if (tcsetattr(kInput, TCSADRAIN, &g_signal_data.raw) != 0) g_signal_data.raw_active = 0;
  }
}

PosixTerminal::~PosixTerminal() {
  restore();
  uninstall_handlers();
  close_wake_pipe();
  g_signal_data.in_use = false;
}

void PosixTerminal::restore() {
  const BlockedSignals blocked;
  if (!g_signal_data.raw_active) return;
  // The program's last step: keys typed and not read are not left for the shell.
  tcsetattr(kInput, TCSAFLUSH, &g_signal_data.original);
  g_signal_data.raw_active = 0;
}

void PosixTerminal::write(std::string_view bytes) {
  write_all(kOutput, bytes.data(), bytes.size(), WhenFull::kWait);
}

std::optional<std::size_t> PosixTerminal::read(std::span<char> into,
                                               std::optional<std::chrono::milliseconds> timeout) {
  if (input_ended_) return std::nullopt;
  if (g_signal_data.resized || g_signal_data.continued) return 0;
  int wait_ms = -1;
  if (timeout) wait_ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, INT_MAX));
  pollfd fds[2] = {{kInput, POLLIN, 0}, {g_signal_data.wake_read, POLLIN, 0}};
  const int ready = poll(fds, g_signal_data.wake_read >= 0 ? 2 : 1, wait_ms);
  if (ready < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    input_ended_ = true;
    return std::nullopt;
  }
  if (ready == 0) return 0;
  if (fds[1].revents != 0) {
    drain_wake_pipe();
    return 0;  // an event needs attention first
  }
  if ((fds[0].revents & POLLNVAL) != 0) {
    input_ended_ = true;
    return std::nullopt;
  }
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || into.empty()) return 0;
  const ssize_t count = ::read(kInput, into.data(), into.size());
  if (count > 0) return static_cast<std::size_t>(count);
  if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  input_ended_ = true;  // end of file, or the terminal hung up (EIO)
  return std::nullopt;
}

std::optional<std::string> PosixTerminal::environment(std::string_view name) const {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

platform::TerminalSize PosixTerminal::size() {
  // Asked on every flush: the kernel is asked again only after a resize or a stop, which both
  // come with their signal.
  if (size_ && !size_stale_ && !g_signal_data.resized && !g_signal_data.continued) return *size_;
  for (const int fd : {kOutput, kInput}) {
    winsize window{};
    if (ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
      size_ =
          platform::TerminalSize{window.ws_col, window.ws_row, window.ws_xpixel, window.ws_ypixel};
      size_stale_ = false;
      return *size_;
    }
  }
  size_.reset();
  return {};
}

platform::Terminal::Events PosixTerminal::take_events() {
  // A signal between the test and the clear is lost, but it says what is about to be handled.
  Events events;
  if (g_signal_data.resized) {
    g_signal_data.resized = 0;
    events.resized = true;
  }
  if (g_signal_data.continued) {
    g_signal_data.continued = 0;
    events.continued = true;
  }
  // Every handler that writes to the pipe sets one of the two first, so without either the pipe
  // is empty (a poll that saw it readable has emptied it already).
  if (events.resized || events.continued) {
    size_stale_ = true;
    drain_wake_pipe();
  }
  return events;
}

void PosixTerminal::set_restore_sequence(std::string_view bytes) {
  if (bytes.size() > kRestoreCapacity) {
    const std::size_t cut = bytes.substr(0, kRestoreCapacity + 1).rfind(kEsc);
    bytes = bytes.substr(0, cut == std::string_view::npos ? 0 : cut);
  }
  const int idle = 1 - g_signal_data.restore_index;
  std::memcpy(g_signal_data.restore[idle], bytes.data(), bytes.size());
  g_signal_data.restore_length[idle] = bytes.size();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_signal_data.restore_index = idle;
}

}  // namespace posix
