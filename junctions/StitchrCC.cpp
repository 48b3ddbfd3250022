// Entry point of StitchrCC; the run itself is in Stitchr_driver.cpp.
#include "Stitchr.h"

int main(int argc, char** argv) { return StitchrCC(argc, argv); }
