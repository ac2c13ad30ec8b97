// Stands in for an installed program in the resource tests: copies the agent
// hook resources it offers (integrations_dir) into the folder it is given.
#include "agent/hooks/shared.h"
#include "platform/file_io.h"

#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string dir = tavik::integrations_dir();
  std::error_code ec;
  if (!dir.empty())
    std::filesystem::copy(dir, argv[1], std::filesystem::copy_options::recursive, ec);
  tavik::remove_private_temp_dirs();
  return dir.empty() || ec ? 1 : 0;
}
