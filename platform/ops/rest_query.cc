/*
 * Sends one REST GET for a service and decodes the answer body into the caller's target. The query
 * is encoded before the service pointer is checked, so a query that cannot be encoded is reported
 * even when there is no client. A ResponseError passes through unchanged, while other standard
 * exceptions from the call or the decoding become platform errors.
 */
#include "platform/ops/rest_query.h"

#include <cctype>
#include <exception>

#include "platform/api/apierrors.h"
#include "platform/api/apitransport.h"
#include "platform/ops/forms.h"

namespace platform::ops {

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Reading the bytes as unsigned keeps isalnum's argument in range and both hex indexes within 0
  // to 15: '{' is 0x7B and becomes %7B.
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0xF]);
    }
  }
  return out;
}

void RestQuery(client::Service* service, const ctx::Context& c, const std::string& path, const Value& query,
               const Target& result, const std::map<std::string, std::string>* headers) {
  client::RestRequest request{"GET", path, "{}", {}};
  if (query) request.path += "?query=" + FormEncode(forms::Encode(&query, "序列化查询参数为空, %v", true));
  if (service == nullptr) throw apierrors::NewMsg("rest error: %s", "客户端是空");
  client::RestClient& rest = service->Rest();

  const ctx::Context call_context =
      headers == nullptr ? c : apitransport::NewClientContext(c, apitransport::Transport{*headers});
  std::string body;
  try {
    body = rest.Do(call_context, request);
  } catch (const errors::ResponseError&) {
    throw;
  } catch (const std::exception&) {
    // The connection's own failure, its text unchanged.
    throw apierrors::NewError(std::current_exception());
  }
  try {
    result.Decode(body);
  } catch (const std::exception& e) {
    throw apierrors::Msg(e.what());
  }
}

}  // namespace platform::ops
