/*
 * Decides whether a path is an image file, a disk that may be erased, or something to refuse.
 * checkTarget sorts the path by its form and then by what stat reports; a block device goes on to
 * inspectDisk, which looks it up in sysfs and the mount table and fills in a Device. Refusals are
 * thrown, and an empty optional means an image file. Asking the user is left to the caller,
 * through confirmDevice.
 */
#include "cli/internal/installer/target.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "cli/internal/core/prompt.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {

const char* const kUSBGuideURL = "https://docs.vostrel.io/install/usb";
const char* const kUSBGuidePath = "docs/install/usb.md";

namespace {

namespace fs = std::filesystem;

constexpr const char* kUSBImagesURL = "https://get.vostrel.io/usb/";

// ASCII only, so the answer doesn't depend on the locale.
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A sysfs attribute, white space trimmed; "" when it can't be read.
std::string attribute(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return std::string(go::trimSpace(ss.str()));
}

// mountinfo escapes blanks and a few others as \ooo.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape counts only with three octal digits after the backslash: \040 gives 0*64 + 4*8 + 0
    // = 32, a blank. Anything else is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
        // Moves to the last digit; the loop's own step then goes past it.
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The mount points of block devices, by "MAJOR:MINOR".
std::vector<std::pair<std::string, std::string>> mounts(const std::string& mountinfo) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    // The mount point is the fifth field; a line with fewer is passed over.
    if (fields >> id >> parent >> dev >> root >> point) out.emplace_back(dev, unescapeMount(point));
  }
  return out;
}

// rdev is the number of the device that the node stands for (st_rdev), not of the file system
// holding the node. A Device is returned only when every check here has passed.
Device inspectDisk(const std::string& path, dev_t rdev, bool force, const DeviceSystem& sys) {
  std::string majmin = go::sprintf("%d:%d", major(rdev), minor(rdev));
  std::error_code ec;
  // The link is resolved because the real directory's name and parents are needed: for a partition
  // 8:17 it can end in block/sdb/sdb1, whose parent gives the /dev/sdb of the message below.
  fs::path dir = fs::canonical(fs::path(sys.sys) / "dev/block" / majmin, ec);
  if (ec) throw go::errorf("%s: the system doesn't describe this disk (%s)", path, ec.message());
  std::string name = dir.filename();
  if (fs::exists(dir / "partition"))
    throw go::errorf("%s is a partition: write the whole disk (%s)", path,
                     "/dev/" + dir.parent_path().filename().string());
  // Either sign is enough, as USB hard disks often report removable as 0. --force lifts this check
  // alone, not the ones for partitions and mounts.
  bool removable = attribute(dir / "removable") == "1";
  bool usb = dir.string().find("/usb") != std::string::npos;
  if (!removable && !usb && !force)
    throw go::errorf("%s isn't a removable or USB disk: pass --force to write it anyway", path);

  // The disk and its partitions, for the mount check.
  std::vector<std::pair<std::string, std::string>> parts{{majmin, ""}};
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (fs::exists(e.path() / "partition")) parts.emplace_back(attribute(e.path() / "dev"), e.path().filename());
  for (const auto& [dev, point] : mounts(sys.mountinfo)) {
    // The empty name marks the disk itself, so a file system made straight on the disk is caught
    // as well as one on a partition.
    for (const auto& [partDev, partName] : parts) {
      if (dev != partDev) continue;
      if (partName.empty()) throw go::errorf("%s is mounted on %s: unmount it first", path, point);
      throw go::errorf("%s has a mounted partition (/dev/%s on %s): unmount it first", path, partName, point);
    }
  }

  Device d;
  d.path = path;
  d.shortName = name;
  std::string vendor = attribute(dir / "device/vendor"), model = attribute(dir / "device/model");
  d.description = std::string(go::trimSpace(vendor + " " + model));
  if (d.description.empty()) d.description = name;
  d.size = 0;
  std::string sectors = attribute(dir / "size");
  // stoll throws on an empty attribute, which becomes the error below. 2048 sectors give 1048576
  // bytes.
  try {
    d.size = std::stoll(sectors) * 512;  // sysfs counts 512-byte sectors whatever the disk's own
  } catch (const std::exception&) {
    throw go::errorf("%s: the system gives no size for it", path);
  }
  return d;
}

// Whether path names something in /dev, also as ./sdb from /dev or as /dev/../dev/sdb.
bool underDev(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return false;
  // Normalized as text, since the path doesn't exist when checkTarget asks; symbolic links aren't
  // followed.
  std::string normal = p.lexically_normal().string();
  return normal.starts_with("/dev/");
}

}  // namespace

bool windowsDevicePath(std::string_view p) {
  if (p.size() >= 4 && (p.starts_with("\\\\.\\") || p.starts_with("\\\\?\\") || p.starts_with("//./"))) return true;
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
    // With a name after the slash, as in E:\stick.img, the path is longer than three characters
    // and counts as a file.
    if (p.size() == 2) return true;
    if (p.size() == 3 && (p[2] == '\\' || p[2] == '/')) return true;
  }
  return false;
}

// Returns the error for the caller to throw. System names other than these two are shown as given.
go::Error errOtherOSDevice(std::string_view path, std::string_view system) {
  std::string shown(system);
  if (system == "windows") shown = "Windows";
  if (system == "darwin") shown = "macOS";
  return go::errorf(
      "%s is a device: vost writes USB sticks on Linux only. On %s, write a prebuilt image from %s to the stick "
      "with balenaEtcher, Rufus or dd, or have vost write an image file (vost installer write RELEASE "
      "vostrel-usb.img) and write that. Steps: %s",
      path, shown, kUSBImagesURL, kUSBGuideURL);
}

std::optional<Device> checkTarget(const std::string& path, bool force, const DeviceSystem& sys) {
  // Comes before stat: on Linux E: is a valid file name, and would otherwise pass for an image
  // file still to be made.
  if (windowsDevicePath(path)) throw errOtherOSDevice(path, "windows");
  struct stat st {};
  // Followed: /dev/disk/by-id names are links to the disk.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw go::pathError("stat", path, errno);
    // A stick that isn't plugged in: a file made in the memory-backed /dev
    // would take RAM and stand in for the device node when it comes.
    if (underDev(path)) throw go::errorf("%s: no such device", path);
    // Nothing there yet and not under /dev: an image file to create.
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISCHR(st.st_mode))
    throw go::errorf("%s is not a disk: give a whole disk such as /dev/sdb, or an image file", path);
  if (S_ISBLK(st.st_mode)) return inspectDisk(path, st.st_rdev, force, sys);
  throw go::errorf("%s is neither a device nor a file", path);
}

void confirmDevice(std::string_view name) {
  confirmWord(std::cerr, {.prompt = go::sprintf("Type the device's name (%s) to erase it: ", name),
                          .word = name,
                          .notTerminal = "not a terminal: pass --yes to erase the device",
                          .declined = "not confirmed; nothing was written"});
}

}  // namespace vost::cli
