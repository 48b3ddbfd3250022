// Outputs published atomically. Every program writes every output file
// through a PublishedFile: the bytes go to a temporary file beside the final
// name, and commit() flushes, fsyncs and renames it into place only when the
// run has succeeded. Until then an existing file of the final name is never
// touched; a temporary that is not committed is removed by the destructor,
// at exit() and on SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ, so
// that a failing or interrupted run leaves either the earlier complete output
// or the new complete one, never a part. (SIGKILL can leave a temporary behind,
// under its own name, never under the final one.)
//
// The type reports failures to its caller (false, with errno set) and
// prints nothing, so that each program words its messages in its own way.
// It needs only the C library and POSIX.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

class PublishedFile {
 public:
  PublishedFile() = default;
  ~PublishedFile();
  PublishedFile(const PublishedFile&) = delete;
  PublishedFile& operator=(const PublishedFile&) = delete;

  // Creates the temporary file finalPath + ".XXXXXX" in the final file's
  // directory (a symbolic link is followed to the file it names), with the
  // permissions of the file it will replace, or 0666 less the umask. A final
  // path that exists and is no regular file (a device such as /dev/null or
  // /dev/full, a FIFO) cannot be replaced by a rename: it is opened for
  // writing directly instead. False, errno set, when nothing could be opened.
  bool open(const std::string& finalPath);

  // The stream to write to; null before open().
  FILE* stream() const { return stream_; }
  const std::string& finalPath() const { return finalPath_; }
  bool isOpen() const { return stream_ != nullptr; }

  // Flushes, fsyncs and closes the temporary, renames it to the final path
  // and fsyncs the directory. False, errno set, when any step failed (an
  // earlier write error included); the temporary is then removed and the
  // final path keeps what it held before.
  bool commit();

  // Closes and removes the temporary without publishing it.
  void discard();

  // Commits every file of the set, as commit() would each, but makes them
  // durable together: one syncfs of each file system the temporaries lie on
  // before the renames, and one after them, in place of an fsync of every
  // file and of its directory (which cost milliseconds per file on a set of
  // thousands). Nothing is renamed unless every file was written; on a
  // failure the unpublished temporaries are removed, *failed (when given)
  // names the file that failed, and errno is set.
  static bool commitSet(const std::vector<PublishedFile*>& files, const PublishedFile** failed = nullptr);

 private:
  std::string finalPath_;
  std::string temporaryPath_;  // empty when writing the final path directly
  FILE* stream_ = nullptr;
  int slot_ = -1;  // in the table of temporaries that exit and signals remove
};

// Keeps the signals at which uncommitted temporaries are removed waiting for
// as long as it lives; a signal that came meanwhile is delivered at its end.
// Hold them while the files of one set are renamed into place, so that an
// interrupted run ends with either the earlier complete set or the new one
// under the final names.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Whether the two paths name one existing file (same device and inode, after
// following symbolic links): an output that is also an input would destroy it.
bool isSameExistingFile(const std::string& a, const std::string& b);

// The text of errno after a failed call, for messages.
std::string errorText();
