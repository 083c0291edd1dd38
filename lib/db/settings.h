// The SQL client's section (`App.Gorm`): the engine, the pool and each engine's address.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

// Fields names each member once for any visitor v, which gets the key and a reference to the
// member, so it can read or fill it. A member added here stays invisible to visitors until it is
// listed in Fields.
struct MySQL {
  std::string host;
  int64_t port = 0;
  std::string user, password, db_name, parameters;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("User", user);
    // Passwords go through Secret instead of the plain call, so a visitor has to provide both and
    // can treat them differently.
    v.Secret("Password", password);
    v("DBName", db_name);
    v("Parameters", parameters);
  }
};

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

// The engine sections are handed to the visitor whole, so it must accept structs with their own
// Fields besides bool, int64_t and string.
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

}  // namespace settings
