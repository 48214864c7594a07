// Helpers for end-to-end tests: run a real executable with arguments, environment, standard
// input and working directory, and capture its two output streams and exit code; a temporary
// directory that is removed afterwards; a fixture with a temporary HOME for talvo.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace talvo::e2e {

// The executables under test: the ones built with these tests, or the ones that
// TALVO_TEST_BIN and TALVO_TEST_EMULATOR_BIN name (scripts/test runs the suite a second time
// against the sanitizer builds in build-asan/ this way).
inline const std::string& TalvoBin() {
  static const std::string bin = [] {
    const char* from_env = std::getenv("TALVO_TEST_BIN");
    return std::string(from_env != nullptr && *from_env != '\0' ? from_env : TALVO_BUILT_BIN);
  }();
  return bin;
}

inline const std::string& EmulatorBin() {
  static const std::string bin = [] {
    const char* from_env = std::getenv("TALVO_TEST_EMULATOR_BIN");
    return std::string(from_env != nullptr && *from_env != '\0' ? from_env
                                                                : TALVO_BUILT_EMULATOR_BIN);
  }();
  return bin;
}

struct RunOptions {
  // Variables set (or replaced) in the child's environment, which starts as a copy of ours.
  std::map<std::string, std::string> env{};
  // Variables removed from the child's environment.
  std::vector<std::string> unset{};
  // Written to the child's standard input, which is then closed.
  std::string stdin_text{};
  // The child's working directory (ours when empty).
  std::string cwd{};
  // The child is killed (SIGKILL) when it runs longer.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // The child runs as this user and group (needs root).
  std::optional<uid_t> uid{};
  // The child gets interrupt_signal once this time has passed (SIGINT: as from Ctrl+C).
  std::optional<std::chrono::milliseconds> interrupt_after{};
  int interrupt_signal = SIGINT;
  // With no stdin_text: standard input stays open, with nothing written to it, until the child
  // ends (as a terminal nobody types into), instead of reading as ended at once.
  bool hold_stdin = false;
};

struct RunResult {
  // The exit status, or 128 + the signal number when a signal ended the child.
  int exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs bin with args (bin is argv[0]; it is run as given, not looked up in PATH).
inline RunResult RunProcess(const std::string& bin, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }

  std::map<std::string, std::string> env{};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  for (const auto& k : options.unset) env.erase(k);
  std::vector<std::string> env_entries;
  for (const auto& [k, v] : env) env_entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{bin};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.uid &&
        (setgroups(0, nullptr) != 0 || setgid(*options.uid) != 0 || setuid(*options.uid) != 0)) {
      _exit(125);
    }
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  int in_fd = in_pipe[1];
  size_t written = 0;
  // Held open without anything to write: not polled, closed when the child has ended.
  int held_fd = -1;
  if (options.stdin_text.empty()) {
    if (options.hold_stdin)
      held_fd = in_fd;
    else
      close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + options.timeout;
  bool interrupted = false;
  signal(SIGPIPE, SIG_IGN);
  while (out_fd >= 0 || err_fd >= 0) {
    if (options.interrupt_after && !interrupted &&
        std::chrono::steady_clock::now() >= started + *options.interrupt_after) {
      kill(pid, options.interrupt_signal);
      interrupted = true;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (options.interrupt_after && !interrupted) {
      left = std::min(left, std::chrono::milliseconds(20));
    }
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w =
            write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (held_fd >= 0) close(held_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvo-e2e-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs the real talvo with a temporary HOME (never the user's).
class TalvoTest : public ::testing::Test {
 protected:
  RunResult Talvo(const std::vector<std::string>& args, RunOptions options = {}) {
    options.env.emplace("HOME", home_.str());
    return RunProcess(TalvoBin(), args, options);
  }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
};

}  // namespace talvo::e2e
