/*
 * Turns project, model and record ids into the names of databases, Redis keys, broker topics,
 * folders and addresses by joining the parts as they come. The builders neither check nor escape a
 * part, so keeping two sets of ids apart rests on the ids having been held to the rules
 * beforehand. For model ids those rules are here: ModelIdFault judges one new id and
 * MeetingModelIds goes through a list, both with the same word lists and the same ":" test, so a
 * change to one belongs in the other. The fixed tables are built on first use; nothing else is
 * kept between calls.
 */
#include "lib/naming/store_names.h"

#include <algorithm>
#include <filesystem>

#include "lib/format/sprintf.h"

namespace naming {

namespace {

// The reserved size counts one separator per part, one more than is used: {"p", "m"} reserves 4
// for the 3 characters of "p:m".
std::string Joined(std::initializer_list<std::string_view> parts, char separator) {
  // Keys are built for every record a read names: one allocation each.
  size_t size = parts.size();
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (std::string_view p : parts) {
    // The flag, rather than a test for an empty `out`, keeps the separator after an empty first
    // part: {"", "m"} gives ":m".
    if (!first) out += separator;
    out += p;
    first = false;
  }
  return out;
}

// "a:b:lock" gives "lock" and "a:" gives an empty view. An id without ":" comes back whole, so
// callers that mean a suffix test for the colon first. The result points into `id` and lives no
// longer than its text.
std::string_view LastSegment(std::string_view id) {
  const size_t at = id.rfind(':');
  return at == std::string_view::npos ? id : id.substr(at + 1);
}

// Whether `longer` is `shorter` + ":" + at least one more character.
bool ExtendsWithColon(std::string_view longer, std::string_view shorter) {
  // The size test comes first because it keeps the index within `longer`. "a:b" extends "a"; "ab"
  // and "a:" do not, and an id does not extend itself.
  return longer.size() > shorter.size() + 1 && longer[shorter.size()] == ':' && longer.starts_with(shorter);
}

// The comparison is exact, so letter case counts: "User" is not the kind "user".
bool Listed(const std::vector<std::string_view>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// The rows describe the builders and do not drive them: a changed form has to be edited here and
// in its function. The views point at string literals, so they stay valid for the whole run.
const std::vector<Derivation>& Derivations() {
  static const std::vector<Derivation> table = {
      {"sql.database", Store::kSql, "{project}: MySQL database, PostgreSQL schema", true,
       "a project id is of the safe form and differs from every other apart from letter case",
       "SqlDatabase"},
      {"sql.sqlite_file", Store::kSql, "<stem>.{project}<ext>; \"default\": the configured file", false,
       "a project id holds no \".\", so the file name ends where it does", "SqliteFile"},
      {"redis.login", Store::kRedis, "{project}/login", true, "a project id holds no \"/\"", "LoginHash"},
      {"redis.cache", Store::kRedis, "{project}:{kind}", true, "a project id holds no \":\"; no model id is a kind",
       "CacheHash"},
      {"redis.records", Store::kRedis, "{project}:{model}", true,
       "no model id is a kind or ends in a key suffix after \":\"", "RecordHash"},
      {"redis.record_state", Store::kRedis, "{project}:{model}:{record}:data", true,
       "no model id is another's + \":\" + more", "RecordState, RecordStatePrefix"},
      {"redis.online", Store::kRedis, "{project}:{model}:dataOnline", true,
       "no model id ends in a key suffix after \":\"", "OnlineHash"},
      {"redis.members", Store::kRedis, "{project}:{dept or role id}:dept|role", true,
       "no model id ends in a key suffix after \":\"", "MemberHash"},
      {"redis.lock", Store::kRedis, "{hash}:lock", true, "no model id ends in \":lock\"", "LockOf"},
      {"redis.uid", Store::kRedis, "{project}:{kind}:uid", true, "no model id ends in \":uid\"", "UidHash"},
      {"redis.rate", Store::kRedis, "rate:{project}:rate", false, "a project id holds no \":\"", "RateLimitKey"},
      {"broker.topic", Store::kBroker, "{kind}/{project}/{model}/{record} at the broker's separator", true,
       "no segment holds the separator, a wildcard or a control character (mq::CheckSegments)",
       "JoinTopic"},
      {"broker.kafka_key", Store::kBroker, "topic {kind}, key {project}/{model}/{record}", true,
       "no segment holds \"/\"", "KafkaKey"},
      {"broker.kafka_group", Store::kBroker, "{group}.{kind}/{project}/...[.{instance}]", false,
       "no segment holds \"/\" or \".\" (mq::kAnyBrokerReserved); the group is the settings' own", "KafkaGroupID"},
      {"files.media", Store::kFiles, "{FileServer}/{MediaLibraryPath}/{project}", true,
       "a project id is one safe path segment", "MediaLibraryRelative below FileServer"},
      {"files.category", Store::kFiles, "{FileServer}/{project}/{category}", true,
       "a new project id is no tree of the file server's own and no folder at its top",
       "CategoryRelative below FileServer"},
      {"files.backup", Store::kFiles, "{Backup}/{project}/{backup id}", false, "a project id is one safe path segment",
       "BackupFolder"},
      {"files.chunk_staging", Store::kFiles, "{staging}/{project}/{user and hash of the upload}", false,
       "a project id is one safe path segment", "ChunkStagingFolder"},
      {"files.url", Store::kFiles, "/core/fileServer/{path below FileServer}", true,
       "the address is the folder's path: one-to-one as the folders are", "FileServerUrl"},
      {"series.influx", Store::kSeries, "measurement {project}_{model} in the shared database", true,
       "no project id is another's + \"_\" + more (project_ids.h)", "tsdb::InfluxMeasurement"},
      {"series.influx_sharded", Store::kSeries, "measurement {model} in database {project} (Sharding)", true,
       "a project id is of the safe form and differs from every other apart from letter case",
       "tsdb::InfluxShardedMeasurement"},
      {"series.cassandra", Store::kSeries, "table s_{project}_{model}", true,
       "no project id is another's + \"_\" + more (project_ids.h)", "tsdb::CassandraTable"},
      {"series.tdengine", Store::kSeries, "database {project}, super table {model}", true,
       "a project id differs from every other apart from letter case, as the engine folds it",
       "tsdb::TdengineDatabase, tsdb::TdengineSuperTable"},
  };
  return table;
}

std::string_view SqlDatabase(std::string_view project) { return project; }

// "data/core.db" with project "p1" gives "data/core.p1.db". Only the last extension is split off,
// so "core.v2.db" becomes "core.v2.p1.db".
std::string SqliteFile(std::string_view configured, std::string_view project) {
  // The configured text is returned untouched, without a ".db" added when it has no extension.
  if (project == "default") return std::string(configured);
  const std::filesystem::path path{std::string(configured)};
  std::string ext = path.extension().string();
  if (ext.empty()) ext = ".db";
  return (path.parent_path() / (path.stem().string() + "." + std::string(project) + ext)).string();
}

// With "/" in place of ":", the key cannot equal one of the "{project}:" keys as long as project
// ids hold neither character.
std::string LoginHash(std::string_view project) { return std::string(project) + "/login"; }
std::string CacheHash(std::string_view project, std::string_view kind) { return Joined({project, kind}, ':'); }
// Built exactly as CacheHash is: a model called "user" would share "p:user" with the cache kind,
// which is why ModelIdFault refuses the kinds.
std::string RecordHash(std::string_view project, std::string_view model) { return Joined({project, model}, ':'); }
std::string RecordState(std::string_view project, std::string_view model, std::string_view record) {
  return Joined({project, model, record, "data"}, ':');
}
// The closing ":" keeps "p:a:" from matching the keys of model "ab". The prefix still covers
// "p:a:dataOnline" and "p:a:lock", so a record's state is told by its ":data" ending as well.
std::string RecordStatePrefix(std::string_view project, std::string_view model) {
  return Joined({project, model}, ':') + ":";
}
std::string OnlineHash(std::string_view project, std::string_view model) {
  return Joined({project, model, "dataOnline"}, ':');
}
std::string MemberHash(std::string_view project, std::string_view id, std::string_view suffix) {
  return Joined({project, id, suffix}, ':');
}
// Takes a finished key, not an id: the lock of RecordHash("p", "a") is "p:a:lock".
std::string LockOf(std::string_view hash) { return Joined({hash, "lock"}, ':'); }
std::string UidHash(std::string_view project, std::string_view kind) { return Joined({project, kind, "uid"}, ':'); }
std::string RateLimitKey(std::string_view project) { return Joined({"rate", project, "rate"}, ':'); }

// A kind passed to CacheHash has to be listed here, or a model could take its name and share its
// key.
const std::vector<std::string_view>& CacheKinds() {
  static const std::vector<std::string_view> kinds = {
      "loginInfo", "loginIPCache", "loginIPCacheAdmin", "loginRoleCache", "loginValidFrom", "table", "setting", "user",
      "dept",      "role",         "system_variable"};
  return kinds;
}

// Written without the colon, since they are compared with what LastSegment returns.
const std::vector<std::string_view>& KeySuffixes() {
  static const std::vector<std::string_view> suffixes = {"dept", "role", "lock", "uid", "data", "dataOnline"};
  return suffixes;
}

// The first reason found is the one reported: cache kind, then suffix, then the other models in
// their order. An id equal to one in `others` is not refused here, as neither extends the other.
std::string ModelIdFault(std::string_view model, const std::vector<std::string>& others) {
  if (Listed(CacheKinds(), model)) return format::Sprintf("[%s]是缓存的名称", std::string(model));
  // The colon is required because a suffix does harm only after another id: model "a:lock" would
  // have the record hash "p:a:lock", which is the lock of model "a", while a model called "lock"
  // has just "p:lock".
  if (model.find(':') != std::string_view::npos && Listed(KeySuffixes(), LastSegment(model))) {
    return format::Sprintf("以缓存后缀[:%s]结尾", std::string(LastSegment(model)));
  }
  for (const std::string& other : others) {
    // Tested both ways, since either the shorter or the longer id may have been created first.
    if (ExtendsWithColon(model, other) || ExtendsWithColon(other, model)) {
      return format::Sprintf("与模型[%s]的缓存名称相混(一个是另一个加\":\"的延长)", other);
    }
  }
  return {};
}

// Unlike ModelIdFault it does not stop at the first reason, so an id can appear several times.
// {"user", "a", "a:lock"} gives ("user", "user"), ("a", "a:lock") and ("a:lock", ":lock").
std::vector<std::pair<std::string, std::string>> MeetingModelIds(const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (Listed(CacheKinds(), ids[i])) out.emplace_back(ids[i], ids[i]);
    if (ids[i].find(':') != std::string::npos && Listed(KeySuffixes(), LastSegment(ids[i]))) {
      out.emplace_back(ids[i], ":" + std::string(LastSegment(ids[i])));
    }
    // Starting after i reports each pair once and never holds an id against itself.
    for (size_t j = i + 1; j < ids.size(); ++j) {
      if (ExtendsWithColon(ids[i], ids[j]) || ExtendsWithColon(ids[j], ids[i])) out.emplace_back(ids[i], ids[j]);
    }
  }
  return out;
}

// Empty segments keep their separators, so the positions of the later ones do not shift; an empty
// list gives an empty string.
std::string JoinTopic(const std::vector<std::string>& segments, char separator) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += separator;
    out += segments[i];
  }
  return out;
}

// {"data", "p", "m", "1"} gives the key "p/m/1". The topic must have at least one segment, since
// the range below starts at begin() + 1.
std::string KafkaKey(const std::vector<std::string>& topic) {
  // Without this case a topic of one segment would get an empty key.
  if (topic.size() == 1) return topic.front();
  return JoinTopic(std::vector<std::string>(topic.begin() + 1, topic.end()), '/');
}

// Group "g", topic {"data", "p"} and instance "i1" give "g.data/p.i1"; with an empty group the
// result is "data/p.i1". An instance that is present but empty still adds its ".".
std::string KafkaGroupID(const std::string& group_id, const std::vector<std::string>& topic,
                         std::optional<std::string_view> instance) {
  std::string group = group_id.empty() ? JoinTopic(topic, '/') : group_id + "." + JoinTopic(topic, '/');
  if (instance) group += "." + std::string(*instance);
  return group;
}

// Joining an empty library would give "/p", which reads as an absolute path instead of one below
// the file server.
std::string MediaLibraryRelative(std::string_view library, std::string_view project) {
  return library.empty() ? std::string(project) : Joined({library, project}, '/');
}

std::string CategoryRelative(std::string_view project, std::string_view category) {
  return Joined({project, category}, '/');
}
// The path is appended unchanged after the "/", so it is expected without a leading one.
std::string FileServerUrl(std::string_view relative) { return "/core/fileServer/" + std::string(relative); }

namespace {
// The path operator adds a separator where `root` lacks one, but an absolute right-hand side would
// replace `root` altogether, so `project` has to be a relative segment. The folder is named here,
// not created.
std::string FolderBelow(std::string_view root, std::string_view project) {
  return (std::filesystem::path(std::string(root)) / std::string(project)).string();
}
}  // namespace

std::string BackupFolder(std::string_view root, std::string_view project) { return FolderBelow(root, project); }
std::string ChunkStagingFolder(std::string_view root, std::string_view project) { return FolderBelow(root, project); }

}  // namespace naming
