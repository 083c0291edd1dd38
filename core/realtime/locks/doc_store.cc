/*
 * Runs each step on a document's lock state as one Lua script inside Redis, so reading, changing
 * and publishing the state cannot interleave with another instance's step. The public steps choose
 * a script name and its last two arguments; RunStep sends them with the document's key and turns
 * the JSON reply into a Step. Decode reads the same state shape from a published payload, but
 * answers none where RunStep would throw.
 */
#include "core/realtime/locks/doc_store.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "lib/json/json.h"
#include "lib/redis/client.h"
#include "lib/redis/reply.h"
#include "lib/redis/script.h"

namespace realtime::locks {
namespace {

// What every step begins with: the document's entries read, those past their expiry
// dropped, the viewers in joining order. Fields of the hash: "n" the last joining number,
// "h" the holder {s,u,i,e}, "v:<session>" a viewer {q,u,i,e}; e is an expiry in server
// milliseconds, so no instance's clock counts.
constexpr const char* kPrelude = R"lua(
local key = KEYS[1]
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local project, doc, instance, ttl = ARGV[1], ARGV[2], ARGV[3], tonumber(ARGV[4])
local holder, viewers, seq, pruned = nil, {}, 0, false
local raw = redis.call('HGETALL', key)
for i = 1, #raw, 2 do
  local f, v = raw[i], raw[i + 1]
  if f == 'n' then
    seq = tonumber(v)
  elseif f == 'h' then
    local h = cjson.decode(v)
    if h.e > now then holder = h else redis.call('HDEL', key, f); pruned = true end
  elseif string.sub(f, 1, 2) == 'v:' then
    local e = cjson.decode(v)
    if e.e > now then e.s = string.sub(f, 3); viewers[#viewers + 1] = e else redis.call('HDEL', key, f); pruned = true end
  end
end
table.sort(viewers, function(a, b) return a.q < b.q end)
local function view_index(s)
  for i, e in ipairs(viewers) do if e.s == s then return i end end
  return nil
end
local function put_viewer(e)
  redis.call('HSET', key, 'v:' .. e.s, cjson.encode({q = e.q, u = e.u, i = e.i, e = e.e}))
end
local function add_viewer(s, u)
  seq = seq + 1
  local e = {s = s, q = seq, u = u, i = instance, e = now + ttl}
  put_viewer(e)
  redis.call('HSET', key, 'n', seq)
  viewers[#viewers + 1] = e
end
local function put_holder()
  redis.call('HSET', key, 'h', cjson.encode(holder))
end
-- Every step ends here: a document without viewers is forgotten; else its hash lasts as
-- long as its newest entry, and the state goes to every instance when it changed.
local function finish(result, tell)
  if #viewers == 0 then
    redis.call('DEL', key)
    return cjson.encode({r = result})
  end
  local last = now
  local vs = {}
  for _, e in ipairs(viewers) do
    vs[#vs + 1] = {s = e.s, u = e.u}
    if e.e > last then last = e.e end
  end
  local st = {d = doc, l = holder ~= nil, v = vs}
  if holder then
    st.h = {s = holder.s, u = holder.u}
    if holder.e > last then last = holder.e end
  end
  redis.call('PEXPIRE', key, last - now + 1)
  tell = tell or pruned
  if tell then
    redis.call('PUBLISH', ARGV[5], cjson.encode({p = project, f = instance, st = st}))
  end
  return cjson.encode({r = result, st = st, t = tell})
end
local a, b = ARGV[6], ARGV[7]
)lua";

// The part of a script that differs by step. It runs after the prelude and uses its locals: a and
// b are the step's own two arguments, a session and its user, or two JSON lists for renew. Each
// body must return through finish, which sets the hash's expiry and publishes. Since the prelude
// has already dropped lapsed entries, a lock whose holder expired finds no holder and succeeds,
// and even a refused step is published when something was dropped and viewers remain.
const char* Body(std::string_view op) {
  static const std::map<std::string_view, const char*> bodies = {
      {"join", R"lua(
if not view_index(a) then add_viewer(a, b) end
return finish('done', false))lua"},
      {"lock", R"lua(
if #viewers == 0 then return finish('nostate', false) end
if holder then return finish('locked', false) end
holder = {s = a, u = b, i = instance, e = now + ttl}
put_holder()
return finish('done', true))lua"},
      {"unlock", R"lua(
if #viewers == 0 then return finish('nostate', false) end
if not holder then return finish('notlocked', false) end
if holder.s ~= a then return finish('other', false) end
holder = nil
redis.call('HDEL', key, 'h')
return finish('done', true))lua"},
      {"depart", R"lua(
if #viewers == 0 then return finish('nostate', false) end
local i = view_index(a)
if i then
  table.remove(viewers, i)
  redis.call('HDEL', key, 'v:' .. a)
end
if holder and holder.s == a then
  holder = nil
  redis.call('HDEL', key, 'h')
end
return finish('done', true))lua"},
      {"renew", R"lua(
local changed = false
for _, v in ipairs(cjson.decode(a)) do
  local i = view_index(v.s)
  if i then
    viewers[i].e = now + ttl
    put_viewer(viewers[i])
  else
    add_viewer(v.s, v.u)
    changed = true
  end
end
for _, s in ipairs(cjson.decode(b)) do
  if holder and holder.s == s then
    holder.e = now + ttl
    put_holder()
  end
end
return finish('done', changed))lua"},
  };
  return bodies.at(op);
}

// Joins prelude and body once per name, on the first call; the initialization of a local static is
// thread-safe. The map is not changed afterwards, so the returned reference stays valid. A name
// outside the five throws std::out_of_range.
const redisdb::Script& ScriptOf(std::string_view op) {
  static const std::map<std::string_view, redisdb::Script> scripts = [] {
    std::map<std::string_view, redisdb::Script> out;
    // The names are literals, so the views kept as map keys do not dangle.
    for (std::string_view name : {"join", "lock", "unlock", "depart", "renew"}) {
      out.emplace(name, redisdb::Script(std::string(kPrelude) + Body(name)));
    }
    return out;
  }();
  return scripts.at(op);
}

// The document's hash. The project's length keeps ("a:b", "c") and ("a", "b:c") apart; the
// braces put every key of one document in one hash slot.
std::string KeyOf(const std::string& project, const std::string& doc) {
  // ("a:b", "c") gives {3:a:b:c} and ("a", "b:c") gives {1:a:b:c}; without the length both would
  // be a:b:c.
  return "core:doclock:{" + std::to_string(project.size()) + ":" + project + ":" + doc + "}";
}

// A missing key and a value that is not a string both read as empty.
std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The script's state {d, l, h:{s,u}, v:[{s,u}]}; an empty list comes out of the server's
// encoder as an object.
DocState StateOf(const json::object& st) {
  DocState s;
  s.doc_id = Text(st, "d");
  const json::value* locked = st.if_contains("l");
  // A missing or non-boolean "l" counts as unlocked.
  s.locked = locked && locked->is_bool() && locked->as_bool();
  if (const json::value* h = st.if_contains("h"); h && h->is_object()) {
    s.lock_session = Text(h->as_object(), "s");
    s.lock_user = Text(h->as_object(), "u");
  }
  // The array check passes over that object, which leaves the viewers empty as they should be.
  if (const json::value* v = st.if_contains("v"); v && v->is_array()) {
    for (const json::value& e : v->as_array()) {
      if (e.is_object()) s.viewers.push_back({Text(e.as_object(), "s"), Text(e.as_object(), "u")});
    }
  }
  return s;
}

// An unknown or missing result throws, because a Step starts out as kDone and would otherwise
// report success.
LockResult ResultOf(std::string_view r) {
  if (r == "done") return LockResult::kDone;
  if (r == "nostate") return LockResult::kNoState;
  if (r == "locked") return LockResult::kLocked;
  if (r == "notlocked") return LockResult::kNotLocked;
  if (r == "other") return LockResult::kOtherHolder;
  throw std::runtime_error("文档锁脚本的结果无法识别:" + std::string(r));
}

}  // namespace

DocStore::DocStore(std::shared_ptr<redisdb::Client> redis, std::string instance, std::chrono::milliseconds ttl)
    : redis_(std::move(redis)), instance_(std::move(instance)), ttl_(ttl) {}

Step DocStore::RunStep(const char* op, const std::string& project, const std::string& doc,
                       std::vector<std::string> more) {
  // The order is fixed by the prelude, which reads these five as ARGV[1] to ARGV[5] and the step's
  // own two as ARGV[6] and ARGV[7]. The lifetime goes over in milliseconds: with 30000, an entry
  // written at server time 1000 expires at 31000, and if it is the newest the hash is kept for
  // 30001 ms, just past it.
  std::vector<std::string> args = {project, doc, instance_, std::to_string(ttl_.count()), std::string(kDocLockChannel)};
  for (auto& m : more) args.push_back(std::move(m));
  const redisdb::Reply reply = redis_->Run(ScriptOf(op), {KeyOf(project, doc)}, args);
  if (reply.type != redisdb::Reply::Type::kString) throw std::runtime_error("文档锁脚本的结果不是文本");
  const json::value out = json::Parse(reply.str);
  if (!out.is_object()) throw std::runtime_error("文档锁脚本的结果不是对象");
  const json::object& o = out.as_object();
  Step step;
  step.result = ResultOf(Text(o, "r"));
  // The script sends no "st" when no viewer is left and the hash was deleted, so the state stays
  // empty and told stays false.
  if (const json::value* st = o.if_contains("st"); st && st->is_object()) step.state = StateOf(st->as_object());
  const json::value* told = o.if_contains("t");
  step.told = told && told->is_bool() && told->as_bool();
  return step;
}

// A session that already views the document keeps its place and its expiry; joining again does not
// renew it.
Step DocStore::Join(const std::string& project, const std::string& doc, const Viewer& session) {
  return RunStep("join", project, doc, {session.session, session.user});
}

// Refused with kLocked while any holder is live, including the calling session itself.
Step DocStore::Lock(const std::string& project, const std::string& doc, const Viewer& session) {
  return RunStep("lock", project, doc, {session.session, session.user});
}

Step DocStore::Unlock(const std::string& project, const std::string& doc, const std::string& session) {
  return RunStep("unlock", project, doc, {session, ""});
}

// While the document has viewers this answers kDone even for a session that is not one of them.
Step DocStore::Depart(const std::string& project, const std::string& doc, const std::string& session) {
  return RunStep("depart", project, doc, {session, ""});
}

// A viewer still present keeps its joining number and gets a new expiry; a lost one is added at
// the end with the next number, which makes the step told. A lock is extended if the session still
// holds it and is not created here. Holding alone does not keep a document: with no viewers left,
// finish deletes the hash and the lock in it.
Step DocStore::Renew(const std::string& project, const std::string& doc, const std::vector<Viewer>& viewing,
                     const std::vector<std::string>& holding) {
  json::array views, holds;
  for (const Viewer& v : viewing) views.push_back(json::object{{"s", v.session}, {"u", v.user}});
  for (const std::string& h : holding) holds.emplace_back(h);
  // An empty list would reach the script as an object: it iterates nothing either way.
  return RunStep("renew", project, doc, {json::Marshal(views), json::Marshal(holds)});
}

// Needs an object with an object under "st"; a missing "p" or "f" is let through as an empty
// string.
std::optional<Heard> DocStore::Decode(std::string_view payload) {
  try {
    const json::value v = json::Parse(payload);
    if (!v.is_object()) return std::nullopt;
    const json::value* st = v.as_object().if_contains("st");
    if (!st || !st->is_object()) return std::nullopt;
    return Heard{Text(v.as_object(), "p"), Text(v.as_object(), "f"), StateOf(st->as_object())};
  } catch (const std::exception&) {
    // A payload that cannot be parsed is dropped here, so one bad message does not throw into the
    // listener.
    return std::nullopt;
  }
}

}  // namespace realtime::locks
