/*
 * Creates a uniquely named folder under the system's temporary path and resolves names against it
 * until the destructor removes the tree. Names must be relative, since joining an absolute path
 * with fs::path replaces the folder. Creating and file access throw on failure, while the
 * destructor ignores errors.
 */
#include "testing/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vost::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vost-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The permission is added before the iterator descends into the folder. Symbolic links are
    // left out, as the change would reach their target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return (path_ / fs::path(name)).string(); }

std::string TempDir::write(std::string_view name, std::string_view content, unsigned mode) const {
  fs::path p = path_ / fs::path(name);
  fs::create_directories(p.parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + p.string());
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Set after the stream has closed, so a mode without write permission works, and the umask does
  // not alter it.
  if (::chmod(p.c_str(), mode) != 0) throw std::runtime_error("chmod " + p.string());
  return p.string();
}

std::string TempDir::read(std::string_view name) const {
  fs::path p = path_ / fs::path(name);
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(std::string_view name) const {
  std::error_code ec;
  return fs::exists(path_ / fs::path(name), ec);
}

unsigned TempDir::mode(std::string_view name) const {
  struct stat st;
  if (::stat((path_ / fs::path(name)).c_str(), &st) != 0) throw std::runtime_error("stat " + std::string(name));
  // Drops the file type: 0100600 becomes 0600.
  return st.st_mode & 07777;
}

std::string TempDir::mkdir(std::string_view name) const {
  fs::path p = path_ / fs::path(name);
  fs::create_directories(p);
  return p.string();
}

}  // namespace vost::testing
