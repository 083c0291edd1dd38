// The serving sections (`App.Server`, `App.CORS`, `App.GZIP`, `App.Pprof`) and the part of
// the `App` section the HTTP frame reads. `Server.GRPC` is the gRPC frame's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/redis/settings.h"
#include "lib/settings/section.h"

namespace settings {

struct HTTPServer {
  std::string host;
  int64_t port = 0;
  uint64_t timeout = 0;  // seconds per request; 0 = none
  std::string cert_file, key_file;
  int64_t shutdown_timeout = 0;
  // Request bodies: at most MaxContentLength bytes (0: 8 GiB) for a caller with a valid
  // token, MaxAnonymousContentLength for any other, checked as they are read; at most
  // MaxSpooledLength bytes of bodies in temporary files at once (0: no bound).
  int64_t max_content_length = 0;
  int64_t max_anonymous_content_length = int64_t{1} << 20;
  int64_t max_spooled_length = int64_t{8} << 30;
  int64_t max_logger_length = 0;
  // Proxies (addresses or CIDR ranges) whose "X-Forwarded-For"/"X-Real-IP" name the
  // client; none by default, so the client is the connection's peer.
  std::vector<std::string> trusted_proxies;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Timeout", timeout);
    v("CertFile", cert_file);
    v("KeyFile", key_file);
    v("ShutdownTimeout", shutdown_timeout);
    v("MaxContentLength", max_content_length);
    v("MaxAnonymousContentLength", max_anonymous_content_length);
    v("MaxSpooledLength", max_spooled_length);
    v("MaxLoggerLength", max_logger_length);
    v("TrustedProxies", trusted_proxies);
  }
};

struct GRPCServer {
  std::string host;
  int64_t port = 0;
  int64_t timeout = 0;  // seconds per call; 0 = none
  int64_t limit = 0;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Timeout", timeout);
    v("Limit", limit);
  }
};

struct Server {
  StringMap metadata;
  HTTPServer http;
  GRPCServer grpc;

  template <class V> void Fields(V& v) {
    v("Metadata", metadata);
    v("HTTP", http);
    v("GRPC", grpc);
  }
};

struct CORS {
  bool enable = false;
  std::vector<std::string> allow_origins, allow_methods, allow_headers;
  bool allow_credentials = false;
  int64_t max_age = 0;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("AllowOrigins", allow_origins);
    v("AllowMethods", allow_methods);
    v("AllowHeaders", allow_headers);
    v("AllowCredentials", allow_credentials);
    v("MaxAge", max_age);
  }
};

struct GZIP {
  bool enable = false;
  std::vector<std::string> excluded_extentions;
  std::vector<std::string> excluded_paths;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("ExcludedExtentions", excluded_extentions);
    v("ExcludedPaths", excluded_paths);
  }
};

struct Pprof {
  bool enable = false;
  std::string prefix, host;
  int64_t port = 0;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("Prefix", prefix);
    v("Host", host);
    v("Port", port);
  }
};

}  // namespace settings

namespace http {

// What the HTTP frame reads of the `App` section. The service's `settings::App` extends it
// (and lists these keys among its own, in the configuration's order), so the start-up
// hands its whole `App` section; tests and benchmarks fill this part alone.
struct Settings {
  std::string server_name;
  std::string run_mode;  // "debug" (also for ""), "release" or "test"
  bool swagger = false;
  settings::Redis redis;  // the rate limiters' ring
  settings::Server server;
  std::string locale_dir;
  settings::CORS cors;
  settings::GZIP gzip;
  settings::RateLimiter rate_limiter;
  settings::Pprof pprof;
};

}  // namespace http
