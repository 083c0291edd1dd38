#include "lib/http/skipper.h"

#include <boost/regex.hpp>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "lib/http/context.h"

namespace http {

namespace skipper_detail {

bool HasAnyPrefix(std::string_view s, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    if (s.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace skipper_detail

SkipperFunc AllowPathPrefixSkipper(std::vector<std::string> prefixes) {
  return [prefixes = std::move(prefixes)](const Context& c) { return skipper_detail::HasAnyPrefix(c.Path(), prefixes); };
}

SkipperFunc AllowPathPrefixNoSkipper(std::vector<std::string> prefixes) {
  return [prefixes = std::move(prefixes)](const Context& c) { return !skipper_detail::HasAnyPrefix(c.Path(), prefixes); };
}

SkipperFunc AllowMatchRegexpSkipper(std::vector<std::string> expressions) {
  // Compiled once: the expressions are fixed when the skipper is made.
  auto compiled = std::make_shared<std::vector<boost::regex>>();
  for (const auto& e : expressions) {
    try {
      compiled->emplace_back(e, boost::regex::perl | boost::regex::no_mod_m);
    } catch (const boost::regex_error& err) {
      throw std::invalid_argument("invalid regular expression " + e + ": " + err.what());
    }
  }
  return [compiled](const Context& c) {
    for (const auto& r : *compiled) {
      if (boost::regex_search(c.Path(), r)) return true;
    }
    return false;
  };
}

SkipperFunc AllowMethodAndPathPrefixSkipper(std::vector<std::string> prefixes) {
  return [prefixes = std::move(prefixes)](const Context& c) {
    return skipper_detail::HasAnyPrefix(JoinRouter(c.Method(), c.Path()), prefixes);
  };
}

std::string JoinRouter(std::string_view method, std::string_view path) {
  std::string out;
  out.reserve(method.size() + path.size() + 1);
  for (char ch : method) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (path.empty() || path.front() != '/') out += '/';
  out.append(path);
  return out;
}

bool SkipHandler(const Context& c, const std::vector<SkipperFunc>& skippers) {
  for (const auto& s : skippers) {
    if (s(c)) return true;
  }
  return false;
}

}  // namespace http
