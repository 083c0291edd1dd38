/*
 * Decodes a project's loose settings document into the typed values that logging in works with.
 * Small readers fetch one key each: a missing or null key gives the zero value, and a value of the
 * wrong kind throws with the key's path in the message. The scalar readers accept a null object,
 * so the result of ObjectAt can go straight into them and an absent block falls through to the
 * defaults. DecodeProjectSettings combines them and either returns a complete result or throws.
 */
#include "core/login/project_settings.h"

#include <cmath>
#include <stdexcept>

namespace login::logic {

namespace {

// `key` is looked up, while `path` serves just the error message. The returned pointer points into
// `doc`, so it must not outlive it.
const json::object* ObjectAt(const json::object& doc, std::string_view key, std::string_view path) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) throw std::invalid_argument("设置项 " + std::string(path) + " 不是对象");
  return &v->get_object();
}

int64_t IntegerAt(const json::object* doc, std::string_view key, std::string_view path) {
  if (doc == nullptr) return 0;
  const json::value* v = doc->if_contains(key);
  if (v == nullptr || v->is_null()) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return int64_t(v->get_uint64());
  // Fractions are cut toward zero, so 2.9 counts as 2. NaN and the infinities fall to the throw
  // below.
  if (v->is_double() && std::isfinite(v->get_double())) return int64_t(v->get_double());
  throw std::invalid_argument("设置项 " + std::string(path) + " 不是数字");
}

bool BoolAt(const json::object* doc, std::string_view key, std::string_view path) {
  if (doc == nullptr) return false;
  const json::value* v = doc->if_contains(key);
  if (v == nullptr || v->is_null()) return false;
  // No conversion is tried: 0, 1 or the text "true" is refused.
  if (!v->is_bool()) throw std::invalid_argument("设置项 " + std::string(path) + " 不是布尔值");
  return v->get_bool();
}

std::string TextAt(const json::object* doc, std::string_view key, std::string_view path) {
  if (doc == nullptr) return {};
  const json::value* v = doc->if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) throw std::invalid_argument("设置项 " + std::string(path) + " 不是文本");
  return std::string(v->get_string());
}

// For example, {"count":5,"duration":{"time":300}} gives count 5 and time 300; without the
// duration, time stays 0.
ProjectSettings::ErrorLogin ErrorLoginOf(const json::object& doc, std::string_view key) {
  const std::string name(key);
  const json::object* block = ObjectAt(doc, key, name);
  ProjectSettings::ErrorLogin out;
  out.count = IntegerAt(block, "count", name + ".count");
  // ObjectAt takes a reference, unlike the scalar readers, so an absent block must be ruled out
  // before it is dereferenced.
  if (block) out.time = IntegerAt(ObjectAt(*block, "duration", name + ".duration"), "time", name + ".duration.time");
  return out;
}

ProjectSettings::Limit LimitOf(const json::object& doc, std::string_view key) {
  const std::string name(key);
  const json::object* block = ObjectAt(doc, key, name);
  // Braces evaluate left to right, so when both keys are of the wrong kind the error names the
  // type.
  return {TextAt(block, "type", name + ".type"), IntegerAt(block, "count", name + ".count")};
}

// userExpand is a loose document: an object, or the JSON text of one.
json::object UserExpandOf(const json::object& doc) {
  const json::value* v = doc.if_contains("userExpand");
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) {
    // Empty text is not valid JSON, so it is treated like an absent key before it can reach the
    // parser.
    if (v->get_string().empty()) return {};
    json::value parsed = json::Parse(v->get_string());
    if (!parsed.is_object()) throw std::invalid_argument("设置项 userExpand 不是对象");
    return std::move(parsed.get_object());
  }
  if (!v->is_object()) throw std::invalid_argument("设置项 userExpand 不是对象");
  return v->get_object();
}

}  // namespace

ProjectSettings DecodeProjectSettings(const json::object& doc) {
  ProjectSettings s;
  s.error_login = ErrorLoginOf(doc, "errorLogin");
  s.error_login_admin = ErrorLoginOf(doc, "errorLoginAdmin");
  s.login_page_id = TextAt(ObjectAt(doc, "rectption_login_page", "rectption_login_page"), "id",
                           "rectption_login_page.id");
  s.not_show_code = BoolAt(&doc, "notShowCode", "notShowCode");

  // This local copy must stay alive while the role limits are read, because `roles` below points
  // into it.
  const json::object expand = UserExpandOf(doc);
  s.no_repeat_pwd = BoolAt(&expand, "noRepeatPwd", "userExpand.noRepeatPwd");
  if (const json::object* roles = ObjectAt(expand, "roleLoginLimit", "userExpand.roleLoginLimit")) {
    s.role_limit_enable = BoolAt(roles, "enable", "roleLoginLimit.enable");
    s.role_limit_global = IntegerAt(ObjectAt(*roles, "globalSetting", "roleLoginLimit.globalSetting"), "count",
                                    "roleLoginLimit.globalSetting.count");
    // The list is decoded even when `enable` is false, so a malformed entry fails the whole
    // decoding of a switched-off block too.
    if (const json::value* list = roles->if_contains("specificSetting"); list && !list->is_null()) {
      if (!list->is_array()) throw std::invalid_argument("设置项 roleLoginLimit.specificSetting 不是列表");
      for (const json::value& entry : list->get_array()) {
        if (!entry.is_object()) throw std::invalid_argument("设置项 roleLoginLimit.specificSetting 的元素不是对象");
        const json::object* role = ObjectAt(entry.get_object(), "role", "specificSetting.role");
        // An entry {"role":{"id":"r1"},"count":2} becomes id "r1", an empty name and count 2.
        // Entries without a role and repeated roles are kept as well, in list order.
        s.role_limits.push_back({TextAt(role, "id", "specificSetting.role.id"),
                                 TextAt(role, "name", "specificSetting.role.name"),
                                 IntegerAt(&entry.get_object(), "count", "specificSetting.count")});
      }
    }
  }

  s.login_duration = IntegerAt(ObjectAt(doc, "loginDuration", "loginDuration"), "time", "loginDuration.time");
  s.login_limit = LimitOf(doc, "loginLimit");
  s.login_limit_admin = LimitOf(doc, "loginLimitAdmin");
  s.no_op_expire = IntegerAt(&doc, "noOpExpire", "noOpExpire");
  s.no_op_expire_admin = IntegerAt(&doc, "noOpExpireAdmin", "noOpExpireAdmin");
  return s;
}

}  // namespace login::logic
