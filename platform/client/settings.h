// The platform client settings (`App.API`): how the client finds the platform's other
// services, which instances it may use and with which key it obtains its access token.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/settings/section.h"

namespace settings {

struct APIService {
  StringMap metadata;

  template <class V> void Fields(V& v) { v("Metadata", metadata, "metadata"); }
};

// Printed with lower-camel keys ("etcdConfig", "ak", ...): the second name of each entry
// is its key in the printed JSON, and the key the client's own settings merge works on.
struct API {
  std::string etcd_config;                    // etcd prefix of the platform settings document
  StringMap metadata;                         // registry metadata an instance must match
  std::map<std::string, APIService> services;  // per discovery name; a non-empty filter replaces `metadata`
  std::string type;                           // "tenant" or "project"
  std::string project_id;
  std::string ak, sk;
  uint64_t timeout = 0;  // seconds, of each unary call and of setting up discovery

  template <class V> void Fields(V& v) {
    v("EtcdConfig", etcd_config, "etcdConfig");
    v("Metadata", metadata, "metadata");
    v("Services", services, "services");
    v("Type", type, "type");
    v("ProjectId", project_id, "projectId");
    v("AK", ak, "ak");
    v.Secret("SK", sk, "sk");
    v("Timeout", timeout, "timeout");
  }
};

}  // namespace settings

namespace platform::client {

using Config = settings::API;

}  // namespace platform::client
