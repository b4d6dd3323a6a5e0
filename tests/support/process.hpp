// Runs the built stowlet binary (or any program) as a child process with a controlled
// environment, capturing its standard output and standard error. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace stowlet::test {

// Path of the stowlet binary under test (from the STOWLET_BINARY variable CTest sets).
[[nodiscard]] std::string stowlet_binary();

// The current environment without any STOWLET_ variable, plus `set`.
[[nodiscard]] std::map<std::string, std::string> clean_environment(const std::map<std::string, std::string>& set = {});

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool timed_out = false;
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& environment,
        const std::optional<std::string>& directory = std::nullopt);
  ~Child();  // kills and reaps a child that is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Reads standard error until it contains `text` or the time is up; returns whether it does.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);
  [[nodiscard]] const std::string& err_so_far() const { return err_; }
  // Waits for the exit (killing the child after `timeout`) and collects the rest of the output.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  base::UniqueFd out_fd_;
  base::UniqueFd err_fd_;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Starts, waits (bounded) and returns the result.
[[nodiscard]] ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& environment,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace stowlet::test
