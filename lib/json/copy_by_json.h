// CopyByJson: converts a value into another of a different shape by writing src as JSON
// text and reading that text into dst, through the Boost.JSON conversions of both types
// (value_from / value_to, or tag_invoke overloads of a record).
//
// Members of dst that the text does not mention keep their values: dst is first turned
// into a JSON value, the text's object is merged into it, and the result read back. A map
// (or a generic JSON object) takes the text's members one by one; a record also merges
// nested objects member by member, as a record field is filled in place. Lists and
// scalars are replaced. When reading fails, dst is left unchanged.
#pragma once

#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "lib/json/json.h"

namespace json {

namespace detail {
// Writes src as JSON text and reads it back; throws "unable to marshal src: ..." on failure.
value RoundTrip(const value& src);
// Members of from replace those of into; with deep, nested objects are merged as well.
void MergeInto(value& into, value from, bool deep);
// The text of a conversion failure, without the source location Boost.JSON appends.
std::string ConversionErrorText(const std::exception& e);

template <class T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
};
}  // namespace detail

template <class Dst, class Src>
void CopyByJson(Dst* dst, const Src* src) {
  if (dst == nullptr) throw std::invalid_argument("dst cannot be nil");
  if (src == nullptr) throw std::invalid_argument("src cannot be nil");

  value text_value;
  try {
    text_value = detail::RoundTrip(boost::json::value_from(*src));
  } catch (const std::invalid_argument&) {
    throw;
  } catch (const std::exception& e) {
    throw std::invalid_argument("unable to marshal src: " + detail::ConversionErrorText(e));
  }

  try {
    if constexpr (std::is_same_v<Dst, value>) {
      detail::MergeInto(*dst, std::move(text_value), false);
    } else if constexpr (std::is_same_v<Dst, object>) {
      if (!text_value.is_object()) throw std::invalid_argument("value is not an object");
      value current(std::move(*dst));
      detail::MergeInto(current, std::move(text_value), false);
      *dst = std::move(current.get_object());
    } else if constexpr (boost::json::has_value_from<Dst>::value) {
      value current = boost::json::value_from(*dst);
      detail::MergeInto(current, std::move(text_value), !detail::MapLike<Dst>);
      *dst = boost::json::value_to<Dst>(current);
    } else {
      *dst = boost::json::value_to<Dst>(text_value);
    }
  } catch (const std::exception& e) {
    throw std::invalid_argument("unable to unmarshal into dst: " + detail::ConversionErrorText(e));
  }
}

}  // namespace json
