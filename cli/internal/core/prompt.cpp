#include "cli/internal/core/prompt.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>

#include "cli/internal/core/termmode.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {

const go::Sentinel errEOF("EOF");

namespace {

std::shared_ptr<const go::Error> stdinError(int e) {
  std::string text = std::strerror(e);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::make_shared<go::Error>("read /dev/stdin: " + text);
}

// Standard input, buffered once for the whole process.
class StdinReader {
 public:
  // Up to and including the next '\n'. err is null, errEOF's error (the
  // input ended first) or the read's failure.
  std::string readLine(std::shared_ptr<const go::Error>& err) {
    std::string line;
    readLine(err, [&](char* p, size_t n) { line.append(p, n); });
    return line;
  }

  // The same into dst, at most cap bytes of the line; returns the line's
  // whole length, more than cap when it did not fit (the rest is read and
  // dropped). The line's bytes are wiped from the buffer.
  size_t readLineInto(char* dst, size_t cap, std::shared_ptr<const go::Error>& err) {
    size_t total = 0;
    readLine(err, [&](char* p, size_t n) {
      if (total < cap) std::memcpy(dst + total, p, std::min(n, cap - total));
      total += n;
      OPENSSL_cleanse(p, n);
    });
    return total;
  }

  // Everything up to the end of the input, at most cap bytes, into dst;
  // returns the bytes read. What the buffer held is wiped there.
  size_t readAllInto(char* dst, size_t cap) {
    std::lock_guard lock(mu_);
    size_t n = std::min(cap, end_ - start_);
    std::memcpy(dst, buf_ + start_, n);
    OPENSSL_cleanse(buf_ + start_, n);
    start_ += n;
    while (n < cap) {
      ssize_t got = ::read(STDIN_FILENO, dst + n, cap - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw *stdinError(errno);
      if (got == 0) break;
      n += static_cast<size_t>(got);
    }
    return n;
  }

 private:
  // Hands the next line to take, piece by piece as the buffer holds it.
  void readLine(std::shared_ptr<const go::Error>& err, const std::function<void(char*, size_t)>& take) {
    std::lock_guard lock(mu_);
    err.reset();
    while (true) {
      for (size_t i = start_; i < end_; i++) {
        if (buf_[i] == '\n') {
          take(buf_ + start_, i + 1 - start_);
          start_ = i + 1;
          return;
        }
      }
      take(buf_ + start_, end_ - start_);
      start_ = end_ = 0;
      ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
      if (n > 0) {
        end_ = static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      err = n == 0 ? go::toError(errEOF.error()) : stdinError(errno);
      return;
    }
  }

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

// A line typed with echo off, as the terminal handed it over, edited in
// place: backspaces take back a byte, carriage returns are dropped, the line
// end ends it. Returns the length left.
size_t typedSecret(char* p, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (c == '\n') break;
    if (c == '\r') continue;
    if (c == '\b') {
      if (w > 0) w--;
      continue;
    }
    p[w++] = c;
  }
  if (w < n) OPENSSL_cleanse(p + w, n - w);
  return w;
}

// A line typed at the console, not shown: echo off, the line still edited
// and ended by the terminal, Ctrl-C still a signal.
void echoOff(struct termios& t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ICANON | ISIG;
  t.c_iflag |= ICRNL;
}

// Writes a question to out, then reads the line that answers it; the end of
// input answers with what came before it.
std::string answerLine(std::ostream& out, std::string_view question) {
  out << question;
  out.flush();
  std::shared_ptr<const go::Error> err;
  std::string raw = stdinReader().readLine(err);
  if (err && !go::is(*err, errEOF)) throw go::errorf("reading the answer: %w", *err);
  return raw;
}

}  // namespace

bool askYes(std::ostream& out, std::string_view question) {
  std::string answer = go::toLower(go::trimSpace(answerLine(out, question)));
  return answer == "y" || answer == "yes";
}

bool askWord(std::ostream& out, std::string_view prompt, std::string_view word) {
  return go::trimSpace(answerLine(out, prompt)) == word;
}

void confirmYes(std::ostream& out, const YesNo& q) {
  if (!stdinIsTerminal()) {
    if (q.noTerminal == NoTerminal::Proceed) return;
    if (q.noTerminal == NoTerminal::Refuse) throw go::Error(std::string(q.refused));
  }
  if (!askYes(out, q.question)) throw go::Error(std::string(q.declined));
}

void confirmWord(std::ostream& out, const TypedWord& t) {
  if (!stdinIsTerminal()) {
    if (!t.notTerminal.empty()) throw go::Error(std::string(t.notTerminal));
    throw go::errorf("not a terminal: pass --yes to %s", t.word);
  }
  if (!askWord(out, t.prompt, t.word)) throw go::Error(std::string(t.declined));
}

void confirmWord(std::ostream& out, std::string_view word, std::string_view prompt) {
  confirmWord(out, {.prompt = std::string(prompt), .word = word});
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
    TerminalMode hidden(STDIN_FILENO, echoOff, "\n");
    writeStderr(prompt);
    line = stdinReader().readLine(err);
  }
  writeStderr("\n");
  line.resize(typedSecret(line.data(), line.size()));
  // Ctrl-D after some text ends the line as Enter does.
  if (err && !(go::is(*err, errEOF) && !line.empty())) throw *err;
  return line;
}

size_t readHiddenLine(std::string_view prompt, std::span<char> buf) {
  std::shared_ptr<const go::Error> err;
  size_t n;
  {
    TerminalMode hidden(STDIN_FILENO, echoOff, "\n");
    writeStderr(prompt);
    n = stdinReader().readLineInto(buf.data(), buf.size(), err);
  }
  writeStderr("\n");
  size_t len = typedSecret(buf.data(), std::min(n, buf.size()));
  if (n > buf.size()) return n;
  if (err && !(go::is(*err, errEOF) && len > 0)) throw *err;
  return len;
}

size_t readStdin(std::span<char> buf) {
  return stdinReader().readAllInto(buf.data(), buf.size());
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
