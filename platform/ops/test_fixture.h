// The operations over the fakes, for the tests of this folder: a fresh generic gRPC fake,
// an HTTP fake and the services over both.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "lib/errors/response_error.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace ops_test {

using platform::fakes::Reply;
using platform::fakes::Response;
using platform::ops::Target;
using platform::ops::Value;

struct Fakes {
  platform::fakes::FakeGrpcServer grpc;
  platform::fakes::FakeHttpServer http;
  platform::fakes::LoopbackServices loopback{grpc.address(), http.address()};
  platform::ops::Operations ops{loopback.services()};
  ctx::Context c = ctx::Background();

  void Ok(const std::string& method, std::string result = "{}", int64_t count = 0) {
    grpc.Script(method, Reply::Of(Response::Ok(std::move(result), count)));
  }
  platform::fakes::ReceivedCall Last(const std::string& method) { return grpc.LastCall(method); }
};

// The ResponseError the call throws; fails the test when it throws none.
inline errors::ResponseError Fails(const std::function<void()>& call) {
  try {
    call();
  } catch (const errors::ResponseError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return errors::ResponseError({});
}

// The cause's message of an error with a ResponseError cause.
inline std::string CauseMessage(const errors::ResponseError& e) {
  if (!e.err()) return "";
  try {
    std::rethrow_exception(e.err());
  } catch (const errors::ResponseError& cause) {
    return cause.message();
  } catch (const std::exception& cause) {
    return cause.what();
  }
  return "";
}

inline json::value Doc(const char* text) { return json::Parse(text); }

}  // namespace ops_test
