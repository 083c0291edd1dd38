#include "lib/auth/session_marks.h"

#include <charconv>

#include "lib/json/json.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"

namespace auth {
namespace {

std::string MarksKey(const std::string& project) { return naming::CacheHash(project, "loginValidFrom"); }

}  // namespace

std::optional<int64_t> SessionMarks::ValidFrom(const std::string& project, const std::string& user) const {
  const std::optional<std::string> text = redis_->HGet(MarksKey(project), user);
  if (!text) return std::nullopt;
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  // A mark that does not read ends every token: refusing is the safe side.
  if (ec != std::errc() || end != text->data() + text->size()) return INT64_MAX;
  return ms;
}

void SessionMarks::EndSessions(const std::string& project, const std::string& user) const {
  using namespace std::chrono;
  const int64_t now = duration_cast<milliseconds>(clock_().time_since_epoch()).count();
  redis_->HSet(MarksKey(project), redisdb::FieldValues{{user, std::to_string(now)}});
  redis_->HDel(naming::LoginHash(project), {user});
  redis_->Do({"PUBLISH", std::string(kSessionMarksChannel),
              json::Marshal(json::object{{"project", project}, {"user", user}})});
  // The server hands a published message to every subscriber's connection before it reads
  // the next command: once this round trip is answered the change is on its way into
  // every instance's subscription, where the mirror's `current` sees it.
  redis_->Do({"PING"});
}

}  // namespace auth
