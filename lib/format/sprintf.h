// Printf-style formatting with the verbs the service's messages are written in:
// %s %v %+v %d %f %g %t %q %x %X %c %%, with flags "-+0 ", width and precision.
// Messages and log lines keep their format texts as written ("表[%s]不存在"), so one
// formatter serves errors, logs and answers alike.
//
// A verb whose argument is missing writes "%!v(MISSING)", an argument of the wrong kind
// "%!d(string=x)", surplus arguments "%!(EXTRA string=x)".
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace format {

// One argument of Sprintf, held by reference for the duration of the call.
class Arg {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kError, kJson, kJsonObject, kJsonArray };

  Arg(std::nullptr_t) : kind_(Kind::kNull) {}
  Arg(bool v) : kind_(Kind::kBool), b_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char>)
  Arg(T v) : kind_(Kind::kInt), i_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Arg(T v) : kind_(Kind::kUint), u_(v) {}
  Arg(double v) : kind_(Kind::kDouble), d_(v) {}
  Arg(float v) : kind_(Kind::kDouble), d_(v) {}
  Arg(std::string_view v) : kind_(Kind::kString), s_(v) {}
  Arg(const std::string& v) : kind_(Kind::kString), s_(v) {}
  Arg(const char* v) : kind_(v ? Kind::kString : Kind::kNull), s_(v ? v : "") {}
  Arg(const std::exception& e) : kind_(Kind::kError), e_(&e) {}
  Arg(const boost::json::value& v) : kind_(Kind::kJson), p_(&v) {}
  Arg(const boost::json::object& v) : kind_(Kind::kJsonObject), p_(&v) {}
  Arg(const boost::json::array& v) : kind_(Kind::kJsonArray), p_(&v) {}

  Kind kind() const { return kind_; }
  bool b() const { return b_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  std::string_view s() const { return s_; }
  const std::exception& error() const { return *e_; }
  const void* json() const { return p_; }

 private:
  Kind kind_;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string_view s_;
  const std::exception* e_ = nullptr;
  const void* p_ = nullptr;
};

std::string Vsprintf(std::string_view format, const Arg* args, size_t count);

template <class... T>
std::string Sprintf(std::string_view format, const T&... args) {
  if constexpr (sizeof...(T) == 0) {
    return Vsprintf(format, nullptr, 0);
  } else {
    const Arg list[] = {Arg(args)...};
    return Vsprintf(format, list, sizeof...(T));
  }
}

// The detailed text of an error for %+v: its text, then its stack when it carries one.
// The errors module installs the hook that knows its own error type.
using DetailFunc = std::string (*)(const std::exception&);
void SetErrorDetail(DetailFunc f);

// Shortest text that reads back as the same double, in plain notation for
// 1e-4 <= |v| < 1e21 and exponent notation otherwise (the %v form of a number).
std::string FormatFloat(double v);

// The %v text of a JSON value: a string as it stands, null as "<nil>", a double as
// FormatFloat writes it, anything else as compact JSON.
std::string JsonValueText(const boost::json::value& v);

// The text in double quotes as the %q verb writes it: \" \\ \n \r \t escaped, other
// control bytes and DEL as \xNN, everything else (UTF-8 included) as it is.
std::string Quote(std::string_view s);

}  // namespace format
