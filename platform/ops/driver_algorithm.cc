// The driver's HTTP pass-through and the algorithm run, with steps of their own.
#include "algorithm/algorithm.pb.h"
#include "driver/driver.pb.h"
#include "lib/log/logger.h"
#include "platform/ops/forms.h"
#include "platform/ops/operations.h"

namespace platform::ops {

// The project goes out twice, in the request and in the header, so "default" is filled in once, up
// front, to keep the two equal.
void Operations::HttpProxy(const ctx::Context& c, const std::string& project_id, const std::string& type_id,
                           const std::string& group_id, const Value& headers, const Value& data, Target result) {
  const std::string project = project_id.empty() ? "default" : project_id;
  // Connecting comes before the data check: when both would fail, the caller sees the connection
  // failure.
  client::Service& driver = forms::Connect(services_, &client::Services::driver);
  if (!data) throw apierrors::Msg("数据为空");
  driver::ClientHttpProxyRequest request;
  request.set_projectid(project);
  request.set_type(type_id);
  request.set_groupid(group_id);
  // Absent headers leave the field unset. Encoding them anyway would send the text "null".
  if (headers) request.set_headers(forms::Encode(&headers, "headers序列化失败", false));
  // Data that cannot be encoded gets the same message as absent data, without the encoder's
  // detail.
  request.set_data(forms::Encode(&data, "数据为空", false));

  // As-is is enough here, since the empty id was already replaced above.
  const ctx::Context call_context = CallContext(c, Header::kProjectAsIs, project);
  const Reply reply = ParseReply(
      forms::Call(services_, driver, "/driver.DriverService/HttpProxy", call_context, request.SerializeAsString()));
  if (!reply.status) throw CodedFailure({reply.code, reply.info, reply.detail});
  forms::DecodeResult(result, reply.result);
}

// Answers the result text undecoded. As in the proxy above, the connection comes before the data
// check.
std::string Operations::AlgorithmRunById(const ctx::Context& c, const std::string& project_id, const std::string& id,
                                         const Value& data) {
  client::Service& algorithm = forms::Connect(services_, &client::Services::algorithm);
  if (!data) throw apierrors::Msg("数据为空");
  algorithm::ClientRunByIdRequest request;
  request.set_id(id);
  request.set_data(forms::Encode(&data, "数据为空", false));

  const ctx::Context call_context = CallContext(c, Header::kProject, project_id);
  const Reply reply = ParseReply(forms::Call(services_, algorithm, "/algorithm.AlgorithmService/Run", call_context,
                                             request.SerializeAsString()));
  // The algorithm service answers by its code, not its status.
  if (reply.code == 200) return reply.result;
  // Any code but 200 ends here, even with a true status. The whole reply is logged because the
  // failure below keeps just its code and detail.
  logger::Errorf("算法服务grpc响应错误: %+v",
                 format::Sprintf("{status:%v code:%d info:%s detail:%s result:%s count:%d}", reply.status, reply.code,
                                 reply.info, reply.detail, reply.result, reply.count));
  throw CodedFailure({reply.code, reply.info, reply.detail}, "算法服务调用失败, %s");
}

}  // namespace platform::ops
