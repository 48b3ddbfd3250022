// Entry point of StitchrCC; the run itself is in Stitchr_driver.cpp. Every
// message of the finder, its errors included, goes to standard output.
#include "Log.h"
#include "Stitchr.h"

int main(int argc, char** argv) {
  setLogStream(stdout);
  return runProgram([&] { return StitchrCC(argc, argv); });
}
