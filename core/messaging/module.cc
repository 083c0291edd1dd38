/*
 * Wires the messaging accounts together from their settings section and the shared graph. The four
 * outside services use one HTTP client and differ only in base address. The phone directories are
 * offered to the graph for other modules, while the WeChat and SMS logic goes into the handler
 * that the route table calls. The module returned at the end shares ownership of that handler.
 */
#include "core/messaging/module.h"

#include "core/messaging/settings.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/http_client/client.h"

namespace messaging {

namespace {

class MessagingModule : public frame::Module {
 public:
  explicit MessagingModule(std::shared_ptr<const handler::Messaging> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Messaging> handler_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  const settings::Messaging& s = graph.Section<settings::Messaging>("Messaging");
  http_client::Options options;
  options.ca_file = s.ca_file;
  auto client = std::make_shared<http_client::Client>(options);
  logic::Services services;
  services.wechat = std::make_shared<store::Outside>(s.wechat_url, client);
  services.wechat_work = std::make_shared<store::Outside>(s.wechat_work_url, client);
  services.dingtalk = std::make_shared<store::Outside>(s.dingtalk_url, client);
  services.sms = std::make_shared<store::Outside>(s.sms_url, client);
  const auto settings = graph.Use<setting::store::SettingRows>();
  // One cache object serves both the directories and the WeChat logic, over the graph's Redis
  // client.
  auto tokens = std::make_shared<store::TokenCache>(graph.redis);

  graph.Offer<frame::ports::PhoneLookups>(std::make_shared<logic::Directories>(services, settings, *tokens));

  logic::WeChat::Deps d;
  d.service = services.wechat;
  d.settings = settings;
  d.tokens = tokens;
  d.db = graph.db;
  d.users = graph.Use<user::store::Reads>();
  // May be null: ProcessEvent tests the pointer and then skips the invalidation.
  d.cache = graph.Find<frame::ports::UserCache>();
  d.verification_token = s.wechat_token;
  // Consumes d, so each dependency must be set above this line.
  auto wechat = std::make_shared<const logic::WeChat>(std::move(d));
  auto sms = std::make_shared<const logic::Sms>(services.sms, settings);
  return std::make_shared<MessagingModule>(
      std::make_shared<const handler::Messaging>(std::move(wechat), std::move(sms), graph.token_authority));
}

}  // namespace messaging
