// The number a realtime point's stored text holds under "value", read without building a
// document when the text is a flat object of plain members (as the acquisition writes it).
#pragma once

#include <optional>
#include <string_view>

namespace record::query::logic {

// What the quick read found: the member's number, a text that holds none (no object, no
// "value", or one that is no number), or a text it does not take on (nested values,
// escapes, bytes beyond ASCII, a repeated "value", a number out of range), which the
// caller reads with the full parser.
struct QuickPointValue {
  enum class Kind { kNumber, kNoNumber, kUnsure };
  Kind kind = Kind::kUnsure;
  double number = 0;
};

QuickPointValue ReadPointValueQuickly(std::string_view text);

}  // namespace record::query::logic
