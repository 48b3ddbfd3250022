// A program started in the background, for tests that signal it while it
// writes its outputs: start it, wait until a file of its appears, kill it,
// and read its exit status. Header-only; POSIX.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class SpawnedProgram {
 public:
  // Runs argv[0] with the arguments argv[1..] in workDir, its standard
  // streams on /dev/null.
  SpawnedProgram(const std::vector<std::string>& argv, const std::string& workDir) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(workDir.c_str()) != 0) _exit(127);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~SpawnedProgram() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool running() {
    if (status_ >= 0) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == 0) return true;
    status_ = statusOf(raw);
    return false;
  }

  void signal(int signalNumber) const { kill(pid_, signalNumber); }

  // The exit status, or 128 + the number of the signal that ended it.
  int wait() {
    if (status_ < 0) {
      int raw = 0;
      waitpid(pid_, &raw, 0);
      status_ = statusOf(raw);
    }
    return status_;
  }

  // Waits while the program runs until an entry of directory whose name
  // begins with prefix exists; true if one appeared before the program ended.
  bool waitForEntry(const std::string& directory, const std::string& prefix) {
    while (running()) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
      }
      usleep(200);
    }
    return false;
  }

 private:
  static int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
