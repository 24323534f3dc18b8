// payroll-week's runs of payroll on POSIX: posix_spawn with no shell, its
// answers through a pipe, its report into a file, and how each run ended.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "week.h"

extern char **environ;

volatile std::sig_atomic_t interrupted = 0;
const unsigned maxChildren = 4096;

namespace {

void onInterrupt(int) { interrupted = 1; }

} // namespace

bool start(const fs::path &program, const std::string &input, std::FILE *report,
           Child &child, std::string &error) {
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
  // payroll meets the signals that the tool ignores as a plain run does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string name = "payroll";
  char *arguments[] = {name.data(), nullptr};
  pid_t pid = 0;
  int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes,
                           arguments, environ);
  child.id = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[0]);
  if (failed != 0) {
    close(pipeEnds[1]);
    error =
        shownPath(program) + " could not be started: " + std::strerror(failed);
    return false;
  }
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

std::size_t waitAny(const std::vector<Child> &children, int &status,
                    std::string &how) {
  for (;;) {
    int result = 0;
    pid_t pid = waitpid(-1, &result, 0);
    if (pid < 0 && errno == EINTR) {
      continue; // an interrupt: the children are still waited for
    }
    if (pid < 0) {
      status = 1;
      how = std::string("payroll could not be waited for: ") +
            std::strerror(errno);
      return 0;
    }
    for (std::size_t index = 0; index < children.size(); ++index) {
      if (children[index].id != pid) {
        continue;
      }
      if (WIFEXITED(result)) {
        status = WEXITSTATUS(result);
        how = "payroll ended with status " + std::to_string(status);
      } else {
        int signal = WTERMSIG(result);
        status = 128 + signal;
        how = signal == SIGINT
                  ? "payroll was interrupted"
                  : "payroll was stopped by signal " + std::to_string(signal) +
                        " (" + strsignal(signal) + ")";
      }
      return index;
    }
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
  struct sigaction interrupt = {};
  interrupt.sa_handler = onInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
}

int endInterrupted() {
  // As a plain run ends on Ctrl+C: by the signal, which a shell sees.
  (void)std::signal(SIGINT, SIG_DFL);
  (void)std::raise(SIGINT);
  return 130;
}
