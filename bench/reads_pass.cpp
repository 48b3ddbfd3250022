// Driver of reads_bench.sh: writes a file of random 25-base reads, or makes
// full passes over a read file through the library's read sources.
//   reads_pass generate raw|fasta|fastq COUNT PATH
//   reads_pass pass PATH [READINGS]   (prints the number of reads and of bases)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "GlobalUtilities.h"

namespace {

constexpr int readLength = 25;

int generate(const std::string& format, long count, const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path, "w"), std::fclose);
  if (!out) fatal(std::string("reads_pass: cannot write ") + path);
  std::mt19937 random(12345);
  char read[readLength + 2];
  char quality[readLength + 2];
  read[readLength] = quality[readLength] = '\n';
  read[readLength + 1] = quality[readLength + 1] = '\0';
  for (long k = 1; k <= count; ++k) {
    for (int i = 0; i < readLength; ++i) read[i] = baseNames[random() & 3];
    if (format == "fasta") std::fprintf(out.get(), ">read%ld\n", k);
    if (format == "fastq") std::fprintf(out.get(), "@read%ld\n", k);
    std::fputs(read, out.get());
    if (format == "fastq") {
      for (int i = 0; i < readLength; ++i) quality[i] = static_cast<char>('!' + random() % 41);
      std::fprintf(out.get(), "+\n%s", quality);
    }
  }
  return 0;
}

// Reads the source readings times (korva reads it when it codes the reads
// and again for the output); prints the counts of one reading.
int pass(const char* path, int readings) {
  const std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path));
  long reads = 0;
  long bases = 0;
  for (int reading = 0; reading < readings; ++reading) {
    source->rewind();
    reads = bases = 0;
    while (const char* read = source->getNextOligo()) {
      ++reads;
      bases += static_cast<long>(std::strlen(read));
    }
  }
  std::printf("%ld reads, %ld bases\n", reads, bases);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atol(argv[3]), argv[4]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "pass") == 0)
    return pass(argv[2], argc == 4 ? std::atoi(argv[3]) : 1);
  std::fprintf(stderr, "usage: reads_pass generate raw|fasta|fastq COUNT PATH | reads_pass pass PATH [READINGS]\n");
  return 1;
}
