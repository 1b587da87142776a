// Runs a test body as a user whom file permissions hold: the tests' own user, or, when the tests
// run as root, nobody, in a child process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace kataribe::testing {

// What `body` returned, or nullopt if privileges could not be dropped. A child that ends without
// an answer (it crashed) gives a text saying so, which fails the test.
inline std::optional<std::string> unprivileged(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(fds[0]);
    std::string out = "-";
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      try {
        out = "+" + body();
      } catch (const std::exception& e) {
        out = std::string("+exception: ") + e.what();
      }
    }
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got == "-") return std::nullopt;
  if (got.empty() || !WIFEXITED(status)) {
    return "the unprivileged child gave no answer (wait status " + std::to_string(status) + ")";
  }
  return got.substr(1);
}

}  // namespace kataribe::testing
