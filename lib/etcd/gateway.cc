/*
 * Translates between the client's calls and the JSON of etcd's gateway, without doing any network
 * work or keeping state. The body builders turn arguments into request texts; the readers parse an
 * answer once with ParseObject and pick members through small typed helpers. Those helpers treat
 * an absent member as zero, false or empty, because the gateway omits such values. Keepalive and
 * watch answers pass through Result first, which turns a reported error into an exception.
 */
#include "lib/etcd/gateway.h"

#include <boost/json.hpp>

#include <charconv>

#include "lib/crypto/base64.h"

namespace etcd::gateway {

namespace json = boost::json;

namespace {

std::string B64(std::string_view bytes) { return crypto::Base64Encode(bytes); }

std::string Serialize(const json::object& o) { return json::serialize(o); }

json::object ParseObject(std::string_view text) {
  boost::system::error_code ec;
  // With the error code overload malformed text sets ec instead of throwing a Boost exception, so
  // callers see only etcd::Error. The message quotes at most 200 bytes of the answer.
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) throw Error("etcd: unreadable answer: " + std::string(text.substr(0, 200)));
  return std::move(v.as_object());
}

// The pointer refers into the given object and is valid only as long as that object; null stands
// for both a missing member and one of another type.
const json::object* Member(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

// A 64-bit number as the gateway writes it: a JSON text of digits, or a bare number.
int64_t Int(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || v->is_null()) return 0;
  if (v->is_int64()) return v->as_int64();
  // An unsigned number above INT64_MAX would turn negative in the cast, so it falls through to the
  // throw below.
  if (v->is_uint64() && v->as_uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->as_uint64());
  if (v->is_string()) {
    const json::string& s = v->as_string();
    int64_t n = 0;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be consumed and fit: "42" gives 42, while "42x", an empty text and a
    // number beyond 64 bits all end in the throw.
    if (err == std::errc() && end == s.data() + s.size()) return n;
  }
  throw Error("etcd: \"" + std::string(name) + "\" is not a number in the answer");
}

bool Bool(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_bool() && v->as_bool();
}

std::string Text(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Decoder exceptions become etcd::Error, naming the member, so callers have one failure type to
// catch.
std::string Bytes(const json::object& o, std::string_view name) {
  const std::string text = Text(o, name);
  try {
    return crypto::Base64Decode(text);
  } catch (const std::exception&) {
    throw Error("etcd: \"" + std::string(name) + "\" is not Base64 in the answer");
  }
}

KeyValue ReadKeyValue(const json::object& o) {
  KeyValue kv;
  kv.key = Bytes(o, "key");
  kv.value = Bytes(o, "value");
  kv.create_revision = Int(o, "create_revision");
  kv.mod_revision = Int(o, "mod_revision");
  kv.version = Int(o, "version");
  kv.lease = Int(o, "lease");
  return kv;
}

int64_t HeaderRevision(const json::object& o) {
  const json::object* header = Member(o, "header");
  return header ? Int(*header, "revision") : 0;
}

const json::array* Array(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// The gateway wraps keepalive and watch answers in "result"; a failure sits in "error".
const json::object& Result(const json::object& o) {
  // The error is looked for first, so a reported failure is thrown with its own message and code
  // rather than as a missing result. The returned reference points into the argument, which must
  // outlive its use.
  if (const json::object* error = Member(o, "error")) {
    std::string message = Text(*error, "message");
    if (message.empty()) message = Text(*error, "error");
    throw Error(message.empty() ? "etcd: failed" : message, static_cast<int>(Int(*error, "code")));
  }
  const json::object* result = Member(o, "result");
  if (!result) throw Error("etcd: answer without a result");
  return *result;
}

}  // namespace

// Finds the smallest key after all keys with the prefix by raising the last byte that can be
// raised: "/test/" gives "/test0", as '0' follows '/'. Trailing 0xff bytes cannot be raised and
// are dropped, so "a\xff" gives "b". When nothing remains, a single zero byte tells etcd that the
// range has no upper end.
std::string PrefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty()) {
    // Without the unsigned cast a signed char holding 0xff would compare as -1 and be raised to 0
    // instead of dropped.
    if (static_cast<unsigned char>(end.back()) < 0xff) {
      end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');
}

// Without range_end etcd matches the one key exactly. For "a" with prefix set the body is
// {"key":"YQ==","range_end":"Yg=="}, the range from "a" up to but excluding "b".
std::string RangeBody(std::string_view key, bool prefix) {
  json::object o{{"key", B64(key)}};
  if (prefix) o["range_end"] = B64(PrefixEnd(key));
  return Serialize(o);
}

std::string PutBody(std::string_view key, std::string_view value, int64_t lease) {
  json::object o{{"key", B64(key)}, {"value", B64(value)}};
  // Lease 0 means no lease, so the member is left out.
  if (lease != 0) o["lease"] = std::to_string(lease);
  return Serialize(o);
}

// A delete request names its keys with the same two members as a range request.
std::string DeleteBody(std::string_view key, bool prefix) { return RangeBody(key, prefix); }

std::string LeaseIdBody(int64_t id) { return Serialize({{"ID", std::to_string(id)}}); }

std::string TimeToLiveBody(int64_t id) { return Serialize({{"ID", std::to_string(id)}, {"keys", true}}); }

// Numbers are sent as texts, so 30 becomes {"TTL":"30"}.
std::string GrantBody(int64_t ttl) { return Serialize({{"TTL", std::to_string(ttl)}}); }

std::string WatchBody(std::string_view prefix, int64_t start_revision) {
  json::object create{{"key", B64(prefix)}, {"range_end", B64(PrefixEnd(prefix))}};
  // Left out for 0, which makes etcd watch from the present; otherwise events from that revision
  // on are replayed, the revision itself included.
  if (start_revision > 0) create["start_revision"] = std::to_string(start_revision);
  return Serialize({{"create_request", std::move(create)}});
}

std::string AuthenticateBody(std::string_view name, std::string_view password) {
  return Serialize({{"name", name}, {"password", password}});
}

// Returns the error instead of throwing it, leaving that to the caller. A JSON body with a message
// keeps etcd's text and code; anything else is described by its status, so 503 with "down\n" gives
// "etcd: HTTP 503: down" and code 0.
Error ReadError(long status, std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    const json::object& o = v.as_object();
    std::string message = Text(o, "message");
    if (message.empty()) message = Text(o, "error");
    int64_t code = 0;
    try {
      // An unreadable code must not hide the message, so it counts as 0.
      code = Int(o, "code");
    } catch (const Error&) {
    }
    if (!message.empty()) return Error(message, static_cast<int>(code));
  }
  std::string text(body.substr(0, 200));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Error("etcd: HTTP " + std::to_string(status) + (text.empty() ? "" : ": " + text));
}

RangeResult ReadRange(std::string_view body) {
  const json::object o = ParseObject(body);
  RangeResult r;
  r.revision = HeaderRevision(o);
  if (const json::array* kvs = Array(o, "kvs")) {
    for (const json::value& kv : *kvs) {
      if (!kv.is_object()) throw Error("etcd: a range entry is not an object");
      r.kvs.push_back(ReadKeyValue(kv.as_object()));
    }
  }
  return r;
}

int64_t ReadHeaderRevision(std::string_view body) { return HeaderRevision(ParseObject(body)); }

int64_t ReadDeleted(std::string_view body) { return Int(ParseObject(body), "deleted"); }

LeaseGrant ReadGrant(std::string_view body) {
  const json::object o = ParseObject(body);
  // A refusal can arrive inside an otherwise successful answer, so it is checked before the ID.
  if (std::string error = Text(o, "error"); !error.empty()) throw Error(error);
  LeaseGrant g{Int(o, "ID"), Int(o, "TTL")};
  if (g.id == 0) throw Error("etcd: lease grant without an ID");
  return g;
}

// The parsed temporary lives until the end of the full expression, long enough for the reference
// Result returns into it.
int64_t ReadKeepAlive(std::string_view body) { return Int(Result(ParseObject(body)), "TTL"); }

LeaseTimeToLive ReadTimeToLive(std::string_view body) {
  const json::object o = ParseObject(body);
  LeaseTimeToLive t;
  // Overwrites the struct's default of -1: an answer without TTL reads as 0, and a missing lease
  // shows as -1 only because etcd sends that number.
  t.ttl = Int(o, "TTL");
  t.granted_ttl = Int(o, "grantedTTL");
  if (const json::array* keys = Array(o, "keys")) {
    for (const json::value& k : *keys) {
      if (!k.is_string()) throw Error("etcd: a lease key is not a text");
      try {
        t.keys.push_back(crypto::Base64Decode(k.as_string()));
      } catch (const std::exception&) {
        throw Error("etcd: a lease key is not Base64");
      }
    }
  }
  return t;
}

std::string ReadToken(std::string_view body) {
  const std::string token = Text(ParseObject(body), "token");
  if (token.empty()) throw Error("etcd: authentication gave no token");
  return token;
}

std::vector<std::string> ReadMemberClientUrls(std::string_view body) {
  std::vector<std::string> urls;
  const json::object o = ParseObject(body);
  if (const json::array* members = Array(o, "members")) {
    for (const json::value& m : *members) {
      // Malformed members and URLs are skipped, not thrown, so one bad entry does not lose the
      // others; the list may come out empty.
      if (!m.is_object()) continue;
      if (const json::array* client = Array(m.as_object(), "clientURLs")) {
        for (const json::value& u : *client) {
          if (u.is_string()) urls.emplace_back(u.as_string());
        }
      }
    }
  }
  return urls;
}

WatchMessage ReadWatchLine(std::string_view line) {
  // Kept in a named variable because r refers into it for the rest of the function.
  const json::object o = ParseObject(line);
  const json::object& r = Result(o);
  WatchMessage m;
  m.created = Bool(r, "created");
  m.canceled = Bool(r, "canceled");
  m.revision = HeaderRevision(r);
  m.compact_revision = Int(r, "compact_revision");
  m.cancel_reason = Text(r, "cancel_reason");
  if (const json::array* events = Array(r, "events")) {
    for (const json::value& e : *events) {
      if (!e.is_object()) throw Error("etcd: a watch event is not an object");
      const json::object& eo = e.as_object();
      WatchEvent event;
      // PUT is the zero value of the event type and so may be absent; everything but "DELETE" is
      // therefore read as a put.
      event.type = Text(eo, "type") == "DELETE" ? WatchEvent::Type::kDelete : WatchEvent::Type::kPut;
      if (const json::object* kv = Member(eo, "kv")) event.kv = ReadKeyValue(*kv);
      m.events.push_back(std::move(event));
    }
  }
  return m;
}

}  // namespace etcd::gateway
