/* The floor of a week's runs: starts PAYROLL once for each answer file
 * named on standard input, JOBS at once, each reading its file and writing
 * to /dev/null, and keeps nothing: what any tool that runs payroll for each
 * employee must at least spend.
 *   week_floor PAYROLL JOBS < list-of-answer-files */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: week_floor PAYROLL JOBS < list-of-answer-files\n", stderr);
    return 2;
  }
  int jobs = atoi(argv[2]), running = 0, failed = 0;
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  char line[4096];
  char *arguments[] = {"payroll", NULL};
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    int in = open(line, O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    pid_t pid;
    if (running == jobs) {
      int status;
      wait(&status);
      failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
      --running;
    }
    if (posix_spawn(&pid, argv[1], &actions, NULL, arguments, environ) == 0) {
      ++running;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in);
  }
  for (int status; running > 0; --running) {
    wait(&status);
    failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed != 0;
}
