// A zip package from outside (an upload, a download), read with libzip: every entry is
// listed and checked from the central directory before a byte is unpacked, and each entry
// is inflated with its checks (password verifier, authentication code, CRC, sizes) and
// counted against the limits while it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/zip/limits.h"

struct zip_error;
struct zip_source;

namespace zipio {

// A package that breaks a rule; the text names the entry and the rule.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  uint64_t index = 0;
  std::string name;  // a relative "/" path; a folder's without its trailing "/"
  bool folder = false;
  uint64_t size = 0;  // as the central directory declares it
  // WinZip AES entries are decrypted by libzip and inflated here, since the library checks
  // a CRC that AE-2 leaves 0.
  bool aes = false;
  int32_t method = 0;
  uint32_t crc = 0;
};

// A package lying in an open file: `size` bytes from `offset` on (an upload in the request's
// spooled body). The descriptor is duplicated: the caller keeps his own.
struct FileStretch {
  int fd = -1;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Turns an entry's name as stored into UTF-8; throws Refused for a name it cannot read.
// Without one, libzip's guess decides (UTF-8, else CP 437).
using NameDecoder = std::function<std::string(std::string_view stored)>;

class Package {
 public:
  // The package in memory. Throws Refused when it passes the limits, cannot be read, or
  // one of its entries breaks a rule: a name that is not a relative "/" path of at most
  // `name_bytes` (an empty, "." or ".." segment, a backslash, a drive prefix, a control
  // character), two entries on one path, an entry other than a file or folder, or, with a
  // password, an entry that is not WinZip AES encrypted (without one, an encrypted entry).
  Package(std::string bytes, std::string_view password, const Limits& limits);
  // The package read where it lies in a file, with the same checks.
  Package(const FileStretch& file, std::string_view password, const Limits& limits, NameDecoder decode = nullptr);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  // The entry of that name, or null.
  const Entry* Find(std::string_view name) const;

  // Inflates the file entry into `sink` in pieces. Throws Refused when the password does
  // not open it, its authentication code or CRC fails, its content is longer or shorter
  // than declared, or the package's unpacked total passes the limit.
  void Read(const Entry& entry, const std::function<void(std::string_view piece)>& sink);

 private:
  // Opens the archive on the source (which it takes, also when it fails) and checks the entries.
  void Open(zip_source* source, zip_error* error);

  struct Archive;
  std::string bytes_;
  std::string password_;
  Limits limits_;
  NameDecoder decode_;
  std::unique_ptr<Archive> archive_;
  std::vector<Entry> entries_;
  uint64_t unpacked_ = 0;
};

}  // namespace zipio
