// scripts/install-user with a temporary HOME and an already built folder: the per-user layout it
// leaves is one the updater recognises, and installing again keeps it whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corvantis_version.hpp"
#include "platform/shell/updater.hpp"

namespace fs = std::filesystem;

namespace {

// An unset variable becomes an empty path, which the test's first assertions report; building a
// path from a null pointer would be undefined.
fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}

void write_program(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // program is run. The echoed text tells which copy answered.
  std::ofstream(p) << "#!/bin/sh\necho " << text << "\n";
  fs::permissions(p, fs::perms(0755));
}

TEST(InstallUser, LeavesALayoutTheUpdaterRecognises) {
  const fs::path source = env_path("CV_SOURCE_DIR");
  const fs::path binary = env_path("CV_BINARY_DIR");
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(binary.empty());
  // The process id keeps concurrent runs apart; the removal clears what an earlier run with the
  // same id left.
  const fs::path base = fs::temp_directory_path() / ("install-user-" + std::to_string(::getpid()));
  fs::remove_all(base);
  // A build folder with stand-ins for the two programs and the real version header.
  const fs::path build = base / "build";
  fs::create_directories(build / "app");
  fs::create_directories(build / "generated");
  fs::copy_file(binary / "generated/corvantis_version.hpp",
                build / "generated/corvantis_version.hpp");
  const fs::path home = base / "home";
  fs::create_directories(home);
  // Writes both programs anew with the given tag, so a reinstall of the same version can be seen
  // by its output. The result is 0 only if the script ran and succeeded.
  auto install = [&](const std::string& tag) {
    write_program(build / "app/corvantis", "window " + tag);
    write_program(build / "app/corvantis-headless", "headless " + tag);
    const std::string cmd = "HOME='" + home.string() + "' '" +
                            (source / "scripts/install-user").string() + "' --build-dir '" +
                            build.string() + "' >/dev/null";
    return std::system(cmd.c_str());
  };
  // If the program cannot be started the result is empty or incomplete, and the comparison with
  // the expected line fails.
  auto run = [](const fs::path& p) {
    std::string out;
    if (FILE* f = ::popen(("'" + p.string() + "'").c_str(), "r")) {
      char buf[128];
      while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  };
  const std::string version = corvantis::kVersion;
  const fs::path root = home / ".local/lib/corvantis";
  // Both rounds use the same version: "first" creates the tree, "again" installs over a version
  // folder that already exists.
  for (const std::string tag : {"first", "again"}) {
    SCOPED_TRACE(tag);
    ASSERT_EQ(install(tag), 0);
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/" + version);
    EXPECT_EQ(run(root / "versions" / version / "bin/corvantis"), "window " + tag + "\n");
    EXPECT_EQ(run(root / "versions" / version / "bin/corvantis-headless"),
              "headless " + tag + "\n");
    const fs::path launcher = home / ".local/bin/corvantis";
    ASSERT_TRUE(fs::is_symlink(launcher));
    // per_user_root() judges the path by its folder names, so it needs the resolved path and not
    // the launcher link.
    const fs::path real = fs::canonical(launcher);
    EXPECT_EQ(real, fs::canonical(root / "versions" / version / "bin/corvantis"));
    // `real` is resolved, so the expected root must be too, in case the temporary folder is itself
    // reached through a link.
    EXPECT_EQ(updater::per_user_root(real, version), fs::canonical(root));
    // Only the version folder: no staging or set-aside folder, no temporary link.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root / "versions"))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{version});
    names.clear();
    for (auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, hence the sort. No `previous` link is expected, even after
    // the second round.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"current", "versions"}));
  }
  // A folder that is no build is refused and changes nothing.
  const std::string cmd = "HOME='" + home.string() + "' '" +
                          (source / "scripts/install-user").string() + "' --build-dir '" +
                          base.string() + "/nothing' 2>/dev/null";
  // The refused run must also leave `current` as it was, which the next line checks.
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/" + version);
  fs::remove_all(base);
}

}  // namespace
