#include "platform/client/rest_client.h"

#include <curl/curl.h>

#include "lib/format/sprintf.h"
#include "platform/api/apierrors.h"

namespace platform::client {
namespace {

struct HttpReply {
  long status = 0;
  std::string body;
};

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

HttpReply Send(const std::string& url, const RestRequest& request, std::chrono::seconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("cannot make an HTTP request");
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  HttpReply reply;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) throw std::runtime_error(format::Sprintf("%s %s: %s", request.method, url, curl_easy_strerror(code)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace

DiscoveredRestClient::DiscoveredRestClient(const std::string& service, FilterMetadata filter,
                                           std::chrono::seconds timeout, Registry& registry,
                                           RestMiddleware middleware)
    : pool_(service, std::move(filter), "http"), timeout_(timeout), middleware_(std::move(middleware)) {
  resolver_ = registry.Resolve(service, timeout, [this](const std::vector<Instance>& instances) {
    pool_.Update(instances);
  });
}

DiscoveredRestClient::~DiscoveredRestClient() {
  if (resolver_) resolver_->Close();
}

std::string DiscoveredRestClient::Do(const ctx::Context& c, const RestRequest& request) {
  RestRequest sent = request;
  if (middleware_) middleware_(c, sent);
  const std::string address = pool_.Choose(sent.method + " " + sent.path);
  HttpReply reply = Send("http://" + address + sent.path, sent, timeout_);
  if (reply.status < 200 || reply.status > 299) throw apierrors::ParseBody(static_cast<int>(reply.status), reply.body);
  return std::move(reply.body);
}

void DiscoveredRestClient::Close() {
  std::unique_ptr<Resolver> resolver = std::move(resolver_);
  if (resolver) resolver->Close();
}

}  // namespace platform::client
