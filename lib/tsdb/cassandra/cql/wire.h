// The protocol's notations ([int], [short], [string], [bytes], ...) over a byte buffer:
// a writer that appends them big-endian and a reader that takes them off with every
// length checked against what is left.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cql {

// Bytes that do not hold what the protocol says they hold.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends to a buffer it owns, so calls must come in the order of the fields on the wire.
class Writer {
 public:
  void Byte(uint8_t v) { out_.push_back(char(v)); }
  void Short(uint16_t v) { Big(v, 2); }
  void Int(int32_t v) { Big(uint32_t(v), 4); }
  void Long(int64_t v) { Big(uint64_t(v), 8); }
  void Raw(std::string_view bytes) { out_.append(bytes); }
  void String(std::string_view s) {
    Short(uint16_t(s.size()));
    Raw(s);
  }
  void LongString(std::string_view s) {
    Int(int32_t(s.size()));
    Raw(s);
  }
  // [bytes]: a null value is length -1.
  void Bytes(const std::optional<std::string>& b) {
    // Null is written as ff ff ff ff, while an empty string gets length 0, so the two stay
    // distinct for Reader::Bytes.
    if (!b) return Int(-1);
    LongString(*b);
  }
  void ShortBytes(std::string_view b) { String(b); }
  void StringList(const std::vector<std::string>& list) {
    Short(uint16_t(list.size()));
    for (const auto& s : list) String(s);
  }
  void StringMap(const std::map<std::string, std::string>& m) {
    Short(uint16_t(m.size()));
    // The map iterates in key order, so equal maps give equal bytes.
    for (const auto& [k, v] : m) {
      String(k);
      String(v);
    }
  }
  // Writes an [int] at `at` (a length reserved earlier).
  void PatchInt(size_t at, int32_t v) {
    // Overwrites four bytes in place, with shifts of 24, 16, 8 and 0. They must already have been
    // written, for example by Int(0) at the size() noted beforehand.
    for (int i = 0; i < 4; ++i) out_[at + i] = char(uint32_t(v) >> (24 - 8 * i));
  }
  size_t size() const { return out_.size(); }
  std::string& bytes() { return out_; }
  // Moves the buffer out, so any patching has to be done before this call.
  std::string Take() { return std::move(out_); }

 private:
  void Big(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(char(v >> (8 * i)));
  }
  std::string out_;
};

// Borrows its input: the views it returns point into that buffer and are valid only as long as it
// is. The list and map readers copy their strings. Every read goes through Take, so a short frame
// ends in DecodeError.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  uint8_t Byte() { return uint8_t(Take(1)[0]); }
  uint16_t Short() { return uint16_t(Big(2)); }
  int32_t Int() { return int32_t(uint32_t(Big(4))); }
  int64_t Long() { return int64_t(Big(8)); }
  std::string_view String() { return Take(Short()); }
  std::string_view LongString() { return Take(Length(Int(), "long string")); }
  // [bytes]: nullopt for a null value (negative length).
  std::optional<std::string_view> Bytes() {
    const int32_t n = Int();
    // Any negative length counts as null, not just -1; LongString throws for the same lengths.
    if (n < 0) return std::nullopt;
    return Take(size_t(n));
  }
  std::string_view ShortBytes() { return Take(Short()); }
  std::vector<std::string> StringList() {
    std::vector<std::string> out(Short());
    for (auto& s : out) s = std::string(String());
    return out;
  }
  std::map<std::string, std::string> StringMap() {
    std::map<std::string, std::string> out;
    for (uint16_t n = Short(); n > 0; --n) {
      // The key needs a statement of its own: in an assignment the right side is evaluated first,
      // so out[String()] = String() would take the value's bytes as the key. A repeated key keeps
      // its last value.
      std::string k(String());
      out[k] = std::string(String());
    }
    return out;
  }
  std::map<std::string, std::vector<std::string>> StringMultimap() {
    std::map<std::string, std::vector<std::string>> out;
    for (uint16_t n = Short(); n > 0; --n) {
      std::string k(String());
      out[k] = StringList();
    }
    return out;
  }
  std::string_view Take(size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap, and comparing with the remainder
    // avoids an overflow in at_ + n. A refused read leaves at_ where it was.
    if (n > in_.size() - at_) throw DecodeError("frame cut short: " + std::to_string(n) + " bytes wanted, " +
                                                std::to_string(in_.size() - at_) + " left");
    std::string_view out = in_.substr(at_, n);
    at_ += n;
    return out;
  }
  size_t left() const { return in_.size() - at_; }

 private:
  // Cast directly, -1 would become a huge size and be reported as a frame cut short; this check
  // names the real cause.
  static size_t Length(int32_t n, const char* what) {
    if (n < 0) throw DecodeError(std::string("negative length of a ") + what);
    return size_t(n);
  }
  uint64_t Big(size_t n) {
    std::string_view b = Take(n);
    uint64_t v = 0;
    for (char c : b) v = (v << 8) | uint8_t(c);
    return v;
  }
  std::string_view in_;
  size_t at_ = 0;
};

}  // namespace cql
