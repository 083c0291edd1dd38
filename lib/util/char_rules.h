// Character rules of names and identifiers: a set of allowed characters, written as the
// negated regular-expression class of the characters that break the rule.
#pragma once

#include <memory>
#include <string_view>

namespace re2 {
class RE2;
}

namespace util::detail {

class CharRule {
 public:
  // pattern: a negated class such as "[^0-9a-zA-Z\p{Han}]+" (RE2 syntax, UTF-8).
  explicit CharRule(std::string_view pattern);
  ~CharRule();

  // True when text holds a character outside the allowed set; bytes that are not UTF-8
  // count as such characters.
  bool BrokenBy(std::string_view text) const;

 private:
  std::unique_ptr<re2::RE2> outside_;
};

bool IsValidUtf8(std::string_view text);

}  // namespace util::detail
