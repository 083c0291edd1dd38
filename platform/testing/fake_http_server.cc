/*
 * Serves scripted replies by path and logs the requests, over one of two transports. Plain HTTP
 * arrives through http::Server in Impl::Serve, while HTTPS is handled by the Tls thread, which
 * accepts, handshakes, reads and answers on its own. Both turn the request into a ReceivedRequest
 * and pass it to Impl::Answer, where the script advances and the log grows under Impl::mu. The
 * constructor used decides which transport exists, and the destructor stops it before the shared
 * state is destroyed.
 */
#include "platform/testing/fake_http_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <mutex>
#include <thread>

#include "lib/http/context.h"
#include "lib/http/server.h"

namespace platform::fakes {

namespace {

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, so a char is made unsigned first.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Decodes percent escapes in a single pass, so "%2B" gives a plus sign that is not then turned
// into a space. A "%" without two hex digits after it is copied as it stands: "100%" stays "100%".
std::string Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(plus_is_space && ch == '+' ? ' ' : ch);
    }
  }
  return out;
}

}  // namespace

std::string ReceivedRequest::Header(const std::string& lower_name) const {
  // For a repeated header, find may return any one of its values; go through the multimap to see
  // them all.
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string ReceivedRequest::Query(const std::string& name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    // Without a further "&", amp is npos and the pair is the whole rest. For "a=1&b=2" the first
    // pair is "a=1", then four characters are removed and "b=2" remains.
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    if (Unescape(pair.substr(0, eq), true) == name) {
      // A parameter without "=" yields an empty string, so callers can't tell it from an absent
      // one.
      return eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

struct FakeHttpServer::Impl {
  struct Script {
    std::vector<HttpReply> replies;
    size_t next = 0;
  };
  mutable std::mutex mu;
  std::map<std::string, Script> scripts;
  std::vector<ReceivedRequest> requests;
  std::unique_ptr<http::Server> server;
  std::unique_ptr<Tls> tls;

  HttpReply Answer(ReceivedRequest r) {
    // Also the answer for a path scripted with an empty sequence, which the check below keeps away
    // from replies.size() - 1.
    HttpReply reply{404, R"({"code":404,"message":"no reply scripted"})"};
    std::lock_guard<std::mutex> lock(mu);
    auto it = scripts.find(r.path);
    if (it != scripts.end() && !it->second.replies.empty()) {
      Script& s = it->second;
      // With two replies, next values 0, 1, 2, 3 pick replies 0, 1, 1, 1.
      reply = s.replies[std::min(s.next, s.replies.size() - 1)];
      ++s.next;
    }
    // Logged under the same lock that picked the reply, so the order of requests for a path
    // matches the order in which its replies were used. The move comes last because r.path is
    // needed for the lookup.
    requests.push_back(std::move(r));
    return reply;
  }

  void Serve(http::Context& c) {
    const http::Request& in = c.request();
    ReceivedRequest r;
    r.method = in.method;
    r.target = in.target;
    r.path = in.path;
    r.raw_query = in.raw_query;
    for (const auto& [name, value] : in.headers.fields()) r.headers.emplace(Lower(name), value);
    r.body = in.body.ReadAll();
    const HttpReply reply = Answer(std::move(r));
    c.Data(reply.status, reply.content_type, reply.body);
  }
};

// The HTTPS side: a thread that takes one connection at a time.
struct FakeHttpServer::Tls {
  asio::io_context io;
  asio::ssl::context context{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread thread;
  Impl* impl = nullptr;

  Tls(Impl* owner, const TlsIdentity& identity) : impl(owner) {
    context.use_certificate_chain(asio::buffer(identity.cert_pem));
    context.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    // The socket is already listening when the constructor returns, so port() is valid and a
    // client may connect before the thread reaches its first accept.
    acceptor.open(at.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    // Started last, since Run uses the acceptor, the context and impl straight away.
    thread = std::thread([this] { Run(); });
  }

  ~Tls() {
    // Must be set before the wake-up connection, or Run could take that connection for a client
    // and go back to waiting in accept. A connection being served is finished before the join
    // returns.
    stopping = true;
    boost::system::error_code ec;
    tcp::socket wake(io);
    wake.connect(acceptor.local_endpoint(), ec);  // ends the waiting accept
    thread.join();
  }

  unsigned short port() const { return acceptor.local_endpoint().port(); }

  void Run() {
    while (!stopping) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (stopping) break;
      if (!ec) ServeOne(std::move(socket));
    }
  }

  void ServeOne(tcp::socket socket) {
    boost::system::error_code ec;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), context);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;  // a client that refused the certificate, or the wake-up
    boost::beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> in;
    bhttp::read(stream, buffer, in, ec);
    if (ec) return;
    ReceivedRequest r;
    r.method = std::string(in.method_string());
    r.target = std::string(in.target());
    const size_t q = r.target.find('?');
    // The query is cut off before decoding, so an escaped "%3F" stays part of the path. For
    // "/token?appid=a%20b" the path is "/token" and raw_query is "appid=a%20b"; without "?" q is
    // npos and the whole target is the path.
    r.path = Unescape(std::string_view(r.target).substr(0, q), false);
    if (q != std::string::npos) r.raw_query = r.target.substr(q + 1);
    for (const auto& field : in) r.headers.emplace(Lower(std::string(field.name_string())), std::string(field.value()));
    r.body = in.body();
    const HttpReply reply = impl->Answer(std::move(r));
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(reply.status), in.version()};
    out.set(bhttp::field::content_type, reply.content_type);
    out.body() = reply.body;
    out.keep_alive(false);
    // Sets Content-Length from the body, so it has to follow the body assignment.
    out.prepare_payload();
    bhttp::write(stream, out, ec);
    stream.shutdown(ec);
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.workers = 8;
  // The callback captures the heap-allocated Impl, whose address stays the same for the life of
  // the fake.
  Impl* impl = impl_.get();
  impl_->server = std::make_unique<http::Server>(options, [impl](http::Context& c) { impl->Serve(c); });
  impl_->server->Start();
}

FakeHttpServer::FakeHttpServer(const TlsIdentity& tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = std::make_unique<Tls>(impl_.get(), tls);
}

FakeHttpServer::~FakeHttpServer() {
  if (impl_->server) impl_->server->Stop();
  // Joins the TLS thread while the mutex, scripts and log that Answer uses still exist.
  impl_->tls.reset();
}

std::string FakeHttpServer::address() const {
  // Only one of tls and server is set, so tls has to be tested before server is dereferenced.
  if (impl_->tls) return "127.0.0.1:" + std::to_string(impl_->tls->port());
  return impl_->server->address();
}

std::string FakeHttpServer::base_url() const { return (impl_->tls ? "https://" : "http://") + address(); }

void FakeHttpServer::Script(const std::string& path, HttpReply reply) { ScriptSequence(path, {std::move(reply)}); }

void FakeHttpServer::ScriptSequence(const std::string& path, std::vector<HttpReply> replies) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Scripting a path again starts over at its first reply; the request log is left alone.
  impl_->scripts[path] = Impl::Script{std::move(replies), 0};
}

std::vector<ReceivedRequest> FakeHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

size_t FakeHttpServer::Count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  size_t n = 0;
  // Compares decoded paths without the query, and counts requests that were answered 404 as well.
  for (const auto& r : impl_->requests) n += r.path == path ? 1 : 0;
  return n;
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace platform::fakes
