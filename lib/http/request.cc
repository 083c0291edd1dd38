#include "lib/http/request.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace http {

Request::Request(std::string m, std::string t) : method(std::move(m)) { SetTarget(std::move(t)); }

namespace {

// A browser sends some characters of a query unescaped ("[", "{", "|", the bytes of
// UTF-8 text; WHATWG's query set escapes only space, quote, "#", "<" and ">"), which
// RFC 3986 does not allow: they are read as if escaped, as Go's server reads them.
// A bad escape ("%zz") stays bad.
std::string EscapeLoose(std::string_view t) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(t.size());
  for (unsigned char ch : t) {
    bool loose = ch >= 0x80 || std::string_view("\"<>[\\]^`{|}").find(static_cast<char>(ch)) != std::string_view::npos;
    if (!loose) {
      out += static_cast<char>(ch);
      continue;
    }
    out += '%';
    out += kHex[ch >> 4];
    out += kHex[ch & 15];
  }
  return out;
}

}  // namespace

void Request::SetTarget(std::string t) {
  target = std::move(t);
  auto parsed = boost::urls::parse_origin_form(target);
  std::string escaped;
  if (!parsed && !target.empty() && target[0] == '/') {
    escaped = EscapeLoose(target);
    parsed = boost::urls::parse_origin_form(escaped);
  }
  if (!parsed) {
    // A target as sent by a proxy ("http://host/path") is also accepted.
    auto absolute = boost::urls::parse_absolute_uri(target);
    if (!absolute) throw std::invalid_argument("malformed request target: " + target);
    parsed = *absolute;
  }
  boost::urls::url_view u = *parsed;
  path = u.path();
  if (path.empty()) path = "/";
  raw_path = std::string(u.encoded_path());
  raw_query = std::string(u.encoded_query());
  query_.clear();
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;  // "a+b" in a query is "a b", as browsers send forms
  for (auto p : u.params(opts)) query_.emplace_back(p.key, p.has_value ? p.value : std::string());
}

std::string Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query_) {
    if (k == name) return v;
  }
  return {};
}

bool Request::HasQuery(std::string_view name) const {
  for (const auto& [k, v] : query_) {
    if (k == name) return true;
  }
  return false;
}

MultipartForm& Request::Form() {
  if (!form_) {
    std::string boundary = MultipartBoundary(headers.Get("Content-Type"));
    if (boundary.empty()) {
      throw errors::New400ErrResponse(errors::codes::kBadRequest, nullptr,
                                      "request Content-Type isn't multipart/form-data");
    }
    try {
      form_ = std::make_unique<MultipartForm>(MultipartForm::Parse(body, boundary));
    } catch (const std::invalid_argument& e) {
      // A body that does not parse is the caller's fault: answer 400, not 500, with the
      // parser's finding as the message (it is about the caller's own bytes).
      throw errors::Wrap400ErrResponse(std::current_exception(), errors::codes::kBadRequest, nullptr, "%s", e.what());
    }
  }
  return *form_;
}

}  // namespace http
