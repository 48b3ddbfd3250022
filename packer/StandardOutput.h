// Standard output of the packer's data forms (the unpacked text, the FASTA
// extraction, the size tables): collected in large pieces, and every
// failure to write it, the last flush and close included, ends the process
// with a message naming the stage.
#pragma once

#include <cstddef>
#include <string>

class StandardOutput {
 public:
  explicit StandardOutput(std::string caller);
  void put(char c) {
    text_.push_back(c);
    if (text_.size() >= capacity) flush();
  }
  void put(const char* data, size_t size);
  void put(const std::string& text) { put(text.data(), text.size()); }
  // Writes what is left and closes standard output.
  void finish();

 private:
  static constexpr size_t capacity = size_t{1} << 16;
  void flush();

  const std::string caller_;
  std::string text_;
};

// Flushes and closes standard output after a stage that wrote to it other
// than through StandardOutput; a failure ends the process, naming caller.
void finishStandardOutput(const std::string& caller);
