// The company directories' lookups by phone that a user write binding a user to one asks:
// the messaging accounts implement them.
#pragma once

#include <string>

#include "lib/context/context.h"

namespace frame::ports {

// The ids of a person in the company directories, looked up by mobile number when a user
// write binds the user to one. The messaging accounts implement it and offer it to the
// user module, built after them.
class PhoneLookups {
 public:
  virtual ~PhoneLookups() = default;
  // The directory's "userid"; a failed lookup throws.
  // Codes: messaging::codes::kOutsideTokenFailed (the directory's token not obtained).
  virtual std::string DingTalkUserID(const ctx::Context& c, const std::string& project,
                                     const std::string& mobile) const = 0;
  virtual std::string WeChatWorkUserID(const ctx::Context& c, const std::string& project,
                                       const std::string& mobile) const = 0;
};

}  // namespace frame::ports
