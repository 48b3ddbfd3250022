/*
 * Collects output text in a buffer and hands it to stdout in large pieces, ending the process on a
 * failed write. finish() must come last, since it writes the remainder and closes stdout.
 */
#include "StandardOutput.h"

#include <cstdio>
#include <utility>

#include "GlobalUtilities.h"
#include "PublishedFile.h"

namespace {

[[noreturn]] void failWriting(const std::string& caller) {
  fatal("Error in " + caller + ": could not write to standard output: " + errorText());
}

}  // namespace

StandardOutput::StandardOutput(std::string caller) : caller_(std::move(caller)) { text_.reserve(capacity); }

void StandardOutput::put(const char* data, size_t size) {
  // Flushing first keeps the order: the buffer is empty whenever a large piece bypasses it below.
  if (text_.size() + size > capacity) flush();
  if (size >= capacity) {
    if (std::fwrite(data, 1, size, stdout) != size) failWriting(caller_);
  } else {
    text_.append(data, size);
  }
}

void StandardOutput::flush() {
  if (std::fwrite(text_.data(), 1, text_.size(), stdout) != text_.size()) failWriting(caller_);
  text_.clear();
}

void StandardOutput::finish() {
  flush();
  finishStandardOutput(caller_);
}

void finishStandardOutput(const std::string& caller) {
  // ferror also catches an earlier failed write that this flush would not report.
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (std::fclose(stdout) != 0 || !written) failWriting(caller);
}
