// The service error's code that an HTTP answer carries, for tests that call the service
// over loopback.
#pragma once

#include <cstdint>
#include <exception>

#include "lib/json/json.h"
#include "lib/testing/http_client.h"

namespace http_test {

// The "code" of the answer's body; 0 when the body is no object with a code (a success),
// -1 when it is no JSON.
inline int64_t AnswerCode(const Reply& r) {
  try {
    const json::value body = json::Parse(r.body);
    return body.is_object() && body.as_object().contains("code") ? body.at("code").to_number<int64_t>() : 0;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace http_test
