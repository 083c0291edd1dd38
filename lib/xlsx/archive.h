// The workbook's archive and its XML parts as event streams, for the reader's own files.
// Failures inside are thrown as PartError and turned into a `Failure` at the reader's edge.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/xlsx/reader.h"

namespace xlsx::detail {

struct PartError {
  std::string part;
  std::string reason;
};

class Archive {
 public:
  // Takes the bytes of a workbook; refuses what is no zip or holds too many members.
  Archive(std::string bytes, const Limits& limits);
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  bool Has(const std::string& part) const;

  // One member opened for reading, as long as its archive lives.
  class Member {
   public:
    Member(Member&& other) noexcept;
    Member& operator=(Member&&) = delete;
    ~Member();
    // Inflates up to `capacity` bytes into `into`; 0 at the end. Every byte counts against
    // the workbook's inflated limit.
    size_t Read(char* into, size_t capacity);

   private:
    friend class Archive;
    Member(Archive& archive, std::string part, void* file);
    Archive& archive_;
    std::string part_;
    void* file_;  // the library's open member
  };
  // Opens a member; an encrypted one, one of a compression other than stored or deflated,
  // and a missing one are refused.
  Member Open(const std::string& part);

 private:
  std::unique_ptr<std::string> bytes_;  // the archive reads them in place
  struct Handle;
  std::unique_ptr<Handle> handle_;
  size_t inflated_left_;
};

// What a part's XML says, as events with local names (any prefix taken off). A handler may
// throw: the parse stops and the exception comes out of ParseXml.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // attributes: name, value, name, value, ..., null.
  virtual void Start(std::string_view name, const char** attributes) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view text) = 0;
};

// Parses a member of the archive; broken XML and a document type declaration are refused.
void ParseXml(Archive& archive, const std::string& part, XmlHandler& handler);

// An attribute's value by local name, or null.
const char* Attribute(const char** attributes, std::string_view local_name);

}  // namespace xlsx::detail
