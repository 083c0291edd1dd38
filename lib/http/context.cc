#include "lib/http/context.h"

#include "lib/http/headers.h"
#include "lib/http/trusted_proxies.h"

namespace http {

namespace context_detail {

// The host part of "ip:port", "[ipv6]:port" or a bare address.
std::string HostOf(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t end = addr.find(']');
    return std::string(addr.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  size_t colon = addr.rfind(':');
  if (colon != std::string_view::npos && addr.find(':') == colon) return std::string(addr.substr(0, colon));
  return std::string(addr);
}

}  // namespace context_detail

void Context::Next() {
  if (handlers_ == nullptr) return;
  for (++index_; index_ >= 0 && index_ < static_cast<int>(handlers_->size()); ++index_) {
    (*handlers_)[static_cast<size_t>(index_)](*this);
  }
}

void Context::AbortWithStatus(int status) {
  response_.status = status;
  response_.written = true;
  Abort();
}

std::string Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

std::string Context::ClientIP() const {
  const std::string peer = context_detail::HostOf(request_.remote_addr);
  if (trusted_ == nullptr) return peer;
  // Every "X-Forwarded-For" line in its order, as one list: a proxy may add a line of its
  // own after the client's, and the client's first line alone would name anyone it likes.
  std::string forwarded;
  for (const std::string& line : request_.headers.Values("X-Forwarded-For")) {
    if (!forwarded.empty()) forwarded += ',';
    forwarded += line;
  }
  return ClientAddress(peer, forwarded, request_.headers.Get("X-Real-IP"), *trusted_);
}

void Context::Header(std::string_view name, std::string value) {
  if (value.empty()) {
    response_.headers.Del(name);
  } else {
    response_.headers.Set(name, std::move(value));
  }
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  response_.status = status;
  response_.headers.Set("Content-Type", std::string(content_type));
  response_.body = std::move(body);
  response_.file_path.clear();
  response_.file_offset = 0;
  response_.file_length = -1;
  response_.stream.reset();
  response_.written = true;
}

}  // namespace http
