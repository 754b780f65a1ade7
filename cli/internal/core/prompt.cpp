#include "cli/internal/core/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include "cli/internal/core/termmode.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {

const go::Sentinel errEOF("EOF");

namespace {

// Standard input, buffered once for the whole process.
class StdinReader {
 public:
  // Up to and including the next '\n'. err is null, errEOF's error (the
  // input ended first) or the read's failure.
  std::string readLine(std::shared_ptr<const go::Error>& err) {
    std::lock_guard lock(mu_);
    std::string line;
    err.reset();
    while (true) {
      for (size_t i = start_; i < end_; i++) {
        if (buf_[i] == '\n') {
          line.append(buf_ + start_, i + 1 - start_);
          start_ = i + 1;
          return line;
        }
      }
      line.append(buf_ + start_, end_ - start_);
      start_ = end_ = 0;
      ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
      if (n > 0) {
        end_ = static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        err = go::toError(errEOF.error());
      } else {
        std::string text = std::strerror(errno);
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        err = std::make_shared<go::Error>("read /dev/stdin: " + text);
      }
      return line;
    }
  }

 private:
  std::mutex mu_;
  char buf_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

StdinReader& stdinReader() {
  static StdinReader reader;
  return reader;
}

void writeStderr(std::string_view text) {
  std::cerr << text;
  std::cerr.flush();
}

// What a prompt asks for: "Location name: " -> "location name".
std::string promptName(std::string_view prompt) {
  if (prompt.size() > 1 && prompt.ends_with(": ")) prompt.remove_suffix(2);
  std::string name(prompt);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// A line typed with echo off, as the terminal handed it over: backspaces
// take back a byte, carriage returns are dropped, the line end ends it.
std::string typedSecret(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\n') break;
    if (c == '\r') continue;
    if (c == '\b') {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

bool askYes(std::ostream& out, std::string_view question) {
  out << question;
  out.flush();
  std::shared_ptr<const go::Error> err;
  std::string raw = stdinReader().readLine(err);
  if (err && !go::is(*err, errEOF)) throw go::errorf("reading the answer: %w", *err);
  std::string answer = go::toLower(go::trimSpace(raw));
  return answer == "y" || answer == "yes";
}

bool stdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

std::string readPassword(std::string_view prompt) {
  if (const char* env = std::getenv("VOST_PASSWORD"); env && *env) return env;
  std::shared_ptr<const go::Error> err;
  if (!stdinIsTerminal()) {
    writeStderr(prompt);
    std::string line = stdinReader().readLine(err);
    if (err) throw *err;
    return std::string(go::trimSpace(line));
  }
  std::string line;
  {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    TerminalMode hidden(
        STDIN_FILENO,
        [](struct termios& t) {
          t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
          t.c_lflag |= ICANON | ISIG;
          t.c_iflag |= ICRNL;
        },
        "\n");
    writeStderr(prompt);
    line = stdinReader().readLine(err);
  }
  writeStderr("\n");
  std::string secret = typedSecret(line);
  // Ctrl-D after some text ends the line as Enter does.
  if (err && !(go::is(*err, errEOF) && !secret.empty())) throw *err;
  return secret;
}

std::string readLine(std::string_view prompt) {
  writeStderr(prompt);
  std::shared_ptr<const go::Error> err;
  std::string raw = stdinReader().readLine(err);
  std::string line(go::trimSpace(raw));
  if (!line.empty()) return line;
  std::string name = promptName(prompt);
  if (!err || go::is(*err, errEOF)) throw go::errorf("no %s given", name);
  throw go::errorf("reading the %s: %w", name, *err);
}

}  // namespace vost::cli
