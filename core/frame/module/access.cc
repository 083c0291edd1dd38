/*
 * Maps an access kind to its fixed name; without a default label, compilers that check switches
 * can warn about a kind left out.
 */
#include "core/frame/module/access.h"

namespace frame {

std::string_view AccessName(Access kind) {
  switch (kind) {
    case Access::kPublic:
      return "public";
    case Access::kUser:
      return "user";
    case Access::kOwn:
      return "own";
    case Access::kAdmin:
      return "admin";
    case Access::kRoot:
      return "root";
    case Access::kService:
      return "service";
    case Access::kUndeclared:
      break;
  }
  return "undeclared";
}

}  // namespace frame
