// Runs this benchmark program again in a fresh process (`self --case NAME PATH`) and answers what
// it printed: a peak resident size measured there owes nothing to the parent's earlier work.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kv::bench_support {

inline std::string run_case(const char* self, const std::string& name, const std::string& path) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fd[1], STDOUT_FILENO);
    close(pipe_fd[0]);
    execl(self, self, "--case", name.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  close(pipe_fd[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace kv::bench_support
