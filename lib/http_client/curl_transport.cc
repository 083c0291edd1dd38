// Requests of the schemes other than plain "http://", over libcurl.
#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http_client/client.h"
#include "lib/http_client/transport.h"

namespace http_client {

namespace {

// curl_global_init is not thread-safe: it runs once, before the first handle. Being the
// first call into libcurl, it loads the library; a missing one fails the request.
void InitCurlOnce() {
  static std::once_flag once;
  try {
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  } catch (const std::runtime_error& e) {
    throw Error(Error::Kind::kOther, e.what());
  }
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

// What one transfer collects; the callbacks of curl write into it.
struct Transfer {
  Response response;
  const OnData* on_data = nullptr;
  const StopSignal* stop = nullptr;
  bool ended_by_caller = false;
  std::exception_ptr failure;  // thrown by on_data; kept from crossing curl's C frames
};

// The system's certificate folder (ca-certificates), trusted beside an extra bundle.
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

// Ends the transfer from the body callback.
constexpr size_t kAbortTransfer =
#ifdef CURL_WRITEFUNC_ERROR
    CURL_WRITEFUNC_ERROR;
#else
    0;
#endif

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line (after a 100 Continue or a redirect) starts the headers again.
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->on_data) {
    t->response.body.append(data, n);
    return n;
  }
  try {
    if ((*t->on_data)(std::string_view(data, n))) return n;
    t->ended_by_caller = true;
  } catch (...) {
    t->failure = std::current_exception();
  }
  return kAbortTransfer;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop && t->stop->Stopped()) {
    t->ended_by_caller = true;
    return 1;
  }
  return 0;
}

Error::Kind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Kind::kConnect;
    default:
      return Error::Kind::kOther;
  }
}

Response Perform(CURL* h, const Request& request, const Options& options, Transfer& t) {
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Any host and port of the URL goes to the given address, on the same port.
  curl_slist* connect_to = nullptr;
  if (!request.connect_address.empty()) {
    const bool v6 = request.connect_address.find(':') != std::string::npos;
    const std::string rule = "::" + (v6 ? "[" + request.connect_address + "]" : request.connect_address) + ":";
    connect_to = curl_slist_append(connect_to, rule.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    // The bundle replaces curl's default file; the system's folder stays trusted beside it.
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, kSystemCertificates);
  }
  if (t.stop) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty() || request.send_body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.send_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  if (t.failure) std::rethrow_exception(t.failure);
  if (code != CURLE_OK && !t.ended_by_caller) throw Failure(KindOf(code), curl_easy_strerror(code), request);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

// Idle transfer handles; each keeps the connections it opened, so reusing a handle
// reuses its connection to the same peer.
class HandlePool {
 public:
  explicit HandlePool(size_t max_idle) : max_idle_(max_idle) {}
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  CURL* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    InitCurlOnce();
    CURL* h = curl_easy_init();
    if (!h) throw Error(Error::Kind::kOther, "http client: cannot make a transfer handle");
    return h;
  }

  void Give(CURL* h) {
    curl_easy_reset(h);  // options go, the connection cache stays
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
  size_t max_idle_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(const Options& options) : pool_(options.max_idle_handles), options_(options) {}

  Response Exchange(const Request& request, const OnData* on_data, const StopSignal* stop) override {
    CURL* h = pool_.Take();
    Transfer t;
    t.on_data = on_data;
    t.stop = stop;
    try {
      Response r = Perform(h, request, options_, t);
      pool_.Give(h);
      return r;
    } catch (...) {
      pool_.Give(h);
      throw;
    }
  }

 private:
  HandlePool pool_;
  Options options_;
};

}  // namespace

std::unique_ptr<Transport> MakeCurlTransport(const Options& options) {
  return std::make_unique<CurlTransport>(options);
}

}  // namespace http_client
