// API paths of the generic verbs, and what they share with the commands of
// other groups: the path of a kind's collection or of one object, the
// location's own networks and subnets beside a project's, reading text files
// (byte-order marks and UTF-16), account names inside manifests, and copying
// a streamed reply to the output.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/kinds.h"
#include "api/v1/object.h"
#include "internal/gocompat/errors.h"
#include "internal/pseudonym/pseudonym.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

struct globals;

// One name as one path segment ("." and ".." refused): the SDK's.
using sdk::pathSegment;

// "/v1/projects/ACCOUNT/PROJECT/PLURAL", "/v1/accounts/ACCOUNT/PLURAL" or
// "/v1/location/PLURAL" by the kind's scope, and "/NAME" when name is not
// empty. Every part is one escaped segment (pathSegment).
std::string resourcePath(const api::KindInfo& kind, std::string_view account, std::string_view project,
                         std::string_view name);

// resourcePath, or with locationWide the location's own collection of a
// network, subnet, alert-rule or notification-channel kind; any other kind
// fails with "--location-wide is for networks and subnets ...".
std::string objectPath(const api::KindInfo& kind, bool locationWide, std::string_view account, std::string_view project,
                       std::string_view name);

// The names of the objects of the kind a type name names, in the resolved
// account and project, for shell completion; none on any failure.
std::vector<std::string> completeNames(globals& g, std::string_view typeName);

// A project's networks or subnets followed by the location's external ones
// that the project's list doesn't hold already; other kinds unchanged. A
// location list that can't be read adds nothing.
std::vector<api::Object> atLocationToo(sdk::Client& client, const api::KindInfo& kind, std::vector<api::Object> items,
                                       const httpx::Context& ctx = httpx::Context::background());

// After a failed request on one project object: for a missing network or
// subnet that the location has as an external one, throws the error that
// suggests --location-wide; otherwise returns, and the caller reports err
// unchanged.
void locationWideHint(sdk::Client& client, const api::KindInfo& kind, std::string_view account,
                      std::string_view project, std::string_view name, const std::exception& err,
                      const httpx::Context& ctx = httpx::Context::background());

// Text as every file the program reads is normalised: a UTF-8 byte-order mark
// dropped, UTF-16 with a byte-order mark converted to UTF-8 (a lone surrogate
// becomes U+FFFD). Throws "UTF-16 with an odd number of bytes".
std::string plainText(std::string bytes);
// What a file the program reads may hold at most, and what it is for the
// message: {64 << 20, "a manifest"}.
struct FileBound {
  size_t bytes;
  const char* what;
};

// PEM files: certificate chains, private keys and CA bundles, as the object
// model bounds its CA fields.
inline constexpr FileBound kPEMFile{64 << 10, "a PEM file"};

// A file past its bound: "NAME: more than 64 MiB; a manifest is at most
// 64 MiB" (NAME "-" for standard input). Callers that put the file's name in
// front of their errors leave this one as it is.
class FileTooLarge : public go::ErrorBase<FileTooLarge> {
 public:
  FileTooLarge(const std::string& name, FileBound bound);
};

// The file's bytes as they are, at most limit of them: a caller that refuses
// files past a size reads one byte more than it takes, so a huge file is never
// read whole. Throws "open PATH: ..." or "read PATH: ...".
std::string readFile(const std::string& path, size_t limit);
// The file's bytes, read no further than its bound (a device that never ends
// fails at once); FileTooLarge past it.
std::string readFile(const std::string& path, FileBound bound);
// The bytes of an open file (name for the messages), the same way.
std::string readAllFrom(int fd, const std::string& name, FileBound bound);
// The file's bytes through plainText. Throws the read error, FileTooLarge or
// plainText's error.
std::string readText(const std::string& path, FileBound bound);

// Account names of the platform in manifests rewritten to the names the
// location knows them by: metadata.account of every document and of every
// item of a list document. Only the changed names are rewritten in place;
// everything else (comments, layout) stays as written, and a stream in which
// nothing changes, or which doesn't read as YAML, is given back as it is.
std::string translateDocuments(std::string stream, const std::optional<pseudonym::NameMap>& names);

// Copies the body of a GET of path to out as it arrives; a status of 300 or
// more throws the APIError built from the reply. Ending ctx ends the copy
// (with ctx's error).
void streamGet(std::ostream& out, sdk::Client& client, const std::string& path,
               const httpx::Context& ctx = httpx::Context::background());
// streamGet of path + "?follow=true&tail=N" (follow only when following).
void streamOutput(std::ostream& out, sdk::Client& client, const std::string& path, int64_t tail, bool follow,
                  const httpx::Context& ctx = httpx::Context::background());

}  // namespace vost::cli
