#include "PublishedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// The temporaries that exit() and the signals remove
// ---------------------------------------------------------------------------

// Fixed storage, so that the signal handler reads nothing that an allocation
// could be moving. A program has a handful of outputs open at a time.
constexpr int maxTemporaries = 32;
char temporaryNames[maxTemporaries][PATH_MAX];
volatile sig_atomic_t temporaryInUse[maxTemporaries];

void removeTemporaries() {
  for (int k = 0; k < maxTemporaries; ++k) {
    if (temporaryInUse[k]) unlink(temporaryNames[k]);
  }
}

const int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

void removeAndDie(int signalNumber) {
  removeTemporaries();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void installCleanupOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(removeTemporaries);
  for (const int signalNumber : cleanedSignals) {
    struct sigaction current;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction action {};
      action.sa_handler = removeAndDie;
      sigemptyset(&action.sa_mask);
      sigaction(signalNumber, &action, nullptr);
    }
  }
}

// A free slot holding path, or -1 when the path is too long or all are taken
// (the temporary is then still removed by its owner, only not on a signal).
int registerTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int k = 0; k < maxTemporaries; ++k) {
    if (!temporaryInUse[k]) {
      std::memcpy(temporaryNames[k], path.c_str(), path.size() + 1);
      temporaryInUse[k] = 1;
      return k;
    }
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot >= 0) temporaryInUse[slot] = 0;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// Where a rename publishes path: a symbolic link is followed to its target.
std::string publishingPath(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Makes a rename survive a system crash as well, where the file system
// allows it; the file itself is already on disk, so this is best effort.
void syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signalNumber : cleanedSignals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

PublishedFile::~PublishedFile() { discard(); }

bool PublishedFile::open(const std::string& finalPath) {
  discard();
  installCleanupOnce();
  // A temporary becomes known to the cleanup only once it exists: a signal
  // between its creation and its registration would leave it behind.
  const CleanupSignalsHeld held;
  finalPath_ = publishingPath(finalPath);
  struct stat existing;
  const bool exists = stat(finalPath_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
    stream_ = std::fopen(finalPath_.c_str(), "w");
    return stream_ != nullptr;
  }

  std::string pattern = finalPath_ + ".XXXXXX";
  const size_t slash = finalPath_.rfind('/');
  const size_t nameLength = finalPath_.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (nameLength + 7 > NAME_MAX) pattern = directoryOf(finalPath_) + "/.published.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  temporaryPath_ = pattern;
  slot_ = registerTemporary(temporaryPath_);
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
  if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "w")) == nullptr) {
    const int error = errno;
    if (stream_ == nullptr) close(fd);
    discard();
    errno = error;
    return false;
  }
  return true;
}

bool PublishedFile::commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  // fsync of a device or a pipe written directly has nothing to make durable.
  if (ok && fsync(fileno(stream_)) != 0 && !(temporaryPath_.empty() && (errno == EINVAL || errno == EROFS))) {
    ok = false;
    error = errno;
  }
  FILE* const stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !temporaryPath_.empty()) {
    if (rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
      ok = false;
      error = errno;
    } else {
      releaseTemporary(slot_);
      slot_ = -1;
      temporaryPath_.clear();
      syncDirectory(directoryOf(finalPath_));
    }
  }
  if (!ok) {
    discard();
    errno = error;
  }
  return ok;
}

namespace {

// One open descriptor on each file system of the set's temporaries.
std::vector<int> oneDescriptorPerFileSystem(const std::vector<PublishedFile*>& files) {
  std::vector<dev_t> devices;
  std::vector<int> descriptors;
  for (const PublishedFile* file : files) {
    struct stat status;
    const int fd = fileno(file->stream());
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) continue;  // a device or pipe written directly
    if (std::find(devices.begin(), devices.end(), status.st_dev) != devices.end()) continue;
    devices.push_back(status.st_dev);
    descriptors.push_back(fd);
  }
  return descriptors;
}

}  // namespace

bool PublishedFile::commitSet(const std::vector<PublishedFile*>& files, const PublishedFile** failed) {
  const PublishedFile* failing = nullptr;
  int error = 0;
  const auto failWith = [&](const PublishedFile* file, int code) {
    if (failing == nullptr) {
      failing = file;
      error = code != 0 ? code : EIO;
    }
  };
  for (PublishedFile* file : files) {
    if (file->stream_ == nullptr) {
      failWith(file, EBADF);
    } else if (std::fflush(file->stream_) != 0 || std::ferror(file->stream_) != 0) {
      failWith(file, errno);
    }
  }
  // Kept open past the streams' close, for the sync after the renames
  // (a rename stays on its file system).
  std::vector<int> fileSystems;
  if (failing == nullptr) {
    for (const int fd : oneDescriptorPerFileSystem(files)) {
      if (syncfs(fd) != 0) failWith(files.front(), errno);
      const int kept = dup(fd);
      if (kept >= 0) fileSystems.push_back(kept);
    }
  }
  // Closed in the reverse order of opening: the C library finds a stream in
  // its list of open streams from the newest, so that closing thousands from
  // the oldest would take time by the square of their number.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    FILE* const stream = (*file)->stream_;
    (*file)->stream_ = nullptr;
    if (stream != nullptr && std::fclose(stream) != 0) failWith(*file, errno);
  }
  for (PublishedFile* file : files) {
    if (failing != nullptr || file->temporaryPath_.empty()) continue;
    if (rename(file->temporaryPath_.c_str(), file->finalPath_.c_str()) != 0) {
      failWith(file, errno);
      continue;
    }
    releaseTemporary(file->slot_);
    file->slot_ = -1;
    file->temporaryPath_.clear();
  }
  // Makes the renames survive a system crash as well; best effort, as for a
  // single file's directory: the files are on disk already.
  for (const int fd : fileSystems) {
    syncfs(fd);
    close(fd);
  }
  if (failing == nullptr) return true;
  for (PublishedFile* file : files) file->discard();
  if (failed != nullptr) *failed = failing;
  errno = error;
  return false;
}

void PublishedFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  releaseTemporary(slot_);
  slot_ = -1;
}

bool isSameExistingFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string errorText() { return std::strerror(errno); }
