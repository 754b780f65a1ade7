// The `image` command group: `create` (an image the location pulls from a
// disk artifact), `push` (a qcow2 into a registry as such an artifact), the
// Image table and byteSize. `upload` and what it shares with create (making
// the image, the wait) are in imageupload.cpp.
#include "cli/internal/apps/image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/ociartifact/ociartifact.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociref/ociref.h"

namespace vost::cli {
namespace {

using command::Command;

// The four bytes a qcow2 file begins with: "QFI" and 0xFB.
constexpr std::string_view kQcow2Magic = "QFI\xfb";

// A function and not a constant, because the sample's apiVersion is formatted in. The whole text
// is a format string, so a literal percent sign added to it has to be doubled.
std::string imageLong() {
  return go::sprintf(
      "Import disk images into a project. An image is a disk file that you bring: a distribution's cloud\n"
      "image, or a system you installed and generalised. The location tests it (no backing or other files,\n"
      "only its stated format, a bounded virtual size), converts it to qcow2 on one of its nodes and then\n"
      "keeps it on two.\n"
      "\n"
      "A VM of the same project boots from an image by naming it in diskImage instead of image. Each VM gets\n"
      "its own disk on the image, at least the image's size, and an image can't be deleted while a VM uses it:\n"
      "\n"
      "  apiVersion: %s\n"
      "  kind: VirtualMachine\n"
      "  metadata:\n"
      "    name: web\n"
      "  spec:\n"
      "    diskImage: noble\n"
      "    profile: t1-1x1\n"
      "    diskSizeGiB: 20",
      api::GroupAPIVersion("compute"));
}

constexpr const char* kCreateLong =
    "Create an image from a disk artifact in an OCI registry (vost image push makes one: the disk\n"
    "artifact type with one qcow2 layer). The location pulls the artifact as it pulls tenants' images:\n"
    "anonymously, or with its own registry credentials from a repository that its image settings allow\n"
    "(vost location images). It tests and converts the qcow2 as it does an uploaded file. A tag is\n"
    "resolved by the location when the image is made (status.sourceDigest).\n"
    "\n"
    "The command reads the artifact first for its disk's size, which counts toward the quota\n"
    "storage.imageGiB; --size-bytes gives the size instead, and the registry is not read.";

std::string pushLong() {
  return go::sprintf(
      "Push a qcow2 file to an OCI registry as a disk artifact: an OCI manifest of artifact type\n"
      "%s with an empty config and one layer, the file unchanged (media type\n"
      "%s, title disk.qcow2). A reference without tag or digest is\n"
      "pushed as latest. It is pushed with your registry credentials as the container tools keep them\n"
      "(docker login, podman login and their credential helpers).\n"
      "\n"
      "Only the file's first bytes are checked here (a qcow2 header); the location tests the disk when an\n"
      "image is made from it (vost image create --registry).",
      kDiskArtifactType, kDiskLayerType);
}

// Registry credentials as the container tools keep them, read when a
// registry asks; requests end with ctx.
ociclient::Options registryOptions(const httpx::Context& ctx) {
  ociclient::Options opts;
  opts.ctx = ctx;
  opts.keychain = ociclient::defaultKeychain();
  return opts;
}

// The qcow2's size from the disk artifact ref names, read before the
// location is asked for anything.
int64_t diskArtifactSize(const std::string& text) {
  // Parsed outside the try below, so a malformed reference fails with the parser's own message and
  // not as a failed read.
  ociref::Reference ref = ociref::parseReference(text);
  httpx::Context ctx = bg().withCancel();
  httpx::InterruptScope interrupt(ctx);
  ociartifact::Artifact artifact;
  try {
    artifact = ociartifact::Get(ctx, ref, registryOptions(ctx));
  } catch (const go::Error& e) {
    // Wraps just the fetch: the refusals below are about what the artifact is, and get no
    // "reading" prefix.
    throw go::errorf("reading %s: %w", text, e);
  }
  // The type is tested before the layer, so that an artifact of another sort, such as a kit, is
  // named as such and not reported as lacking a layer.
  if (artifact.Type() != kDiskArtifactType)
    throw go::errorf("%s isn't a disk artifact (%s): push one with vost image push", text, kDiskArtifactType);
  auto layer = artifact.Layer(kDiskLayerType);
  if (!layer) throw go::errorf("%s has no %s layer", text, kDiskLayerType);
  // This is the length of the qcow2 file as a layer, not the virtual size of the disk in it: a
  // pushed file of 1004 bytes gives 1004.
  return layer->size;
}

// The image's cells of the NODES column: the nodes, then those it is being copied to.
std::string nodesCell(const api::ImageStatus& st) {
  // With nodes a and b and a copy under way to c the cell is "a,b,(copying to c)"; with no nodes
  // yet it is "(copying to c)", without a leading comma.
  std::string cell = join(st.nodes, ",");
  if (st.copyTo.empty()) return cell;
  if (!cell.empty()) cell += ",";
  return cell + "(copying to " + join(st.copyTo, ",") + ")";
}

}  // namespace

void checkImageName(const std::string& name) {
  if (!api::ValidName(name)) throw go::errorf("%q: an image's name is a lowercase name (a-z, 0-9, -)", name);
}

std::string imagePath(std::string_view account, std::string_view project, std::string_view name) {
  auto kind = api::LookupKind("Image");
  return resourcePath(kind.info, account, project, name);
}

// Divides by 1024 until the value is below 1024 or the unit is TiB, then rounds. The unit is
// chosen before the rounding, so 1048575 prints as "1024 KiB" and not as "1 MiB".
std::string byteSize(int64_t n) {
  if (n < 1024) return go::sprintf("%d B", n);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Dividing by 1024 is exact in binary, so the one rounding is the text's.
  double v = static_cast<double>(n);
  // Starts one before the first unit. The early return above means n is at least 1024 here, so the
  // loop runs at least once and the index is valid.
  int unit = -1;
  // The bound on unit keeps the index inside kUnits: 5 PiB stays in the last unit and prints as
  // "5120 TiB".
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    unit++;
  }
  // One decimal always leaves a point in the text, and that point stops the stripping of zeros:
  // "20.0" becomes "20." and then "20", never "2".
  std::string text = go::formatFloat(v, 'f', 1);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + " " + kUnits[unit];
}

// False means that the kind is another one and nothing was written to the table. An empty list of
// images still gets the header and returns true.
bool printImages(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind != "Image") return false;
  table.header("NAME\tFORMAT\tSTATE\tUPLOADED\tDISK\tSTORED\tNODES\tAGE\tMESSAGE");
  for (const api::Object& obj : items) {
    // A spec or status this build can't read leaves its cells empty.
    api::ImageSpec spec = readImagePart<api::ImageSpec>(obj.spec);
    api::ImageStatus st = readImagePart<api::ImageStatus>(obj.status);
    std::string uploaded, disk, stored;
    // Just an image with an upload source has this cell, as received/total, for example "1 KiB/2
    // KiB"; one made from a registry leaves it empty.
    if (spec.source.upload) uploaded = byteSize(st.receivedBytes) + "/" + byteSize(spec.source.upload->sizeBytes);
    // Until the virtual size is known, DISK and STORED both stay empty instead of showing "0 B".
    if (st.virtualBytes > 0) {
      disk = byteSize(st.virtualBytes);
      stored = byteSize(st.storedBytes);
    }
    // The cells must keep the order of the header's columns. A status without a state is shown as
    // Uploading.
    table.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", obj.metadata.name, spec.format,
               st.state.empty() ? "Uploading" : st.state, uploaded, disk, stored, nodesCell(st),
               since(obj.metadata.createdAt), st.message);
  }
  return true;
}

CommandPtr imageCmd(globals& g) {
  auto cmd = std::make_unique<Command>("image", "Import disk images (qcow2, raw, vhdx, vmdk, vhd) into a project");
  cmd->longHelp = imageLong();
  cmd->addCommand(imageUploadCmd(g));
  cmd->addCommand(imageCreateCmd(g));
  auto push = std::make_unique<Command>(
      "push FILE REF", "Push a qcow2 to a registry as a disk artifact (for vost image create --registry)");
  push->longHelp = pushLong();
  push->example = "  vost image push noble.qcow2 registry.example.com/disks/noble:24.04";
  // imagePushCmd indexes args[0] and args[1] without a check of its own and relies on this count.
  push->args = command::exactArgs(2);
  push->run = imagePushCmd;
  cmd->addCommand(std::move(push));
  return cmd;
}

// The run function checks the name and the reference and finds the size before g.resolve(), so bad
// input ends the command before the location is asked. Then ensureImage makes or matches the
// image, and waitImage follows unless --no-wait is given.
CommandPtr imageCreateCmd(globals& g) {
  struct Flags {
    std::string registry;
    int64_t sizeBytes = 0;
    bool noWait = false;
  };
  // The flags are bound by address and filled in after this function has returned. The copy of the
  // pointer in the run function keeps them alive.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "create NAME --registry REF", "Create an image from a disk artifact in a registry (vost image push makes one)");
  cmd->longHelp = kCreateLong;
  cmd->example =
      "  vost image push noble.qcow2 registry.example.com/disks/noble:24.04\n"
      "  vost image create noble --registry registry.example.com/disks/noble:24.04";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->registry, "registry", "", "", "the disk artifact's reference");
  cmd->flags().int64Var(&f->sizeBytes, "size-bytes", "", 0, "its qcow2's size (read from the artifact if unset)");
  cmd->flags().boolVar(&f->noWait, "no-wait", "", false, "don't wait for the location to pull and convert it");
  cmd->markFlagRequired("registry");
  // g is held by reference, so the globals must outlive the command; f is held by value.
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    checkImageName(name);
    try {
      api::ValidateImageRef(f->registry);
    } catch (const go::Error& e) {
      throw go::errorf("--registry: %w", e);
    }
    // Zero is the flag's default and means unset; a negative value is treated alike and the
    // artifact is read.
    int64_t size = f->sizeBytes > 0 ? f->sizeBytes : diskArtifactSize(f->registry);
    Resolved r = g.resolve();
    api::ImageSpec spec;
    spec.source.registry = api::ImageRegistry{.ref = f->registry, .sizeBytes = size};
    // Fixed, since the layer type that diskArtifactSize accepts is the qcow2 one.
    spec.format = "qcow2";
    spec.Validate();
    std::string path = imagePath(r.account, r.project, name);
    // An image that exists with the same source and format passes here, so the same command can be
    // run again and goes on to the wait.
    ensureImage(*r.client, path, name, spec);
    std::ostream& out = c.outOrStdout();
    if (f->noWait) {
      out << go::sprintf("image %s made; the location pulls, checks and converts it (vost get images %s)\n", name,
                         name);
      return;
    }
    // Goes to the error stream so that standard output holds just the result, and is flushed
    // because the wait that follows can take hours.
    c.errOrStderr() << "Pulling, checking and converting on the location...\n";
    c.errOrStderr().flush();
    api::ImageStatus st = waitImage(*r.client, path, name);
    out << linef("image %s is Ready: %s from %s, a %s disk (%s stored)\n", name, st.digest, st.sourceDigest,
                 byteSize(st.virtualBytes), byteSize(st.storedBytes));
  };
  return cmd;
}

// Reads the first four bytes and compares them before any contact with the registry, then hands
// Push the path and not this descriptor.
void imagePushCmd(Command& cmd, const std::vector<std::string>& args) {
  const std::string& file = args[0];
  ociref::Reference ref = ociref::parseReference(args[1]);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw go::pathError("open", file, errno);
  char head[4];
  ssize_t n = 0;
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until four are there or the
  // file ends. A shorter file is no error here; got then says how many bytes of head are set.
  while (got < sizeof head && (n = ::read(fd, head + got, sizeof head - got)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      throw go::pathError("read", file, e);
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // The view has length got, so a file of three bytes "QFI" is unequal to the magic, and unset
  // bytes of head are not looked at.
  if (std::string_view(head, got) != kQcow2Magic)
    throw go::errorf("%s isn't a qcow2 file: convert it first (qemu-img convert -O qcow2), or vost image upload it",
                     file);
  httpx::Context ctx = bg().withCancel();
  httpx::InterruptScope interrupt(ctx);
  std::string digest = ociartifact::Push(
      ctx, ref, kDiskArtifactType,
      {{.Path = file, .Data = std::nullopt, .MediaType = std::string(kDiskLayerType), .Title = "disk.qcow2"}}, {}, {},
      registryOptions(ctx));
  // Prints the name with the digest in place of a tag, which pins exactly what was pushed.
  cmd.outOrStdout() << go::sprintf("%s@%s\n", ref.Name(), digest);
}

}  // namespace vost::cli
