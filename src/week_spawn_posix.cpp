// payroll-week's runs of payroll on POSIX: posix_spawn with no shell, its
// answers through a pipe, its report into a file, and how each run ended:
// by itself, by the timeout, or with the tool at SIGTERM or SIGHUP.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "week.h"

extern char **environ;

volatile std::sig_atomic_t interrupted = 0;
const unsigned maxChildren = 4096;

namespace {

void onInterrupt(int signal) {
  // Ctrl+C after SIGTERM leaves the runs ended.
  if (!endingNow()) {
    interrupted = signal;
  }
}

void onChild(int) {}

// SIGCHLD stays blocked but while the tool waits for it, so that none is
// lost between looking for a child that ended and waiting.
sigset_t childSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  return set;
}

} // namespace

bool endingNow() { return interrupted == SIGTERM || interrupted == SIGHUP; }

bool start(const fs::path &program, const std::string &input, std::FILE *report,
           unsigned timeout, Child &child, std::string &error) {
  int out = fileno(report);
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  // Every descriptor of the tool's closes in the child, but the three that
  // it is given: no child holds another's pipe open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  // payroll meets the signals that the tool ignores or catches as a plain
  // run does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, blocked;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  // The Ctrl+C of a terminal, which the tool handles by letting each run in
  // flight finish, never reaches payroll: it runs in a process group of its
  // own, with SIGINT blocked for one sent before it is in that group.
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETPGROUP);
  std::string name = "payroll";
  char *arguments[] = {name.data(), nullptr};
  pid_t pid = 0;
  int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes,
                           arguments, environ);
  child.id = pid;
  child.started = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[0]);
  if (failed != 0) {
    close(pipeEnds[1]);
    error =
        shownPath(program) + " could not be started: " + std::strerror(failed);
    return false;
  }
  // Even should the tool itself be killed, a payroll spends no more than
  // the timeout's worth of processor time.
  rlimit cpu = {timeout, timeout + 1};
  (void)prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
  // A child that stops reading early breaks the pipe, which ends the write;
  // SIGPIPE is ignored, so the tool goes on.
  for (std::size_t at = 0; at < input.size();) {
    ssize_t wrote = write(pipeEnds[1], input.data() + at, input.size() - at);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      break;
    }
    at += static_cast<std::size_t>(wrote);
  }
  close(pipeEnds[1]);
  return true;
}

namespace {

// How a child that ended by itself ended.
void ended(int result, int &status, std::string &how) {
  if (WIFEXITED(result)) {
    status = WEXITSTATUS(result);
    how = "payroll ended with status " + std::to_string(status);
    return;
  }
  int signal = WTERMSIG(result);
  status = 128 + signal;
  how = signal == SIGINT
            ? "payroll was interrupted"
            : "payroll was stopped by signal " + std::to_string(signal) + " (" +
                  strsignal(signal) + ")";
}

} // namespace

std::size_t waitAny(std::vector<Child> &children, unsigned timeout, int &status,
                    std::string &how) {
  const auto limit = std::chrono::seconds(timeout);
  for (;;) {
    int result = 0;
    pid_t pid = waitpid(-1, &result, WNOHANG);
    if (pid < 0 && errno != EINTR) {
      status = 1;
      how = std::string("payroll could not be waited for: ") +
            std::strerror(errno);
      return 0;
    }
    for (std::size_t index = 0; pid > 0 && index < children.size(); ++index) {
      const Child &child = children[index];
      if (child.id != pid) {
        continue;
      }
      ended(result, status, how);
      if (child.timedOut || child.ended) {
        status = -1;
        how =
            child.timedOut
                ? "payroll did not end within " + std::to_string(timeout) + " s"
                : std::string("payroll was ended with payroll-week, by "
                              "signal ") +
                      std::to_string(interrupted) + " (" +
                      strsignal(interrupted) + ")";
      }
      return index;
    }
    if (pid > 0) {
      continue; // not one of these
    }
    // None has ended: end those out of time, or all at SIGTERM, then wait
    // for the next to end or to run out of time.
    auto now = std::chrono::steady_clock::now();
    auto next = now + limit;
    for (Child &child : children) {
      if (endingNow() && !child.ended && !child.timedOut) {
        child.ended = kill(static_cast<pid_t>(child.id), SIGKILL) == 0;
      } else if (!child.timedOut && !child.ended &&
                 now >= child.started + limit) {
        child.timedOut = kill(static_cast<pid_t>(child.id), SIGKILL) == 0;
      } else if (!child.timedOut && !child.ended) {
        next = std::min(next, child.started + limit);
      }
    }
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(next - now, std::chrono::steady_clock::duration(0)));
    timespec span = {static_cast<time_t>(wait.count() / 1000000000),
                     static_cast<long>(wait.count() % 1000000000)};
    sigset_t set = childSignal();
    // A signal caught meanwhile (SIGTERM) ends the wait, with EINTR.
    (void)sigtimedwait(&set, nullptr, &span);
  }
}

fs::path programBeside() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  // Without its own path (no /proc), there is no folder to look in: never
  // the current one.
  return error || !self.is_absolute() ? fs::path()
                                      : self.parent_path() / "payroll";
}

void catchSignals() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // No SA_RESTART: a signal ends the wait for a child at once.
  struct sigaction interrupt = {};
  interrupt.sa_handler = onInterrupt;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &interrupt, nullptr);
  }
  // A handler, never SIG_IGN, which would reap the children itself.
  struct sigaction child = {};
  child.sa_handler = onChild;
  child.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  sigaction(SIGCHLD, &child, nullptr);
  sigset_t set = childSignal();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

int endInterrupted() {
  // As a plain run ends on the signal: by the signal, which a shell sees.
  int signal = interrupted;
  (void)std::signal(signal, SIG_DFL);
  (void)std::raise(signal);
  return 128 + signal;
}
