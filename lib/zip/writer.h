// A zip package written as one stream, for downloads: every entry deflated and followed by
// a data descriptor, made by and needing version 2.0, without times, comments or
// permission bits; with a password, each entry WinZip AES encrypted (AE-2, 256-bit key).
// Output goes to the sink through a buffer of 4096 bytes. With more than one deflate
// thread, each entry's data is deflated in blocks on that many workers (parallel_deflate.h):
// still one deflate stream per entry, at the same level.
//
//   zipio::StreamWriter zip([&](std::string_view bytes) { answer.Write(bytes); });
//   zip.Begin("dashboard.json", password);
//   zip.Write(text);
//   zip.Close();  // the central directory
//
// The format's 32-bit fields bound a package to 65,535 entries and 4 GiB; a write past
// either throws std::length_error. Callers that must not fail halfway check the sizes first
// (FitsPlainZip).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zipio {

class DeflatePool;

// Whether `entries` entries holding `content_bytes` in all stay inside the format's limits
// however they compress.
bool FitsPlainZip(uint64_t entries, uint64_t content_bytes, uint64_t name_bytes);

class StreamWriter {
 public:
  using Sink = std::function<void(std::string_view bytes)>;

  explicit StreamWriter(Sink sink, unsigned deflate_threads = 1);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Ends the entry being written, if any, and starts the next; encrypted when the password
  // is not empty.
  void Begin(std::string_view name, std::string_view password = {});
  void Write(std::string_view data);
  // Ends the last entry, writes the central directory and flushes. Nothing is written
  // after a failure, so a package cut short has no central directory.
  void Close();

 private:
  struct Entry;
  void EndEntry();
  void Deflate(const char* data, size_t size, bool finish);
  void Emit(std::string_view bytes);  // entry data, through the encryption when on
  void Put(std::string_view bytes);   // package bytes, through the buffer
  void Flush();

  Sink sink_;
  std::unique_ptr<DeflatePool> pool_;  // null: entries deflated on the caller's thread
  std::string buffer_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  struct Current;
  std::unique_ptr<Current> current_;
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace zipio
