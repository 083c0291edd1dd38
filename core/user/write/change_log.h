// The user logic's operation logs, written through the operation-log writer: the login
// entry, and the change entries with their "logHandle" message. A log never fails the
// operation it records.
#pragma once

#include <string>

#include "core/user/logic_impl.h"

namespace user::logic {

class ChangeLog {
 public:
  explicit ChangeLog(const Deps& deps);

  void WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                     const std::string& message, const std::string& type, const std::string& user_id,
                     const std::string& user_name, const json::object& content) const;
  // `old_content` null: a deletion.
  void WriteUserLog(const ctx::Context& c, const std::string& project, const Caller& caller,
                    const std::string& message, const std::string& type, const std::string& user_id,
                    const json::value& content, const json::value* old_content) const;

 private:
  const Deps& deps_;
};

}  // namespace user::logic
