/*
 * Hands out an access token from memory while it is fresh and otherwise asks a service for a new
 * one. Token() looks under the shared lock, looks again under the exclusive one and then runs
 * Fetch(), which picks the issuer by key type, makes the call and has the JSON in the reply's
 * result decoded. The service pointers are read without a lock of their own, so SetClient() must
 * come before the first Token().
 */
#include "platform/client/token_client.h"

#include <grpcpp/grpcpp.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <mutex>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "platform/api/apierrors.h"
#include "vsk/vsk.grpc.pb.h"

namespace platform::client {
namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The token document of a successful answer: {"tokenType", "expiresAt", "accessToken"};
// a missing member stays empty.
void DecodeToken(const std::string& result, std::string& access_token, int64_t& expires_at) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(result, ec);
  if (ec) throw apierrors::NewMsg("解析 token 请求结果错误, %s", ec.message());
  if (!doc.is_object()) throw apierrors::NewMsg("解析 token 请求结果错误, %s", "the result is not an object");
  const boost::json::object& token = doc.get_object();
  if (const boost::json::value* v = token.if_contains("accessToken"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) throw apierrors::NewMsg("解析 token 请求结果错误, %s", "accessToken is not a text");
    access_token = std::string(v->get_string());
  }
  if (const boost::json::value* v = token.if_contains("expiresAt"); v != nullptr && !v->is_null()) {
    // A number with a fraction or exponent, such as 1.7e9, parses as a double and is refused, as
    // is one above INT64_MAX, so an expiry is never rounded or wrapped.
    if (v->is_int64()) {
      expires_at = v->get_int64();
    } else if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
      expires_at = static_cast<int64_t>(v->get_uint64());
    } else {
      throw apierrors::NewMsg("解析 token 请求结果错误, %s", "expiresAt is not a whole number of seconds");
    }
  }
}

}  // namespace

TokenClient::TokenClient(Config config) : config_(std::move(config)) {}

void TokenClient::SetClient(Service* vsk, Service* core) {
  vsk_ = vsk;
  core_ = core;
}

// The caller holds mu_, shared or exclusive. The expiry second itself is already too late: with
// expires_at 1000 the token serves at 999 and not at 1000. A missing expiry is 0, so such a token
// is fetched anew on the next call.
bool TokenClient::Valid() const { return has_token_ && NowSeconds() < token_.expires_at; }

std::string TokenClient::Token() {
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (Valid()) return token_.access_token;
  }
  // A shared lock cannot be upgraded, so the block above releases it first; the state may change
  // in between.
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (Valid()) return token_.access_token;  // fetched while this thread waited
  token_ = Fetch();
  has_token_ = true;
  return token_.access_token;
}

TokenClient::Held TokenClient::Fetch() {
  const bool tenant = config_.type == "tenant";
  if (!tenant && config_.type != "project") throw apierrors::Msg("未知ak、sk类型");
  Service* issuer = tenant ? vsk_ : core_;
  const char* method = tenant ? kTenantTokenMethod : kProjectTokenMethod;
  try {
    // Thrown inside the try so that a missing issuer is reported with the same text as a failed
    // connect.
    if (issuer == nullptr) throw std::runtime_error("no client of the issuing service");
    issuer->Connect();
  } catch (const std::exception& e) {
    throw apierrors::NewMsg("获取token客户端错误,%s", e);
  }

  api::TokenRequest request;
  request.set_ak(config_.ak);
  request.set_sk(config_.sk);
  api::Response reply;
  grpc::ClientContext call;
  // The time limit starts before the instance is chosen, so the choice counts towards it.
  call.set_deadline(std::chrono::system_clock::now() + issuer->Timeout());
  grpc::Status status;
  try {
    std::shared_ptr<grpc::Channel> channel = issuer->PickChannel(method);
    if (tenant) {
      status = vsk::UserService::NewStub(channel)->GetToken(&call, request, &reply);
    } else {
      // The request carries only the keys; the project travels as call metadata, whose names gRPC
      // requires in lower case.
      call.AddMetadata("x-request-project", config_.project_id);
      status = core::AppService::NewStub(channel)->GetToken(&call, request, &reply);
    }
  } catch (const std::exception& e) {
    throw apierrors::NewMsg("请求token错误, %s", e);
  }
  if (!status.ok()) throw apierrors::NewMsg("请求token错误, %s", status.error_message());
  // A call can succeed in transport and still be refused by the service, so the reply's own status
  // is checked before its result is decoded.
  if (!reply.status()) throw apierrors::NewMsg("响应token不成功, %s %s", reply.info(), reply.detail());

  Held token;
  DecodeToken(reply.result(), token.access_token, token.expires_at);
  return token;
}

}  // namespace platform::client
