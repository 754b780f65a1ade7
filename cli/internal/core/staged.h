// Output that reaches its destination whole or not at all.
//
// A command's standard output is whole or empty: a list or report that fails
// part-way (its third page answers 500, the connection drops) prints nothing
// but the error, so `vost ... -o json > file` never leaves a truncated file
// that looks like a result. What a command writes is staged and copied out
// only once it has all of it. Small output stays in memory; past a few MiB it
// moves to an unnamed temporary file in $TMPDIR (or /tmp), so memory stays
// bounded however long the list is; the file has no name, belongs to the
// process alone and vanishes with it, also when the command fails or is
// killed. The pages of a long JSON or YAML list come packed (zstd), so they
// take a fraction of that room.
//
// Most commands need none of this directly:
//   - a list of objects:      printList(out, client, path, format, kind);     (printer.h)
//   - a list filtered first:  ListPrinter p(out, format, kind); ... p.add(std::move(o)); ... p.finish();
//     (ListPrinter stages by itself: nothing reaches out before finish())
//   - anything else written piece by piece while requests are still being made:
//       StagedOutput staged(cmd.outOrStdout());
//       staged << ...;        // any number of requests and writes
//       staged.commit();      // after the last request succeeded
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace vost::cli {

// Staged output past this size moves from memory to the temporary file.
constexpr size_t kStageMemory = 2 << 20;

// A piece of output compressed ahead of staging, on any thread
// (OutputStage::pack): the long pages of a JSON or YAML list take several
// times less room, so they seldom reach the temporary file at all, and the
// thread that keeps the output in order only stores them.
struct PackedText {
  std::string bytes;  // a zstd frame, or the text itself (packed false)
  size_t size = 0;    // the text's length
  bool packed = false;
};

// Bytes held until commit(). Not copyable; destroying a stage that was not
// committed drops what it held.
class OutputStage {
 public:
  explicit OutputStage(size_t memoryLimit = kStageMemory);
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // Throws when the temporary file can't be written (a full disk).
  void append(std::string_view s);
  void append(PackedText&& p);
  // The text, compressed where that pays. Thread-safe.
  static PackedText pack(std::string_view text);
  // Writes everything staged to out and flushes it, then empties the stage.
  // Where out is the process's standard output and nothing was packed, the
  // bytes go from the temporary file to it in the kernel, without passing
  // through memory. Throws when out refuses them (checkWritten).
  void commit(std::ostream& out);
  // Bytes of output staged so far.
  size_t size() const { return size_; }
  // Whether the stage moved to its temporary file.
  bool spilled() const { return fd_ >= 0; }

 private:
  // A run of stored bytes that is either output as it stands or one packed
  // frame.
  struct Segment {
    size_t stored = 0;
    size_t size = 0;
    bool packed = false;
  };
  void store(std::string_view s);
  void spill();
  void drain();
  void commitPacked(std::ostream& out);

  size_t limit_;
  size_t size_ = 0;    // output bytes
  size_t stored_ = 0;  // bytes in buf_ and the file
  std::string buf_;    // everything (in memory) or what the file still lacks
  int fd_ = -1;
  bool inMemoryOnly_ = false;      // no temporary file could be made
  std::vector<Segment> segments_;  // only once a packed piece came
};

// An output stream over an OutputStage: write to it as to the command's
// output, then commit().
class StagedOutput : public std::ostream {
 public:
  explicit StagedOutput(std::ostream& out, size_t memoryLimit = kStageMemory);
  ~StagedOutput() override;
  // Copies everything written to the destination and flushes it. Throws
  // staging and write failures.
  void commit();

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(OutputStage& stage);
    void push();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    OutputStage& stage_;
    char area_[64 * 1024];
  };
  std::ostream& out_;
  OutputStage stage_;
  Buf buf_;
};

}  // namespace vost::cli
