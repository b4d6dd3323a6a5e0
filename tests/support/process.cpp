/*
 * Starts a program with its standard output and standard error on pipes and gathers both while
 * waiting for it, so a child that writes a lot does not block on a full pipe. Child holds the pid,
 * the read ends and the text so far; wait_for_stderr and wait both read through pump, so what one
 * has read is still there for the other. The stored status marks a child as reaped, which keeps
 * the destructor from killing or waiting for it again. run_process covers the simple case with one
 * Child, and TempDir gives tests a scratch directory for as long as the object lives.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace stowlet::test {

std::string stowlet_binary() {
  const char* path = std::getenv("STOWLET_BINARY");
  if (path == nullptr) throw std::runtime_error("STOWLET_BINARY is not set; run the tests through ctest");
  return path;
}

std::map<std::string, std::string> clean_environment(const std::map<std::string, std::string>& set) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Only the first equals sign splits the entry, so "A=b=c" becomes the name "A" with the value
    // "b=c".
    const auto equals = text.find('=');
    if (equals == std::string::npos || text.starts_with("STOWLET_")) continue;
    environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // These go in last, so they replace inherited values and may bring back STOWLET_ names that the
  // loop dropped.
  for (const auto& [name, value] : set) environment[name] = value;
  return environment;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment, const std::optional<std::string>& directory) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of the started program; the copies that dup2 makes at 1
  // and 2 do not carry the flag and stay open there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  out_fd_.reset(out_pipe[0]);
  err_fd_.reset(err_pipe[0]);
  // The parent's write ends close when the constructor returns. If they stayed open, the pipes
  // would never report their end after the child exits.
  base::UniqueFd out_write(out_pipe[1]), err_write(err_pipe[1]);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, so it must be complete before they are taken and must
  // outlive the spawn. The same holds for env_text and envp.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  if (directory) posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
  // The child starts with default signal dispositions and an empty mask, whatever the test
  // runner has set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn does not search PATH, so the program has to be given as a path. It returns the
  // error number instead of setting errno.
  const int result = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(result));
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void Child::signal(int number) const { ::kill(pid_, number); }

void Child::pump(std::chrono::milliseconds timeout) {
  // poll skips negative descriptors, so a pipe that has already ended can keep its place in the
  // array.
  pollfd fds[2] = {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return;
  char buffer[8192];
  for (int i = 0; i < 2; ++i) {
    // A hang-up also leads to a read, because bytes may still be in the pipe; a later read that
    // returns 0 then closes our end.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got <= 0) {
      (i == 0 ? out_fd_ : err_fd_).reset();
      continue;
    }
    (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
  }
}

bool Child::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole text so far is searched each time, so a match that was read earlier or arrived in
  // two pieces is found.
  while (err_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once both pipes have ended no more text can come, so there is no point in waiting for the
    // deadline.
    if (left.count() <= 0 || (!out_fd_ && !err_fd_)) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

ProcessResult Child::wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (!status_) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with code 3 gives 3; death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status_ = 128 + SIGKILL;
      break;
    }
    // Reading between the checks keeps the child from stalling on a full pipe, and sets the pace
    // of the polling.
    pump(std::chrono::milliseconds(20));
  }
  // Drain what is left in the pipes; the write ends are closed now.
  for (int round = 0; round < 10000 && (out_fd_ || err_fd_); ++round) pump(std::chrono::milliseconds(100));
  // Every way out of the loop has set the status. A second call skips the loop and returns the
  // same result.
  result.status = *status_;
  result.out = out_;
  result.err = err_;
  return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout) {
  Child child(program, args, environment);
  return child.wait(timeout);
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the string must be writable and holds the
  // real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "stowlet-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away its own rights on the directory, which would block the removal.
  // Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace stowlet::test
