// Header fields of a request or an answer: names compare without letter case, a name
// may repeat, and the order of arrival is kept.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, or empty text.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name with one.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Equal but for the letter case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);
// The text without the spaces and tabs around it (the optional white space of a field).
std::string_view TrimBlanks(std::string_view s);

}  // namespace http
