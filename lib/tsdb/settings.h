// The time-series store's section (`App.TSDB`): the backend kind, the shared database,
// the caps of one history query and each backend's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settings {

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
  std::optional<uint64_t> log_level, max_retries, max_idle_conns, max_idle_conns_per_host,
      idle_conn_timeout, dial_timeout, tls_handshake_timeout;

  template <class V> void Fields(V& v) {
    v("Addr", addr);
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
  // Addr: "user:password@http(host:port)/", a secret as a whole (it holds the password).
  std::string driver_name, addr;
  int64_t write_batch_size = 0;

  template <class V> void Fields(V& v) {
    v("DriverName", driver_name);
    v.Secret("Addr", addr);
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
  std::string db_type, db_name;
  int64_t timeout = 0, max_conn = 0;
  // Caps of one history query: the windows of one instant-sampling or calendar item, and
  // the values of one answer (counted before a fixed time group is sent, and as read).
  int64_t max_windows = 10000, max_values = 1000000;
  Influx influx;
  Influx2 influx2;
  TDengine tdengine;
  Cassandra cassandra;

  template <class V> void Fields(V& v) {
    v("DBType", db_type);
    v("DBName", db_name);
    v("Timeout", timeout);
    v("MaxConn", max_conn);
    v("MaxWindows", max_windows);
    v("MaxValues", max_values);
    v("Influx", influx);
    v("Influx2", influx2);
    v("TDengine", tdengine);
    v("Cassandra", cassandra);
  }
};

}  // namespace settings
