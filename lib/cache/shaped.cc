/*
 * Decodes JSON text into the shape a reader asks for and keeps text and decoded value together in
 * a process table. The loader runs only on a miss, and its exceptions pass through unwrapped with
 * nothing stored.
 */
#include "lib/cache/shaped.h"

#include "lib/cache/failures.h"

namespace cache {

std::optional<json::value> DecodeShaped(const std::string& text, const entity::ValueRecord* shape) {
  json::value v = json::Parse(text);
  if (v.is_null()) return std::nullopt;
  if (shape != nullptr) return json::value(shape->Normalize(v));
  return v;
}

void ReadShaped(ProcessTable<ShapedEntry>& table, const ProcessKey& key, json::value& target,
                const entity::ValueRecord* shape, const ShapedRead& errors, const std::function<std::string()>& load) {
  if (auto hit = table.Get(key)) {
    // Shapes are compared by address. A reader with another shape decodes the kept text on every
    // hit, and the entry stays in its first reader's shape.
    if (hit->shape == shape) {
      if (hit->decoded) target = *hit->decoded;
      return;
    }
    try {
      if (auto decoded = DecodeShaped(*hit->text, shape)) target = std::move(*decoded);
    } catch (const std::exception& e) {
      Fail(errors.hit_error, e);
    }
    return;
  }
  auto text = std::make_shared<const std::string>(load());
  std::optional<json::value> decoded;
  try {
    decoded = DecodeShaped(*text, shape);
  } catch (const std::exception& e) {
    Fail(errors.decode_error, e);
  }
  ShapedEntry entry{nullptr, shape, text};
  if (decoded) {
    // The copy to target must come before the move into the entry.
    target = *decoded;
    entry.decoded = std::make_shared<const json::value>(std::move(*decoded));
  }
  table.Set(key, std::move(entry));
}

}  // namespace cache
