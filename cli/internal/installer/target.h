// Where `installer write` writes: an image file, or (on Linux) a whole disk.
// A disk is checked before anything is read from a registry, so that a typo
// in DEVICE costs nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::cli {

// A whole disk to write.
struct Device {
  std::string path;         // the device node to open, as the user gave it
  std::string shortName;    // the kernel's name ("sdb"), typed to confirm
  std::string description;  // vendor and model, as the disk reports them
  int64_t size = 0;         // bytes
};

// Where to read the system's view of devices: tests point these elsewhere.
struct DeviceSystem {
  std::string sys = "/sys";
  std::string mountinfo = "/proc/self/mountinfo";
};

// A device (nullopt for an image file) or the reason the path can't be
// written. Paths of other systems' devices (E:, \\.\PhysicalDrive1) are
// refused with errOtherOSDevice.
std::optional<Device> checkTarget(const std::string& path, bool force, const DeviceSystem& sys = {});

// E:, e:/, \\.\PhysicalDrive1, \\?\..., //./...: a device on Windows.
bool windowsDevicePath(std::string_view path);

// How to make a stick on a system this build doesn't write devices on.
go::Error errOtherOSDevice(std::string_view path, std::string_view system);

// Asks the user to type the device's short name; throws unless they do.
void confirmDevice(std::string_view name);

// The web address of the USB installation guide, and its path in the
// product's documentation.
extern const char* const kUSBGuideURL;
extern const char* const kUSBGuidePath;

}  // namespace vost::cli
