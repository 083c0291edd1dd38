// The lock states of documents in Redis, shared by every instance of the service: per
// project and document one hash holding the lock holder (session, user, instance) and the
// viewers, each entry with an expiry that its session renews. Every step reads, changes and
// writes one document's hash in one server script, on keys of one hash slot, so it also
// runs on a cluster; a step that changes what the viewers see publishes the new state on
// one channel every instance listens to. A failing server throws: no step is ever answered
// from memory.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redisdb {
class Client;
}

namespace realtime::locks {

struct Viewer {
  std::string session, user;
};

// A document's state as a step left it.
struct DocState {
  std::string doc_id;
  bool locked = false;
  std::string lock_session, lock_user;  // empty when unlocked
  std::vector<Viewer> viewers;           // in joining order
};

enum class LockResult { kDone, kNoState, kLocked, kNotLocked, kOtherHolder };

struct Step {
  LockResult result = LockResult::kDone;
  std::optional<DocState> state;  // none: the document has no state (any more)
  bool told = false;              // the state went to every instance's viewers
};

// A state one instance published, as another hears it.
struct Heard {
  std::string project, instance;
  DocState state;
};

// The channel the states go out on.
inline constexpr std::string_view kDocLockChannel = "core:realtime:doclock";

class DocStore {
 public:
  // `ttl`: how long an entry lasts after its last renewal.
  DocStore(std::shared_ptr<redisdb::Client> redis, std::string instance, std::chrono::milliseconds ttl);

  // The session joins the document's viewers (a new state when it has none).
  Step Join(const std::string& project, const std::string& doc, const Viewer& session);
  Step Lock(const std::string& project, const std::string& doc, const Viewer& session);
  Step Unlock(const std::string& project, const std::string& doc, const std::string& session);
  // The session leaves the viewers and drops a lock it holds; the last viewer's departure
  // forgets the document. kNoState when it has no state.
  Step Depart(const std::string& project, const std::string& doc, const std::string& session);
  // Renews the entries of sessions still open: `viewing` views the document (joined again
  // when the server lost it), `holding` holds its lock (a lost lock stays lost). Entries
  // whose sessions stopped renewing are dropped, and the viewers left told.
  Step Renew(const std::string& project, const std::string& doc, const std::vector<Viewer>& viewing,
             const std::vector<std::string>& holding);

  const std::string& instance() const { return instance_; }

  // A payload of kDocLockChannel; none when it is not one.
  static std::optional<Heard> Decode(std::string_view payload);

 private:
  Step RunStep(const char* op, const std::string& project, const std::string& doc, std::vector<std::string> more);

  std::shared_ptr<redisdb::Client> redis_;
  std::string instance_;
  std::chrono::milliseconds ttl_;
};

}  // namespace realtime::locks
