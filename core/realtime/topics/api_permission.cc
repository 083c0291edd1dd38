// "apipermission": a refused API call another service announces, stored as one row of the
// project's "api_permission", stamped at insertion.
#include <string>

#include "core/realtime/logic.h"
#include "core/realtime/topics/decode.h"
#include "core/realtime/topics/topics.h"
#include "lib/entity/kinds.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"

namespace realtime::topics {
namespace {

// The members the row takes, by their JSON types: texts, and "user" a document with a
// text "id".
void CheckTypes(const json::object& doc) {
  for (const char* key : {"id", "url", "method", "content", "time", "remoteAddr"}) TextMember(doc, key);
  const json::object user = ObjectMember(doc, "user");
  TextMember(user, "id");
}

}  // namespace

void Topics::ApiPermission(const Parts& parts, const std::string& body) const {
  if (!d_.violations || !PartsOk(parts, 3)) return;
  const std::string& project = parts[1];
  auto doc = BodyObject(body, "接收的数据解序列化为对象失败:%s");
  if (!doc) return;
  if (const json::value* user = doc->if_contains("user"); user && user->is_string()) {
    (*doc)["user"] = json::object{{"id", user->as_string()}};
  }
  try {
    CheckTypes(*doc);
  } catch (const std::exception& e) {
    logger::Errorf("接收的数据解序列化为越权结构体失败:%s", e.what());
    return;
  }
  entity::Row row;
  try {
    entity::APIPermissionSchema().ToEntity(*doc);  // a "time" that is no time fails here
    doc->erase("time");                             // the row is stamped at insertion
    row = entity::APIPermissionSchema().ToEntity(*doc);
  } catch (const std::exception&) {
    logger::Errorf("接收的数据转换为接口越权实体失败:%s", errors::Text(std::current_exception()));
    return;
  }
  try {
    if (!d_.violations->ProjectHeld(project)) {
      logger::Errorf("项目 %s api越权调用记录保存失败:%s", project, "项目不存在");
      return;
    }
    d_.violations->Save(ctx::Context(), project, row);
  } catch (const std::exception&) {
    logger::Errorf("项目 %s api越权调用记录保存失败:%s", project, errors::Text(std::current_exception()));
  }
}

}  // namespace realtime::topics
