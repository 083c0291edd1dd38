/*
 * Replaces five markup characters with entities in a single pass over the bytes, so an ampersand
 * it writes is not escaped again.
 */
#include "lib/util/html_escape.h"

namespace util::html {

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace util::html
