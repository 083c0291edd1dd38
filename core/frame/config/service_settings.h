// The service's settings record, `App` section: the sections of the libraries (each declared
// beside its library, see lib/settings/section.h) composed with the sections that no library
// reads yet. A section moves beside its library when that library lands. Only the settings
// record (core/frame/config) and the start-up (core/app) include this header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/auth/settings.h"
#include "lib/cache/settings.h"
#include "lib/config/settings.h"
#include "lib/http/settings.h"
#include "lib/log/settings.h"
#include "lib/mq/settings.h"
#include "lib/redis/settings.h"
#include "lib/tsdb/settings.h"
#include "lib/settings/boxed.h"
#include "lib/settings/section.h"
#include "platform/client/settings.h"

namespace settings {

struct Gorm;  // lib/db/settings.h

struct Captcha {
  std::string store;
  int64_t length = 0, width = 0, height = 0, redis_db = 0;
  std::string redis_prefix;

  template <class V> void Fields(V& v) {
    v("Store", store);
    v("Length", length);
    v("Width", width);
    v("Height", height);
    v("RedisDB", redis_db);
    v("RedisPrefix", redis_prefix);
  }
};

struct Endpoint {
  StringMap metadata;
  std::string host;

  template <class V> void Fields(V& v) {
    v("Metadata", metadata);
    v("Host", host);
  }
};

struct Root {
  std::string user_name;

  template <class V> void Fields(V& v) { v("UserName", user_name); }
};

struct Casbin {
  bool enable = false, debug = false;
  std::string model;
  bool auto_load = false;
  int64_t auto_load_internal = 0;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("Debug", debug);
    v("Model", model);
    v("AutoLoad", auto_load);
    v("AutoLoadInternal", auto_load_internal);
  }
};

struct Flow {
  std::string host;
  int64_t port = 0, write_timeout = 0;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("WriteTimeout", write_timeout);
  }
};

struct MinioConfig {
  std::string endpoint, access_key_id, secret_access_key;
  bool use_ssl = false;
  int64_t expire_in = 0;

  template <class V> void Fields(V& v) {
    v("Endpoint", endpoint);
    v("AccessKeyID", access_key_id);
    v.Secret("SecretAccessKey", secret_access_key);
    v("UseSSl", use_ssl);
    v("ExpireIn", expire_in);
  }
};

struct FileServer {
  std::string file_server_type, file_server, media_library_path, system_default_media_library;
  bool system_default_media_library_mod = false;
  std::string user_files_path;
  MinioConfig minio_config;

  template <class V> void Fields(V& v) {
    v("FileServerType", file_server_type);
    v("FileServer", file_server);
    v("MediaLibraryPath", media_library_path);
    v("SystemDefaultMediaLibrary", system_default_media_library);
    v("SystemDefaultMediaLibraryMod", system_default_media_library_mod);
    v("UserFilesPath", user_files_path);
    v("MinioConfig", minio_config);
  }
};



struct Operation {
  std::string address;
  int64_t timeout = 0;

  template <class V> void Fields(V& v) {
    v("Address", address);
    v("Timeout", timeout);
  }
};


// The log export: the TrueType file its PDFs are set in (relative to the working
// directory) and the most entries one export writes.
struct LogExport {
  std::string font_file = "configs/microsoft.ttf";
  int64_t max_rows = 100000;

  template <class V> void Fields(V& v) {
    v("FontFile", font_file);
    v("MaxRows", max_rows);
  }
};

// Who may register a project other than "default" (POST "/core/register/admin"): the root
// user of "default" and the applications that act for the service, or anyone with
// OpenRegistration. Registrations by anyone else are counted per client address, at most
// RegistrationsPerHour in an hour on each instance (0: no limit).
struct Projects {
  bool open_registration = false;
  int64_t registrations_per_hour = 10;

  template <class V> void Fields(V& v) {
    v("OpenRegistration", open_registration);
    v("RegistrationsPerHour", registrations_per_hour);
  }
};

// The `App` section. The members the HTTP frame reads (ServerName, RunMode, Swagger, Redis,
// Server, LocaleDir, CORS, GZIP, RateLimiter, Pprof) come from http::Settings; Fields lists
// every key in the configuration's order.
struct App : http::Settings {
  std::string version, etcd_config, platform;
  Etcd etcd;
  bool print_config = false;
  Captcha captcha;
  Log log;
  // Held boxed: only the client's start-up and the tests that choose its engine read its keys.
  Boxed<Gorm> gorm;
  JWTAuth jwt_auth;
  std::vector<Endpoint> endpoints;
  Root root;
  Casbin casbin;
  API api;
  Flow flow;
  FileServer file_server;
  MQ mq;
  TSDB tsdb;
  Operation operation;
  Cache cache;
  LogExport log_export;
  Projects projects;

  // True exactly when RunMode is "debug" (letter case counts).
  bool IsDebugMode() const { return run_mode == "debug"; }

  template <class V> void Fields(V& v) {
    v("Version", version);
    v("ServerName", server_name);
    v("RunMode", run_mode);
    v("EtcdConfig", etcd_config);
    v("Platform", platform);
    v("Etcd", etcd);
    v("PrintConfig", print_config);
    v("Swagger", swagger);
    v("Captcha", captcha);
    v("Log", log);
    v("Gorm", gorm);
    v("JWTAuth", jwt_auth);
    v("Redis", redis);
    v("Server", server);
    v("Endpoints", endpoints);
    v("LocaleDir", locale_dir);
    v("Root", root);
    v("CORS", cors);
    v("GZIP", gzip);
    v("Casbin", casbin);
    v("RateLimiter", rate_limiter);
    v("API", api);
    v("Flow", flow);
    v("FileServer", file_server);
    v("MQ", mq);
    v("TSDB", tsdb);
    v("Pprof", pprof);
    v("Operation", operation);
    v("Cache", cache);
    v("LogExport", log_export);
    v("Projects", projects);
  }
};

}  // namespace settings
