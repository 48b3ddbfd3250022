// Fixtures shared by every test folder: scratch directories, small files
// written in the test, and running a real program to read its streams.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

struct RunResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // everything written on standard output
  std::string err;      // everything written on standard error
};

// Runs argv[0] with the arguments argv[1..] in the directory workDir (the
// current one when empty), with stdinText on its standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& workDir = "",
              const std::string& stdinText = "");

}  // namespace testsupport
