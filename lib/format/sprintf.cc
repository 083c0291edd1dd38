/*
 * Expands a printf-style text against a list of typed arguments and returns the result. Vsprintf
 * walks the text once, copies literal runs, parses each conversion into a Directive and passes it
 * with the next argument to FormatOne, which picks a builder by verb and argument kind and leaves
 * the width to Pad. A mismatch between verb and argument becomes a "%!" marker in the output
 * instead of an exception. FormatFloat, JsonValueText and Quote serve as building blocks and can
 * also be called alone. The one piece of shared state is the error-detail hook, read when %+v
 * meets an error.
 */
#include "lib/format/sprintf.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace format {
namespace {

// Null until SetErrorDetail runs, and %+v then writes just what(). It is atomic because one thread
// may install the hook while others are formatting.
std::atomic<DetailFunc> error_detail{nullptr};

// One conversion of a format text ("%-8.3f"): its flags, width, precision and verb.
struct Directive {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  // -1 means "not given": Pad then finds the width no larger than the body and adds nothing. A
  // negative precision likewise counts as absent in Float, Integer and %s.
  int width = -1;
  int precision = -1;
  char verb = 0;
};

// Names the kind inside the mismatch and EXTRA markers. The three JSON kinds share the name
// "json".
const char* KindName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kNull: return "<nil>";
    case Arg::Kind::kBool: return "bool";
    case Arg::Kind::kInt: return "int";
    case Arg::Kind::kUint: return "uint";
    case Arg::Kind::kDouble: return "float64";
    case Arg::Kind::kString: return "string";
    case Arg::Kind::kError: return "error";
    default: return "json";
  }
}

// The width counts bytes, not characters, so "中" already fills three. Minus wins over zero, and
// zeros are used just for numeric bodies; other text is filled with spaces even when the 0 flag is
// set.
void Pad(std::string& out, std::string_view body, const Directive& directive, bool numeric) {
  int n = static_cast<int>(body.size());
  if (directive.width <= n) {
    out.append(body);
    return;
  }
  size_t fill = directive.width - n;
  if (directive.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    // Zeros go between the sign and the digits: "%05d" of -42 has body "-42" and fill 2, which
    // gives "-0042" and not "00-42".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out.append(body.substr(0, sign));
    out.append(fill, '0');
    out.append(body.substr(sign));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

// Call it for the three JSON kinds alone: json() is an untyped pointer, the kind is the sole
// record of its real type, and the default branch casts to an array.
std::string JsonText(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kJson:
      return JsonValueText(*static_cast<const boost::json::value*>(a.json()));
    case Arg::Kind::kJsonObject:
      return boost::json::serialize(*static_cast<const boost::json::object*>(a.json()));
    default:
      return boost::json::serialize(*static_cast<const boost::json::array*>(a.json()));
  }
}

std::string Integer(const Arg& a, const Directive& directive, int base, bool upper) {
  bool neg = a.kind() == Arg::Kind::kInt && a.i() < 0;
  // Negating in unsigned arithmetic keeps the smallest int64 well defined; its magnitude, 2^63,
  // does not fit in an int64.
  uint64_t mag = a.kind() == Arg::Kind::kInt ? (neg ? 0 - static_cast<uint64_t>(a.i()) : a.i()) : a.u();
  // Base 2 is the longest case, with 64 digits for a 64-bit value.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, res.ptr);
  if (upper)
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Precision is a minimum digit count, applied before the sign is added: "%.5d" of -42 gives
  // "-00042".
  if (directive.precision >= 0 && static_cast<int>(digits.size()) < directive.precision)
    digits.insert(0, directive.precision - digits.size(), '0');
  std::string sign = neg ? "-" : directive.plus ? "+" : directive.space ? " " : "";
  return sign + digits;
}

std::string Float(double v, const Directive& directive) {
  char verb = directive.verb == 'v' ? 'g' : directive.verb;
  std::string body;
  if (std::isnan(v)) {
    body = "NaN";
  } else if (std::isinf(v)) {
    body = v > 0 ? (directive.plus ? "+Inf" : "Inf") : "-Inf";
  } else if ((verb == 'g' || verb == 'G') && directive.precision < 0) {
    // Without a precision, %v and %g take the shortest round-trip text, not the six significant
    // digits of the C library's %g.
    body = FormatFloat(v);
    if (directive.plus && v >= 0) body.insert(0, "+");
  } else {
    char fmtbuf[16];
    // Builds a C format for the remaining cases, with six as the default precision: "%+.2f"
    // becomes "%+.2f" again, without the width, which Pad applies afterwards.
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%%s.%d%c", directive.plus ? "+" : "",
                  directive.precision < 0 ? 6 : directive.precision, verb);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmtbuf, v);
    body = buf;
  }
  return body;
}

// Writes the mismatch marker: verb 'd' with the string "x" gives "%!d(string=x)". Width and
// precision play no part in it.
void Bad(std::string& out, char verb, const Arg& a, std::string_view value) {
  out += "%!";
  out += verb;
  out += '(';
  out += KindName(a);
  out += '=';
  out.append(value);
  out += ')';
}

// The %v text of an argument; `plus` asks for the detailed form of errors.
std::string Value(const Arg& a, bool plus) {
  switch (a.kind()) {
    case Arg::Kind::kNull: return "<nil>";
    case Arg::Kind::kBool: return a.b() ? "true" : "false";
    case Arg::Kind::kInt: return std::to_string(a.i());
    case Arg::Kind::kUint: return std::to_string(a.u());
    case Arg::Kind::kDouble: return FormatFloat(a.d());
    case Arg::Kind::kString: return std::string(a.s());
    case Arg::Kind::kError: {
      // The hook is loaded once into a local, so the pointer tested is the pointer called.
      if (plus) {
        if (auto f = error_detail.load()) return f(a.error());
      }
      return a.error().what();
    }
    default: return JsonText(a);
  }
}

// Appends one argument under one directive. Each verb accepts certain kinds and sends the rest to
// Bad, so an unsuitable argument still shows its kind and value in the message.
void FormatOne(std::string& out, const Directive& directive, const Arg& a) {
  using K = Arg::Kind;
  bool is_int = a.kind() == K::kInt || a.kind() == K::kUint;
  switch (directive.verb) {
    case 'v':
      if (a.kind() == K::kDouble) return Pad(out, Float(a.d(), directive), directive, true);
      if (is_int) return Pad(out, Integer(a, directive, 10, false), directive, true);
      return Pad(out, Value(a, directive.plus), directive, false);
    case 's':
      // The comparison relies on the order of Arg::Kind, where the JSON kinds come last; a new
      // kind placed after kJson would be accepted by %s too.
      if (a.kind() == K::kString || a.kind() == K::kError || a.kind() >= K::kJson) {
        std::string s = Value(a, false);
        // For %s, precision is a maximum length in bytes: "%.2s" of "abc" gives "ab".
        if (directive.precision >= 0 && static_cast<int>(s.size()) > directive.precision) s.resize(directive.precision);
        return Pad(out, s, directive, false);
      }
      return Bad(out, directive.verb, a, Value(a, false));
    case 'q':
      if (a.kind() == K::kString || a.kind() == K::kError) return Pad(out, Quote(Value(a, false)), directive, false);
      return Bad(out, directive.verb, a, Value(a, false));
    case 'd':
      if (is_int) return Pad(out, Integer(a, directive, 10, false), directive, true);
      // An integer inside a JSON value is unwrapped and formatted again as a plain argument, so
      // flags and width still apply. A JSON double or string falls through to the marker.
      if (a.kind() == K::kJson) {
        auto& v = *static_cast<const boost::json::value*>(a.json());
        if (v.is_int64()) return FormatOne(out, directive, Arg(v.get_int64()));
        if (v.is_uint64()) return FormatOne(out, directive, Arg(v.get_uint64()));
      }
      return Bad(out, directive.verb, a, Value(a, false));
    case 'x':
    case 'X':
      if (is_int) return Pad(out, Integer(a, directive, 16, directive.verb == 'X'), directive, true);
      if (a.kind() == K::kString) {
        std::string hex;
        char buf[4];
        // Iterating as unsigned char keeps bytes from 0x80 up to two hex digits; a negative char
        // would be widened to a longer number. "ab" gives "6162".
        for (unsigned char c : a.s()) {
          std::snprintf(buf, sizeof buf, directive.verb == 'x' ? "%02x" : "%02X", c);
          hex += buf;
        }
        return Pad(out, hex, directive, false);
      }
      return Bad(out, directive.verb, a, Value(a, false));
    case 'o':
      if (is_int) return Pad(out, Integer(a, directive, 8, false), directive, true);
      return Bad(out, directive.verb, a, Value(a, false));
    case 'b':
      if (is_int) return Pad(out, Integer(a, directive, 2, false), directive, true);
      return Bad(out, directive.verb, a, Value(a, false));
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (a.kind() == K::kDouble) return Pad(out, Float(a.d(), directive), directive, true);
      if (a.kind() == K::kJson && static_cast<const boost::json::value*>(a.json())->is_number()) {
        double v = static_cast<const boost::json::value*>(a.json())->to_number<double>();
        return Pad(out, Float(v, directive), directive, true);
      }
      return Bad(out, directive.verb, a, Value(a, false));
    case 't':
      if (a.kind() == K::kBool) return Pad(out, a.b() ? "true" : "false", directive, false);
      return Bad(out, directive.verb, a, Value(a, false));
    case 'c':
      if (is_int) {
        // Encode the code point as UTF-8.
        uint32_t cp = static_cast<uint32_t>(a.kind() == K::kInt ? a.i() : a.u());
        std::string s;
        if (cp < 0x80) {
          s += static_cast<char>(cp);
        } else if (cp < 0x800) {
          s += static_cast<char>(0xC0 | (cp >> 6));
          s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          // 0x4F60 takes this branch and gives E4 BD A0, the three bytes of "你".
          s += static_cast<char>(0xE0 | (cp >> 12));
          s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          s += static_cast<char>(0xF0 | (cp >> 18));
          s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return Pad(out, s, directive, false);
      }
      return Bad(out, directive.verb, a, Value(a, false));
    default:
      return Bad(out, directive.verb, a, Value(a, false));
  }
}

}  // namespace

void SetErrorDetail(DetailFunc f) { error_detail.store(f); }

// Rearranges the digits of the shortest scientific form into plain notation. 1234.5 arrives as
// "1.2345e+03": the digits are "12345" and the exponent is 3, so the point goes after the fourth
// digit.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back as the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  bool neg = sci[0] == '-';
  std::string digits;
  for (char c : sci.substr(neg ? 1 : 0, e - (neg ? 1 : 0)))
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    // The exponent has at least two digits, so 0.00001 becomes "1e-05".
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
    out.append(-exp - 1, '0');
    out += digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    out += digits;
    // The digits end before the units place, so zeros fill the gap: 100 has digits "1" and
    // exponent 2 and gets two of them.
    out.append(exp + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, exp + 1);
    out += '.';
    out += digits.substr(exp + 1);
  }
  return out;
}

std::string JsonValueText(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  // Only a double at the top level is written this way; one nested in an object or array gets
  // Boost's own notation through serialize.
  if (v.is_double()) return FormatFloat(v.get_double());
  if (v.is_null()) return "<nil>";
  return boost::json::serialize(v);
}

// `next` is the argument cursor. A conversion takes one argument, a '*' may take one before it,
// and "%%" takes none; whatever remains at the end is reported as EXTRA.
std::string Vsprintf(std::string_view f, const Arg* args, size_t count) {
  std::string out;
  out.reserve(f.size() + 16 * count);
  size_t next = 0;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      size_t j = f.find('%', i);
      if (j == std::string_view::npos) j = f.size();
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive directive;
    // Flags come in any order and may repeat. A leading 0 is consumed here, so in "%05d" the zero
    // is a flag and the width is 5.
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-') directive.minus = true;
      else if (fl == '+') directive.plus = true;
      else if (fl == '0') directive.zero = true;
      else if (fl == ' ') directive.space = true;
      else if (fl == '#') directive.sharp = true;
      else break;
    }
    auto number = [&](int& target) {
      // "%*d" with 5 and 42 takes the width from the first argument and prints the second. If the
      // next argument is not a signed integer, it is not consumed and the field keeps its default.
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (next < count && args[next].kind() == Arg::Kind::kInt) target = static_cast<int>(args[next++].i());
        return;
      }
      int n = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') n = (n < 0 ? 0 : n * 10) + (f[i++] - '0');
      target = n;
    };
    number(directive.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      number(directive.precision);
      // A point without digits means precision zero, so "%.f" of 3.0 prints "3".
      if (directive.precision < 0) directive.precision = 0;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    directive.verb = f[i++];
    if (directive.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= count) {
      out += "%!";
      out += directive.verb;
      out += "(MISSING)";
      continue;
    }
    FormatOne(out, directive, args[next++]);
  }
  if (next < count) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < count; ++k) {
      if (k > next) out += ", ";
      out += KindName(args[k]);
      out += '=';
      out += Value(args[k], false);
    }
    out += ')';
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // The bytes must be unsigned: as negative chars, the bytes of UTF-8 text would pass the
  // control-character test and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace format
