// The two configuration loads. `ScanFile` reads the file (or folder) and the
// environment; `Scan` reads the keys under an etcd prefix, the file and the environment,
// when the etcd settings name endpoints. Each load resolves marked values, merges into
// the process-wide store and decodes the whole store into the record. The order of
// precedence, lowest first: etcd keys, file, environment.
//
// Failures throw config::Error whose text names the step ("config local load err, ...").
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/config/decode.h"
#include "lib/config/error.h"
#include "lib/config/settings.h"
#include "lib/config/sources.h"
#include "lib/config/store.h"
#include "lib/format/sprintf.h"

namespace config {

// A connection to etcd, made by the etcd client module.
class EtcdConn {
 public:
  virtual ~EtcdConn() = default;
  // Every key that begins with `prefix`, with its value.
  virtual KeyValues GetPrefix(const std::string& prefix) = 0;
  virtual void Close() = 0;
};

// Opens a connection with the settings' Endpoints, DialTimeout, Username, Password and
// AutoSyncInterval; throws on failure.
using EtcdConnFactory = std::function<std::unique_ptr<EtcdConn>(const settings::Etcd&)>;

// Installed once at start-up by the etcd client module, before the configuration loads.
void SetEtcdConnFactory(EtcdConnFactory factory);

namespace detail {

// The loads up to the store; they return the store's tree to decode.
Tree LoadLocal(const std::string& path);
Tree LoadWithEtcd(const std::string& path, const std::string& prefix, EtcdConn& conn);
std::unique_ptr<EtcdConn> OpenEtcd(const settings::Etcd& etcd);
void CloseEtcd(EtcdConn& conn);

template <class T>
void DecodeStep(const Tree& tree, T& target, std::string_view failure) {
  try {
    DecodeInto(tree, target);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("%s%v", failure, e));
  }
}

}  // namespace detail

template <Section T>
void ScanFile(const std::string& path, T& target) {
  detail::DecodeStep(detail::LoadLocal(path), target, "store config local decode into struct err, ");
}

// The prefix and the etcd settings are taken by value: callers pass members of `target`.
template <Section T>
void Scan(const std::string& path, std::string etcd_prefix, T& target, settings::Etcd etcd) {
  if (etcd.endpoints.empty()) return;
  std::unique_ptr<EtcdConn> conn = detail::OpenEtcd(etcd);
  try {
    Tree tree = detail::LoadWithEtcd(path, etcd_prefix, *conn);
    detail::DecodeStep(tree, target, "store config decode into struct err, ");
  } catch (...) {
    detail::CloseEtcd(*conn);
    throw;
  }
  detail::CloseEtcd(*conn);
}

}  // namespace config
