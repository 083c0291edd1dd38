// The service settings (the `App` section of the configuration) shared by the frame,
// logging, data access, caches, the message queue and the time-series clients.
//
// Each section lists its keys once in `Fields(v)`: `v(key, member)` for an ordinary value,
// `v.Secret(key, member)` for a password, key or token (masked wherever settings are
// printed). The configuration decoder, the JSON printer and the load-line printer all
// walk these lists, so adding a key is one line here.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace settings {

using Duration = std::chrono::nanoseconds;
using StringMap = std::map<std::string, std::string>;

// Each section below is a plain aggregate whose numbers and flags carry their own initial values,
// so a default-built section is fully defined before any visitor runs. A member that no visitor
// assigns keeps that initial value.
struct Etcd {
  std::vector<std::string> endpoints;
  int64_t dial_timeout = 0;  // seconds; 0 waits without limit
  std::string username;
  std::string password;
  // A Duration counts nanoseconds, while dial_timeout above is a plain count of seconds: five
  // seconds is 5 there and 5000000000 here.
  Duration auto_sync_interval{0};

  // Members reach the visitor as modifiable lvalues, so one list serves both a decoder that writes
  // and a printer that reads. The visitor comes by reference, so its state lasts from entry to
  // entry; a temporary visitor or a const section does not compile here. Entries are visited in
  // the order written.
  template <class V> void Fields(V& v) {
    v("Endpoints", endpoints);
    v("DialTimeout", dial_timeout);
    v("Username", username);
    // Secret stands in place of the ordinary call. Listing the password both ways would visit it
    // twice, once without the mask.
    v.Secret("Password", password);
    v("AutoSyncInterval", auto_sync_interval);
  }
};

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

// Has to stand above Log, which holds it by value and so needs the complete type. The same order
// applies to the other nested sections.
struct Syslog {
  std::string service_name;
  std::string project_id;

  template <class V> void Fields(V& v) {
    v("ServiceName", service_name);
    v("ProjectId", project_id);
  }
};

struct Log {
  uint32_t level = 0;
  std::string format;
  std::string output;
  std::string output_file;
  int64_t max_age = 0;        // days
  int64_t rotation_time = 0;  // not read
  int64_t rotation_size = 0;  // megabytes; 0 counts as 100
  uint64_t rotation_count = 0;
  Syslog syslog;

  template <class V> void Fields(V& v) {
    v("Level", level);
    v("Format", format);
    v("Output", output);
    v("OutputFile", output_file);
    v("MaxAge", max_age);
    // Visited although the value is not read, so a configuration that carries the key still finds
    // a member to decode into.
    v("RotationTime", rotation_time);
    v("RotationSize", rotation_size);
    v("RotationCount", rotation_count);
    // The member is itself a section, so a visitor has to accept a struct here and call its Fields
    // to reach ServiceName and ProjectId.
    v("Syslog", syslog);
  }
};

struct MySQL {
  std::string host;
  int64_t port = 0;
  std::string user, password, db_name, parameters;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("User", user);
    v.Secret("Password", password);
    // The string is the configuration's name for the value and is independent of the member's
    // name: db_name can be renamed freely, but changing "DBName" changes the configuration format.
    v("DBName", db_name);
    v("Parameters", parameters);
  }
};

// Shaped like MySQL except for the last entry, ssl_mode in place of parameters. They are separate
// types, so a key added to one does not appear in the other.
struct Postgres {
  std::string host;
  int64_t port = 0;
  std::string user, password, db_name, ssl_mode;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("User", user);
    v.Secret("Password", password);
    v("DBName", db_name);
    v("SSLMode", ssl_mode);
  }
};

struct Sqlite3 {
  std::string path;

  template <class V> void Fields(V& v) { v("Path", path); }
};

// Holds the settings of all three databases at once, with db_type as a string beside them. Nothing
// here ties them together: a section filled in for a database that db_type does not name is
// visited all the same.
struct Gorm {
  bool debug = false;
  int64_t log_level = 0;
  std::string db_type;
  int64_t max_lifetime = 0, max_open_conns = 0, max_idle_conns = 0;
  std::string table_prefix;
  bool enable_auto_migrate = false;
  int64_t query_max_length = 0;
  MySQL mysql;
  Postgres postgres;
  Sqlite3 sqlite3;

  template <class V> void Fields(V& v) {
    v("Debug", debug);
    v("LogLevel", log_level);
    v("DBType", db_type);
    v("MaxLifetime", max_lifetime);
    v("MaxOpenConns", max_open_conns);
    v("MaxIdleConns", max_idle_conns);
    v("TablePrefix", table_prefix);
    v("EnableAutoMigrate", enable_auto_migrate);
    v("QueryMaxLength", query_max_length);
    v("MySQL", mysql);
    v("Postgres", postgres);
    v("Sqlite3", sqlite3);
  }
};

struct JWTAuth {
  bool enable = false;
  std::string signing_method, signing_key;
  // A bare number rather than a Duration, so two hours is written 7200 (2 x 3600).
  int64_t expired = 0;  // seconds
  std::string store, file_path;
  int64_t redis_db = 0;
  std::string redis_prefix;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("SigningMethod", signing_method);
    // With a symmetric signing method, whoever reads this key can issue valid tokens, so the entry
    // has to stay a Secret one.
    v.Secret("SigningKey", signing_key);
    v("Expired", expired);
    v("Store", store);
    v("FilePath", file_path);
    v("RedisDB", redis_db);
    v("RedisPrefix", redis_prefix);
  }
};

// Carries no database number. Captcha, JWTAuth and RateLimiter each have a redis_db of their own,
// and all three start at 0, so they name the same database until configured apart.
struct Redis {
  std::string type;
  std::vector<std::string> addrs;
  std::string password;
  int64_t pool_size = 0;

  template <class V> void Fields(V& v) {
    v("Type", type);
    v("Addrs", addrs);
    v.Secret("Password", password);
    v("PoolSize", pool_size);
  }
};

struct HTTPServer {
  std::string host;
  int64_t port = 0;
  // Unsigned, so it cannot hold a negative value, unlike the int64_t timeout of GRPCServer. In
  // both, 0 means no limit, not an immediate expiry.
  uint64_t timeout = 0;  // seconds per request; 0 = none
  std::string cert_file, key_file;
  int64_t shutdown_timeout = 0;
  int64_t max_content_length = 0;
  int64_t max_logger_length = 0;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Timeout", timeout);
    v("CertFile", cert_file);
    v("KeyFile", key_file);
    v("ShutdownTimeout", shutdown_timeout);
    v("MaxContentLength", max_content_length);
    v("MaxLoggerLength", max_logger_length);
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

// Key names need to be unique only within one section: Host, Port and Timeout occur in both nested
// sections and are told apart by the enclosing HTTP and GRPC keys.
struct Server {
  // A std::map, so a walk over it goes in key order, not in the order of the configuration, and a
  // name occurs at most once.
  StringMap metadata;
  HTTPServer http;
  GRPCServer grpc;

  template <class V> void Fields(V& v) {
    v("Metadata", metadata);
    v("HTTP", http);
    v("GRPC", grpc);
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

struct CORS {
  bool enable = false;
  // Empty until configured. No wildcard or default list is filled in here, so what an empty list
  // permits is up to the code that reads it.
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

// Like the other sections with an enable flag, this one starts switched off, so the configuration
// has to turn it on.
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

struct RateLimiter {
  bool enable = false;
  // Counted per project, so with 100 here three projects can together reach 300 requests per
  // second.
  int64_t count = 0;  // requests per second per project
  int64_t redis_db = 0;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("Count", count);
    v("RedisDB", redis_db);
  }
};

struct APIService {
  StringMap metadata;

  // The third argument names the key in printed JSON. It is given here because this type is nested
  // in API, whose printed keys are lower-camel too.
  template <class V> void Fields(V& v) { v("Metadata", metadata, "metadata"); }
};

// The platform client settings. Printed with lower-camel keys ("etcdConfig", "ak", ...):
// the second name of each entry is its key in the printed JSON.
struct API {
  // App has an etcd_config of its own. The two are separate members under separate keys, and
  // nothing here copies one to the other.
  std::string etcd_config;
  StringMap metadata;
  // Each service name maps to one APIService, so a visitor has to handle a map whose values are
  // sections, not only a map of strings.
  std::map<std::string, APIService> services;
  std::string type;  // "tenant" or "project"
  std::string project_id;
  std::string ak, sk;
  uint64_t timeout = 0;

  template <class V> void Fields(V& v) {
    v("EtcdConfig", etcd_config, "etcdConfig");
    v("Metadata", metadata, "metadata");
    v("Services", services, "services");
    v("Type", type, "type");
    v("ProjectId", project_id, "projectId");
    v("AK", ak, "ak");
    // Secret takes the printed name as well, so masking and renaming combine: the key prints as
    // "sk" with its value masked. AK above is an ordinary entry and is not masked.
    v.Secret("SK", sk, "sk");
    v("Timeout", timeout, "timeout");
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
    // Only the secret half of the pair is masked; the access key id is an ordinary value, so
    // printed settings can still show which key is configured.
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

struct MQTT {
  std::string host;
  int64_t port = 0;
  std::string username, password;
  int64_t keep_alive = 0, connect_timeout = 0;
  uint64_t protocol_version = 0;
  // MQTT defines level 0 (at most once), 1 (at least once) and 2 (exactly once), so the default is
  // the weakest guarantee. Fields passes the number on without a range check.
  int64_t qos = 0;
  bool order = false;
  std::string client_id_prefix, server_name;
  bool enable_sub_share = false;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Username", username);
    v.Secret("Password", password);
    v("KeepAlive", keep_alive);
    v("ConnectTimeout", connect_timeout);
    v("ProtocolVersion", protocol_version);
    v("Qos", qos);
    v("Order", order);
    v("ClientIdPrefix", client_id_prefix);
    v("ServerName", server_name);
    v("EnableSubShare", enable_sub_share);
  }
};

struct RabbitMQ {
  std::string host;
  int64_t port = 0;
  std::string username, password, vhost, exchange, queue;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Username", username);
    v.Secret("Password", password);
    v("VHost", vhost);
    v("Exchange", exchange);
    v("Queue", queue);
  }
};

struct Kafka {
  std::vector<std::string> brokers;
  std::string version, group_id, client_id;
  int64_t max_open_requests = 0;
  std::string balancer;
  // Optional because 0 is a real partition number, just as false is a real choice for auto_commit.
  // An empty optional keeps "not given" apart from an explicit 0 or false, and a visitor has to
  // handle that empty state.
  std::optional<int32_t> partition;
  std::optional<bool> auto_commit;

  template <class V> void Fields(V& v) {
    v("Brokers", brokers);
    v("Version", version);
    v("GroupID", group_id);
    v("ClientID", client_id);
    v("MaxOpenRequests", max_open_requests);
    v("Balancer", balancer);
    v("Partition", partition);
    v("AutoCommit", auto_commit);
  }
};

// Laid out like Gorm and TSDB: a type string next to one full section per backend. A new backend
// needs a struct above, a member here and an entry in Fields; without the entry the code compiles,
// but no visitor sees the member.
struct MQ {
  std::string mq_type;
  MQTT mqtt;
  RabbitMQ rabbitmq;
  Kafka kafka;

  template <class V> void Fields(V& v) {
    v("MQType", mq_type);
    v("MQTT", mqtt);
    v("RabbitMQ", rabbitmq);
    v("Kafka", kafka);
  }
};

struct Influx {
  std::string protocol, addr, http_addr, username, password;
  bool sharding = false;
  std::string create_database_sql, retention_policy;

  template <class V> void Fields(V& v) {
    v("Protocol", protocol);
    v("Addr", addr);
    v("HttpAddr", http_addr);
    v("Username", username);
    v.Secret("Password", password);
    v("Sharding", sharding);
    v("CreateDatabaseSql", create_database_sql);
    v("RetentionPolicy", retention_policy);
  }
};

struct Influx2 {
  std::string addr, token, org, bucket, username, password;
  std::optional<bool> use_gzip;
  // The optional type applies to all seven names. Unlike the zero defaults elsewhere, an unset
  // number stays empty, so an explicit 0, say for max_retries, can be told from a missing key.
  std::optional<uint64_t> log_level, max_retries, max_idle_conns, max_idle_conns_per_host,
      idle_conn_timeout, dial_timeout, tls_handshake_timeout;

  template <class V> void Fields(V& v) {
    v("Addr", addr);
    // Masking follows the entry, not the name or the type: the token and the password below each
    // need their own Secret call.
    v.Secret("Token", token);
    v("Org", org);
    v("Bucket", bucket);
    v("Username", username);
    v.Secret("Password", password);
    v("UseGZip", use_gzip);
    v("LogLevel", log_level);
    v("MaxRetries", max_retries);
    v("MaxIdleConns", max_idle_conns);
    v("MaxIdleConnsPerHost", max_idle_conns_per_host);
    v("IdleConnTimeout", idle_conn_timeout);
    v("DialTimeout", dial_timeout);
    v("TLSHandshakeTimeout", tls_handshake_timeout);
  }
};

struct TDengine {
  std::string driver_name, addr;
  int64_t write_batch_size = 0;

  template <class V> void Fields(V& v) {
    v("DriverName", driver_name);
    v("Addr", addr);
    v("WriteBatchSize", write_batch_size);
  }
};

struct Cassandra {
  std::vector<std::string> addrs;
  std::string username, password, consistency;

  template <class V> void Fields(V& v) {
    v("Addrs", addrs);
    v("Username", username);
    v.Secret("Password", password);
    v("Consistency", consistency);
  }
};

struct TSDB {
  // The database name sits beside the backends here, whereas in Gorm the MySQL and Postgres
  // sections each hold their own.
  std::string db_type, db_name;
  int64_t timeout = 0, max_conn = 0;
  Influx influx;
  Influx2 influx2;
  TDengine tdengine;
  Cassandra cassandra;

  template <class V> void Fields(V& v) {
    v("DBType", db_type);
    v("DBName", db_name);
    v("Timeout", timeout);
    v("MaxConn", max_conn);
    v("Influx", influx);
    v("Influx2", influx2);
    v("TDengine", tdengine);
    v("Cassandra", cassandra);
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

struct Operation {
  std::string address;
  int64_t timeout = 0;

  template <class V> void Fields(V& v) {
    v("Address", address);
    v("Timeout", timeout);
  }
};

// The `App` section.
struct App {
  std::string version, server_name, run_mode, etcd_config, platform;
  Etcd etcd;
  bool print_config = false;
  bool swagger = false;
  Captcha captcha;
  Log log;
  Gorm gorm;
  JWTAuth jwt_auth;
  Redis redis;
  Server server;
  // A list of sections, so a visitor has to walk Fields once per element. It is unrelated to
  // Etcd's Endpoints, which is a list of strings one level down.
  std::vector<Endpoint> endpoints;
  std::string locale_dir;
  Root root;
  CORS cors;
  GZIP gzip;
  Casbin casbin;
  RateLimiter rate_limiter;
  API api;
  Flow flow;
  FileServer file_server;
  MQ mq;
  TSDB tsdb;
  Pprof pprof;
  Operation operation;

  // True exactly when RunMode is "debug" (letter case counts).
  bool IsDebugMode() const { return run_mode == "debug"; }

  // A walk of the whole settings starts here, and nested sections are reached only through these
  // entries. A member left out of the list keeps its default and is missing from what is printed,
  // with no compile error to tell.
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
  }
};

}  // namespace settings
