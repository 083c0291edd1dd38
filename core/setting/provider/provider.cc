#include "core/setting/provider/provider.h"

#include <stdexcept>
#include <string>

#include "api/api.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/format/sprintf.h"
#include "lib/grpc/metadata.h"

namespace setting::provider {

SettingProvider::SettingProvider(std::shared_ptr<const logic::Document> reads,
                                 std::shared_ptr<const logic::Access> access,
                                 std::shared_ptr<const auth::Auther> tokens)
    : reads_(std::move(reads)), access_(std::move(access)), tokens_(std::move(tokens)) {}

void SettingProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option;
  if (!request.query().empty()) {
    try {
      option = db::QueryOption::FromJson(json::Parse(request.query()));
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("unmarshal query err,%s", e.what()));
    }
  }
  const auto md = rpc::metadata::GetMetaData(c);
  if (md.token.empty()) throw std::runtime_error("无Token认证信息");
  if (md.project_id.empty()) throw std::runtime_error("无项目信息");
  const std::string user_id = tokens_->ParseUserID(md.token).user_id;
  const auto secrets =
      access_->Privileged(c, md.project_id, user_id) ? logic::Secrets::kClear : logic::Secrets::kMasked;
  const logic::Found found = reads_->Query(c, md.project_id, std::move(option), secrets);
  std::string text;
  try {
    text = json::Marshal(found.doc);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("序列化数据错误,%s", e.what()));
  }
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(std::move(text));
}

}  // namespace setting::provider
