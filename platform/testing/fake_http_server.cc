#include "platform/testing/fake_http_server.h"

#include <cctype>
#include <mutex>

#include "lib/http/context.h"
#include "lib/http/server.h"

namespace platform::fakes {

std::string ReceivedRequest::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

std::string Lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

struct FakeHttpServer::Impl {
  mutable std::mutex mu;
  std::map<std::string, HttpReply> scripts;
  std::vector<ReceivedRequest> requests;
  std::unique_ptr<http::Server> server;

  void Serve(http::Context& c) {
    const http::Request& in = c.request();
    ReceivedRequest r;
    r.method = in.method;
    r.target = in.target;
    r.path = in.path;
    r.raw_query = in.raw_query;
    for (const auto& [name, value] : in.headers.fields()) r.headers.emplace(Lower(name), value);
    r.body = in.body.ReadAll();
    HttpReply reply{404, R"({"code":404,"message":"no reply scripted"})"};
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(std::move(r));
      auto it = scripts.find(in.path);
      if (it != scripts.end()) reply = it->second;
    }
    c.Data(reply.status, reply.content_type, reply.body);
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.workers = 8;
  Impl* impl = impl_.get();
  impl_->server = std::make_unique<http::Server>(options, [impl](http::Context& c) { impl->Serve(c); });
  impl_->server->Start();
}

FakeHttpServer::~FakeHttpServer() { impl_->server->Stop(); }

std::string FakeHttpServer::address() const { return impl_->server->address(); }

void FakeHttpServer::Script(const std::string& path, HttpReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts[path] = std::move(reply);
}

std::vector<ReceivedRequest> FakeHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace platform::fakes
