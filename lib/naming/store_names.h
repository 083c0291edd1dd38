// The names of a project's stores, derived from the project id and the ids below it, in
// one table: every builder of such a name is here or goes through a function here, so a
// reader sees each form, whether other platform services read it, and the rule that keeps
// two different sets of ids from naming one store.
//
// Forms that other services read stay as they are; the ids carry the rule instead: a new
// project id is held to project_ids.h, a new model id to ModelIdFault, and every topic
// segment to the brokers' checks (lib/mq/topic.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace naming {

enum class Store : uint8_t { kSql, kRedis, kBroker, kFiles, kSeries };

// One derivation: `form` names its parts in braces.
struct Derivation {
  std::string_view name;
  Store store;
  std::string_view form;
  bool peers;              // other platform services read or write names of this form
  std::string_view rule;   // what makes the form one-to-one
  std::string_view built;  // the builder: a function here, or the place that uses the id whole
};

const std::vector<Derivation>& Derivations();

// SQL. A project's MySQL database or PostgreSQL schema: the project id itself, as lib/db's
// rules quote it into every statement and read it back from the catalogue.
std::string_view SqlDatabase(std::string_view project);
// SQLite keeps "default" in the configured file and every other project in
// "<stem>.<project><ext>" beside it (".db" when the configured file has none).
std::string SqliteFile(std::string_view configured, std::string_view project);

// Redis. `kind` is one of CacheKinds().
std::string LoginHash(std::string_view project);                           // "{project}/login"
std::string CacheHash(std::string_view project, std::string_view kind);    // "{project}:{kind}"
std::string RecordHash(std::string_view project, std::string_view model);  // "{project}:{model}"
std::string RecordState(std::string_view project, std::string_view model, std::string_view record);
std::string RecordStatePrefix(std::string_view project, std::string_view model);  // "{project}:{model}:"
std::string OnlineHash(std::string_view project, std::string_view model);         // "{project}:{model}:dataOnline"
std::string MemberHash(std::string_view project, std::string_view id, std::string_view suffix);  // "dept", "role"
std::string LockOf(std::string_view hash);                                                       // "{hash}:lock"
std::string UidHash(std::string_view project, std::string_view kind);  // "{project}:{kind}:uid"
std::string RateLimitKey(std::string_view project);                    // "rate:{project}:rate"

// The second segments of the keys "{project}:{kind}" that are not a model's record hash.
const std::vector<std::string_view>& CacheKinds();
// The last segments the keys add after an id ("{project}:{id}:{suffix}").
const std::vector<std::string_view>& KeySuffixes();

// Why a new model id would make a Redis key of another form's shape, in a sentence for the
// answer; empty when it would not. `others` are the project's other model ids. Refused: a
// cache kind, an id whose last ":" segment is a key suffix, and an id that is another
// model's id + ":" + more, or the reverse ({project}:{model}:{record}:data would name one
// key for ("a", "b:c") and ("a:b", "c")).
std::string ModelIdFault(std::string_view model, const std::vector<std::string>& others);

// The model ids that meet by the rule above, each with what it meets (another model id, a
// cache kind, or ":" + a key suffix), for the start-up's warning about models made before
// the rule held.
std::vector<std::pair<std::string, std::string>> MeetingModelIds(const std::vector<std::string>& ids);

// Brokers. A topic's segments ({kind}/{project}/{model}/{record}) joined at the broker's
// separator: "/" for MQTT and Kafka, "." for RabbitMQ. lib/mq's clients join through it.
std::string JoinTopic(const std::vector<std::string>& segments, char separator);
// Kafka sends on the topic's first segment, keyed by the rest joined with "/" (the one
// segment of a topic that has only one).
std::string KafkaKey(const std::vector<std::string>& topic);
// The consumer group of one subscription: "{group}.{topic joined with "/"}", the topic
// alone without a configured group; a group of one instance's own adds "." + `instance`.
std::string KafkaGroupID(const std::string& group_id, const std::vector<std::string>& topic,
                         std::optional<std::string_view> instance = std::nullopt);

// Time series: lib/tsdb/series_name.h builds each store's name of a model's series; the
// table's rows name those functions.

// Files, below the file server. A project's media library: "{library}/{project}", where
// `library` is the cleaned MediaLibraryPath ("" puts the project at the top).
std::string MediaLibraryRelative(std::string_view library, std::string_view project);
// A project's category media: "{project}/{category}".
std::string CategoryRelative(std::string_view project, std::string_view category);
// The address of a file below the file server: "/core/fileServer/" + its relative path.
std::string FileServerUrl(std::string_view relative);

// A project's backups: the folder "{Backup}/{project}", each backup a folder below it.
std::string BackupFolder(std::string_view root, std::string_view project);
// A project's staged chunked uploads: the folder "{staging}/{project}" (beside the media tree
// by default), each upload's file below it.
std::string ChunkStagingFolder(std::string_view root, std::string_view project);

}  // namespace naming
