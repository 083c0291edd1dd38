// The body of a failed REST answer from another platform service. The first line is the
// HTTP status, the rest the body. Any body gives the service's own error with that status,
// and never a failure of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/errors/response_error.h"
#include "platform/api/apierrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string_view first = fuzz::NextLine(input);
  int status = 0;
  for (char c : first.substr(0, 3)) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : status;
  const errors::ResponseError e = platform::apierrors::ParseBody(status, input);
  fuzz::Check(static_cast<int>(e.status_code()) == status, "the status is the given one", first);
  return 0;
}
