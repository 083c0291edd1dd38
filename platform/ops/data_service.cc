// The data-interface proxy: the data service runs one interface with the input map and
// answers its HTTP-style reply.
#include "dataService/ds.pb.h"
#include "platform/ops/forms.h"
#include "platform/ops/operations.h"

namespace platform::ops {

ProxyResult Operations::DataInterfaceProxy(const ctx::Context& c, const std::string& project_id,
                                           const std::string& key, const std::optional<json::object>& data) {
  if (key.empty()) throw apierrors::Msg("key为空");
  if (!data) throw apierrors::Msg("请求数据为空");
  client::Service& service = forms::Connect(services_, &client::Services::data_service);
  const Value input = json::value(*data);
  dataService::Request request;
  request.set_key(key);
  request.set_data(forms::Encode(&input, "序列化请求数据错误,%s", true));

  const ctx::Context call_context = CallContext(c, Header::kProject, project_id);
  const std::string bytes =
      forms::Call(services_, service, "/dataService.DataService/Proxy", call_context, request.SerializeAsString());
  dataService::ProxyResponse reply;
  if (!reply.ParseFromString(bytes)) throw NewMsg("请求错误, %s", "the reply is no proxy response");
  // A true status is success whatever HTTP status the interface answered.
  if (!reply.status()) throw ProxyFailure({reply.code(), reply.info(), reply.detail()});
  return ProxyResult{reply.http_code(), reply.headers(), reply.result()};
}

}  // namespace platform::ops
