// Disk images: the `image` command group (upload a local file, create one from
// a disk artifact in a registry, push a qcow2 as such an artifact), the image
// table, the size text these commands print, and the two commands of location
// admins beside them: `location images` and `registry rebuild`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/image.h"
#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/httpx/context.h"
#include "internal/record/record.h"
#include "sdk/client.h"

namespace vost::cli {

// The disk artifact that `image push` writes and `image create` reads.
inline constexpr std::string_view kDiskArtifactType = "application/vnd.vostrel.disk.v1";
inline constexpr std::string_view kDiskLayerType = "application/vnd.vostrel.disk.qcow2";

// Throws "%q: an image's name is a lowercase name (a-z, 0-9, -)" for a name
// that is no object name.
void checkImageName(const std::string& name);

// "/v1/projects/ACCOUNT/PROJECT/images/NAME", each part one escaped segment.
std::string imagePath(std::string_view account, std::string_view project, std::string_view name);

// An image's spec or status as this build reads it; one that doesn't decode
// reads as empty, so that a newer location's object never stops a command.
template <class T>
T readImagePart(const rec::RawJSON& raw) {
  T v;
  if (raw.empty()) return v;
  try {
    rec::decodeInto(raw.bytes(), v);
  } catch (const std::exception&) {
    return T{};
  }
  return v;
}

// A size in bytes as these commands print it: "1023 B", "1.1 KiB", "20 GiB"
// (one decimal, the nearest with ties to even, trailing zeros dropped).
std::string byteSize(int64_t n);

// The image at path with the wanted spec: made (keyed PUT) when the location
// has none; one that exists must have the same source and format, and comes
// back with its status, which is what lets a cut-off upload go on.
api::Object ensureImage(sdk::Client& client, const std::string& path, const std::string& name,
                        const api::ImageSpec& spec);

// Told the bytes the location has, before each chunk and once at the end.
using UploadProgress = std::function<void(int64_t received)>;

// Sends what the location lacks of the file (the image's upload source),
// chunk by chunk from where the location's count says, reading each chunk
// into one buffer of chunkBytes that every request borrows. The location
// drives: its count, not the bytes sent, decides where the next chunk starts.
// Failures of the location or the connection are retried up to five times a
// chunk (after 2, 4, 6, 8 and 10 s); a refusal ends the upload, and what the
// location received stays for the next run. ctx ends it at once (Ctrl-C).
void uploadImage(sdk::Client& client, const std::string& path, go::ReaderAt& file, const api::Object& image,
                 int64_t chunkBytes, const UploadProgress& report,
                 const httpx::Context& ctx = httpx::Context::background());

// How long waitImage waits: checking and converting a big disk takes long.
inline constexpr go::Duration kImageWaitLimit = 6 * go::kHour;

// Polls the image until it is Ready (its status) or Failed (an error), for at
// most kImageWaitLimit; Ctrl-C ends the wait at once, and the location goes on.
api::ImageStatus waitImage(sdk::Client& client, const std::string& path, const std::string& name);

// The pauses between the retries of a chunk; tests record them.
struct ImageTiming {
  std::function<void(const httpx::Context& ctx, go::Duration d)> sleep = [](const httpx::Context& ctx, go::Duration d) {
    ctx.sleep(d);
  };
};
ImageTiming& imageTiming();

// The Image table of printObjects.
bool printImages(Table& table, std::string_view kind, const std::vector<api::Object>& items);

// `image`, with upload, create and push.
CommandPtr imageCmd(globals& g);
CommandPtr imageUploadCmd(globals& g);
CommandPtr imageCreateCmd(globals& g);
// The run function of `image push FILE REF` (talks to no location).
void imagePushCmd(command::Command& cmd, const std::vector<std::string>& args);

// `location images` and `registry` with `rebuild`.
CommandPtr locationImagesCmd(globals& g);
CommandPtr registryCmd(globals& g);

}  // namespace vost::cli
