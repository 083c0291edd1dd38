#include "lib/http/skipper.h"

#include <boost/regex.hpp>

#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "lib/http/context.h"

namespace http {

namespace skipper_detail {

// Byte prefixes, looked up by the byte that follows the part all of them share: a text is
// compared only with the prefixes that go on as it does.
class PrefixSet {
 public:
  explicit PrefixSet(const std::vector<std::string>& prefixes) {
    if (prefixes.empty()) return;
    shared_ = prefixes.front();
    for (const auto& p : prefixes) {
      size_t n = 0;
      while (n < shared_.size() && n < p.size() && shared_[n] == p[n]) ++n;
      shared_.resize(n);
    }
    for (const auto& p : prefixes) {
      if (p.size() == shared_.size()) {
        any_after_shared_ = true;
      } else {
        by_next_[static_cast<unsigned char>(p[shared_.size()])].push_back(p);
      }
    }
    empty_ = false;
  }

  bool AnyPrefixOf(std::string_view s) const {
    if (empty_ || !s.starts_with(shared_)) return false;
    if (any_after_shared_) return true;
    if (s.size() == shared_.size()) return false;
    for (const auto& p : by_next_[static_cast<unsigned char>(s[shared_.size()])]) {
      if (s.starts_with(p)) return true;
    }
    return false;
  }

 private:
  bool empty_ = true;
  std::string shared_;             // the beginning every prefix has
  bool any_after_shared_ = false;  // one prefix is that beginning alone
  std::array<std::vector<std::string>, 256> by_next_;  // by the byte after it
};

}  // namespace skipper_detail

using skipper_detail::PrefixSet;

SkipperFunc AllowPathPrefixSkipper(std::vector<std::string> prefixes) {
  return [set = std::make_shared<const PrefixSet>(prefixes)](const Context& c) { return set->AnyPrefixOf(c.Path()); };
}

SkipperFunc AllowPathPrefixNoSkipper(std::vector<std::string> prefixes) {
  return [set = std::make_shared<const PrefixSet>(prefixes)](const Context& c) { return !set->AnyPrefixOf(c.Path()); };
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
  return [set = std::make_shared<const PrefixSet>(prefixes)](const Context& c) {
    return set->AnyPrefixOf(JoinRouter(c.Method(), c.Path()));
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
