// The JSON forms of etcd's v3 gateway: request bodies and the answers they get. Keys and
// values travel as standard Base64, 64-bit numbers as JSON texts, and zero values are
// left out of answers. Every reader throws etcd::Error on an answer it cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/etcd/error.h"

namespace etcd {

struct KeyValue {
  std::string key;
  std::string value;
  int64_t create_revision = 0;
  int64_t mod_revision = 0;
  int64_t version = 0;
  int64_t lease = 0;
};

struct RangeResult {
  int64_t revision = 0;  // the store's revision when the range was read
  std::vector<KeyValue> kvs;
};

struct LeaseGrant {
  int64_t id = 0;
  int64_t ttl = 0;  // seconds
};

struct LeaseTimeToLive {
  int64_t ttl = -1;          // seconds left; -1 when the lease does not exist
  int64_t granted_ttl = 0;   // seconds granted
  std::vector<std::string> keys;
};

struct WatchEvent {
  enum class Type { kPut, kDelete };
  Type type = Type::kPut;
  KeyValue kv;
};

// One line of a watch stream.
struct WatchMessage {
  bool created = false;
  bool canceled = false;
  int64_t revision = 0;
  int64_t compact_revision = 0;
  std::string cancel_reason;
  std::vector<WatchEvent> events;
};

namespace gateway {

// The end of the range of keys that begin with `prefix` ("\0" for an empty prefix: all
// keys).
std::string PrefixEnd(std::string_view prefix);

std::string RangeBody(std::string_view key, bool prefix);
std::string PutBody(std::string_view key, std::string_view value, int64_t lease);
std::string DeleteBody(std::string_view key, bool prefix);
std::string LeaseIdBody(int64_t id);  // keepalive, revoke
std::string TimeToLiveBody(int64_t id);
std::string GrantBody(int64_t ttl);
std::string WatchBody(std::string_view prefix, int64_t start_revision);
std::string AuthenticateBody(std::string_view name, std::string_view password);

// The failure an answer with a status outside 2xx carries ({"error","code","message"}),
// or a plain text body as it is.
Error ReadError(long status, std::string_view body);

RangeResult ReadRange(std::string_view body);
int64_t ReadHeaderRevision(std::string_view body);  // put
int64_t ReadDeleted(std::string_view body);         // delete: how many keys went
LeaseGrant ReadGrant(std::string_view body);
// The lease's seconds left; 0 when the lease is gone (the answer has no TTL).
int64_t ReadKeepAlive(std::string_view body);
LeaseTimeToLive ReadTimeToLive(std::string_view body);
std::string ReadToken(std::string_view body);
// The client URLs of every member, in the order listed.
std::vector<std::string> ReadMemberClientUrls(std::string_view body);
// One line of a watch answer: {"result":{...}} or {"error":{...}} (thrown).
WatchMessage ReadWatchLine(std::string_view line);

}  // namespace gateway
}  // namespace etcd
