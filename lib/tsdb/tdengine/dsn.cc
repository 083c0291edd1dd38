#include "lib/tsdb/tdengine/dsn.h"

#include <charconv>
#include <stdexcept>

namespace tsdb::tdengine {

std::string Dsn::BaseUrl() const { return "http://" + host + ":" + std::to_string(port); }

Dsn ParseDsn(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) throw std::runtime_error("TSDB.TDengine.Addr 应为 用户:密码@http(主机:端口)/");
  Dsn d;
  const std::string_view credentials = text.substr(0, at);
  const size_t colon = credentials.find(':');
  d.user = std::string(credentials.substr(0, colon));
  if (colon != std::string_view::npos) d.password = std::string(credentials.substr(colon + 1));
  std::string_view rest = text.substr(at + 1);
  const size_t open = rest.find('('), close = rest.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      rest.substr(0, open) != "http") {
    throw std::runtime_error("TSDB.TDengine.Addr 应为 用户:密码@http(主机:端口)/");
  }
  const std::string_view address = rest.substr(open + 1, close - open - 1);
  const size_t port_at = address.rfind(':');
  d.host = std::string(address.substr(0, port_at));
  if (port_at != std::string_view::npos) {
    const std::string_view port = address.substr(port_at + 1);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), d.port);
    if (ec != std::errc() || end != port.data() + port.size() || d.port <= 0 || d.port > 65535) {
      throw std::runtime_error("TSDB.TDengine.Addr 的端口无法识别");
    }
  }
  if (d.host.empty()) throw std::runtime_error("TSDB.TDengine.Addr 缺少主机");
  rest = rest.substr(close + 1);
  if (!rest.empty() && rest[0] == '/') d.database = std::string(rest.substr(1));
  return d;
}

std::string MaskDsn(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const size_t colon = text.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "******" + std::string(text.substr(at));
}

}  // namespace tsdb::tdengine
