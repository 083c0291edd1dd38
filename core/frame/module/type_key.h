// A key and a readable name per type that need only the type's declaration, so that the
// object graph can hold and hand on an object whose class the caller never includes
// (`typeid` needs the full class).
#pragma once

#include <string_view>
#include <type_traits>

namespace frame {

// Distinct for every type without its const and volatile; the same in every unit of the
// program (an inline variable has one address).
using TypeKey = const void*;

namespace detail {
template <class T>
struct TypeTag {
  static constexpr char id = 0;
};

// The type as the compiler spells it in this function's signature ("... [with T = x::Y]"
// or "... [T = x::Y]"); the whole signature when that form is not found.
template <class T>
constexpr std::string_view SpelledType() {
  std::string_view signature = __PRETTY_FUNCTION__;
  const std::string_view marker = "T = ";
  auto start = signature.find(marker);
  if (start == std::string_view::npos) return signature;
  start += marker.size();
  auto end = signature.find_first_of(";]", start);
  if (end == std::string_view::npos) end = signature.size();
  return signature.substr(start, end - start);
}
}  // namespace detail

template <class T>
constexpr TypeKey TypeKeyOf() {
  return &detail::TypeTag<std::remove_cv_t<T>>::id;
}

// The type's name for messages ("role::logic::Role").
template <class T>
constexpr std::string_view TypeNameOf() {
  return detail::SpelledType<std::remove_cv_t<T>>();
}

}  // namespace frame
