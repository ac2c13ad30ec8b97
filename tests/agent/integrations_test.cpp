// The agent hook resources come from inside the program: an update replaces
// the executable alone, and the resources it offers are its own.
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

TEST(Integrations, AnInstalledProgramOffersItsOwnResourcesNotTheOnesBesideIt) {
  char tmpl[] = "/tmp/tavik-integrations-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // A program just updated in place, beside the resources of the build before.
  fs::copy_file(std::string(TAVIK_BINARY_DIR) + "/integrations_probe", dir / "tavik");
  ::chmod((dir / "tavik").c_str(), 0755);
  fs::create_directories(dir / "integrations/agent-hooks-tavik");
  std::ofstream(dir / "integrations/agent-hooks-tavik/emit.sh") << "#!/bin/sh\n# the old build's hook\n";
  const fs::path out = dir / "offered";
  ASSERT_EQ(std::system(("'" + (dir / "tavik").string() + "' '" + out.string() + "'").c_str()), 0);

  const fs::path source = fs::path(TAVIK_SOURCE_DIR) / "integrations";
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const fs::path rel = fs::relative(e.path(), source);
    SCOPED_TRACE(rel.string());
    ASSERT_TRUE(fs::is_regular_file(out / rel));
    EXPECT_EQ(slurp(out / rel), slurp(e.path()));
    if (rel.extension() == ".sh") {
      struct stat st{};
      ::stat((out / rel).c_str(), &st);
      EXPECT_EQ(st.st_mode & 0111, 0111u);
    }
  }
  EXPECT_GT(files, 20u);
  size_t offered = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) offered += e.is_regular_file();
  EXPECT_EQ(offered, files);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik
