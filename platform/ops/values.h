// The values the remote operations take and give back: loose JSON arguments, the target a
// reply's result is decoded into, the answers of the proxy and the flow engine, and the
// byte reader and writer of the backup streams.
#pragma once

#include <boost/json/value_to.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace platform::ops {

// A loose argument (a query, the data of a write): no value at all is absent and may be
// refused; a JSON null is present and is sent as "null".
using Value = std::optional<json::value>;

// Where a reply's result is decoded to: nowhere (absent), a JSON value, or any type that
// Boost.JSON converts to (records with their tag_invoke conversions, maps, lists).
class Target {
 public:
  Target() = default;
  Target(std::nullptr_t) {}
  Target(json::value* v) {
    if (v != nullptr) decode_ = [v](json::value parsed) { *v = std::move(parsed); };
  }
  template <class T>
    requires(!std::is_same_v<T, json::value> && !std::is_const_v<T>)
  Target(T* t) {
    if (t != nullptr) decode_ = [t](json::value parsed) { *t = boost::json::value_to<T>(parsed); };
  }

  bool present() const { return static_cast<bool>(decode_); }

  // Reads exactly one JSON document into the target; throws std::invalid_argument with
  // the reader's or the conversion's text (also for an absent target), leaving the
  // target as it was.
  void Decode(std::string_view bytes) const;

 private:
  std::function<void(json::value)> decode_;
};

// The answer of a data interface run by the data service, as it came.
struct ProxyResult {
  int32_t code = 0;     // the answer's HTTP status
  std::string headers;  // the answer's headers, in the data service's encoding
  std::string body;     // the answer's body, not decoded
};

// The flow engine's answer to a start: the job it runs.
struct RunResponse {
  std::string job;
};

// A query failure that still carries the reply's count (the table-data queries answer the
// count when only their result could not be decoded).
class CountedFailure : public errors::ResponseError {
 public:
  CountedFailure(const errors::ResponseError& error, int64_t count) : errors::ResponseError(error), count_(count) {}
  int64_t count() const { return count_; }

 private:
  int64_t count_;
};

// The archive source of an upload. Read fills up to `size` bytes and answers how many it
// wrote; it answers 0 only at the end of input. A failure throws.
class BackupReader {
 public:
  virtual ~BackupReader() = default;
  virtual size_t Read(char* buffer, size_t size) = 0;
};

// The archive sink of a download. Write takes the whole block and answers the count
// written; a failure throws.
class BackupWriter {
 public:
  virtual ~BackupWriter() = default;
  virtual size_t Write(std::string_view block) = 0;
};

}  // namespace platform::ops
