// Small helpers that many command groups share: whether output is a console,
// the first non-empty text, a merge-patch body, and showing a secret exactly
// once — on the screen or in a new file only its owner can read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "internal/command/command.h"
#include "internal/sensitive/bytes.h"
#include "sdk/body.h"
#include "sdk/client.h"

namespace vost::cli {

// True when the command writes to the process's standard output and that is a terminal.
bool stdoutIsTerminal(const command::Command& cmd);

std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts);

// Overwrites a secret's bytes and empties the text, so that no copy of ours
// outlives its use (a token, password or passphrase once it was shown).
void wipeSecret(std::string& s);
// wipeSecret of the text when the scope ends, whichever way it ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { wipeSecret(text); }
};

// A JSON document as a request body that the client sends unchanged as a JSON
// merge patch: the server changes the keys it names and keeps every other.
inline sdk::MergePatch mergePatch(std::string json) {
  return sdk::MergePatch{std::move(json)};
}

// The reply of a request that reveals a secret, read whole into a wiped
// buffer, so that no copy of it stays behind in ours (a reply read into a
// growing string leaves one at every move). A status of 300 or more throws
// the APIError built from the reply; a reply past limit bytes throws tooBig.
sensitive::Bytes readSecretReply(sdk::Client& client, std::string_view method, const std::string& path,
                                 const sdk::Body& body, size_t limit, std::string_view tooBig);

// A file the user named for output, open for writing.
struct OutputFile {
  int fd = -1;
  bool created = false;  // made by this open, so it goes again when it can't be written whole
};

// Opens path for a value only its owner may read. It is never written
// through a symbolic link, nor into a pipe, a device or another user's file
// (which would stay theirs, readable by them): a new file is created with
// mode 0600; unless exclusive, an existing regular file of the user is
// tightened to 0600 and emptied. With exclusive, anything at path fails.
OutputFile openOutputFile(const std::string& path, bool exclusive);

// What openOutputFile(path, false) would refuse, found without creating or
// changing anything: for a request whose answer is to go there (an audited
// reveal), so that a bad path fails before the request is made.
void checkOutputFile(const std::string& path);

// Writes the parts to path opened with openOutputFile and flushes them to
// disk. A file made here that could not be written whole is removed again,
// so no half-written secret is left behind. Throws the first failure.
void writeOutputFile(const std::string& path, std::initializer_list<std::string_view> parts, bool exclusive);

// Writes text and a line end to a new file at path, created exclusively with
// mode 0600 (writeOutputFile).
void writeSecretFile(const std::string& path, std::string_view text);

// Fails when something exists at path (or can't be looked up); empty path is fine.
void checkRecoveryFile(const std::string& path);

// What a secret printed once stands for, should standard output not take
// it: the error is "LOST (writing standard output: <reason>): REMEDY".
struct ShownOnce {
  std::string_view lost;    // "the location key was rotated but its recovery copy could not be written"
  std::string_view remedy;  // "rotate again and keep the new copy"
};

// The recovery copy of a location key, shown once: written to path, or printed.
void showRecoveryKey(const command::Command& cmd, const std::string& path, std::string_view keyID,
                     std::string_view recovery, const ShownOnce& once);

// A console recovery code, shown once: written to path, or printed.
void showConsoleCode(const command::Command& cmd, const std::string& path, int64_t number, std::string_view code,
                     const ShownOnce& once);

}  // namespace vost::cli
