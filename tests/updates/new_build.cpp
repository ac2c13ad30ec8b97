// Stands in for a newer build in the install tests: a program for this
// machine that leaves a mark in $MARKER ("new build" and the path it was
// started as) and, with NEW_BUILD_THEN set, runs that program in its place.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
  if (const char* marker = std::getenv("MARKER")) {
    if (FILE* f = std::fopen(marker, "a")) {
      std::fprintf(f, "new build %s\n", argv[0]);
      std::fclose(f);
    }
  }
  if (const char* then = std::getenv("NEW_BUILD_THEN")) {
    ::execv(then, argv);
    return 127;
  }
  return 0;
}
