// A temporary folder for one test, removed with everything in it at the end.
//   testing::TempDir dir;
//   dir.write("config.yaml", "...");
//   EXPECT_EQ(dir.read("out.txt"), "...");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vost::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The absolute path of a name inside the folder.
  std::string file(std::string_view name) const;
  // Writes a file (creating its folders); mode as for chmod.
  std::string write(std::string_view name, std::string_view content, unsigned mode = 0644) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The permission bits of a file (0600 ...).
  unsigned mode(std::string_view name) const;
  std::string mkdir(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vost::testing
