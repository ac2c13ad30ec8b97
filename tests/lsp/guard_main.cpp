// The guardian alone, for the registry's tests.
#include "lsp/guardian.h"

#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], tavik::lsp::kGuardArgument) != 0) return 2;
  return tavik::lsp::guard_main();
}
