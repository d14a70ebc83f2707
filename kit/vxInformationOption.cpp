/*
 * Scans the arguments from left to right and answers the first information option it meets, so
 * "--version --help" prints the version alone.
 */
#include "vxInformationOption.h"

#include <cstdio>
#include <cstring>

bool answeredInformationOption(int argc, char** argv, const char* program, const char* usage) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(usage, stdout);
      return true;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s %s\n", program, VEXLIN_VERSION);
      return true;
    }
  }
  return false;
}
