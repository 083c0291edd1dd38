// Edit locks on documents: per project and document the lock state (locked, by which
// session, who views it), the registry of open lock sessions, and the lock message each
// viewer is told. Every change of one document's state is one atomic step; messages are
// built from the state as that step stored it and queued on the viewers' channels, never
// waited for. States live in this process's memory only: nothing survives a restart, and
// two instances keep separate locks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/http/push_channel.h"

namespace realtime::locks {

struct DocState {
  std::string doc_id;
  bool locked = false;
  std::string lock_session;            // empty when unlocked
  std::vector<std::string> viewers;    // session ids, in joining order
};

enum class LockResult { kDone, kNoState, kLocked, kNotLocked, kOtherHolder };

class DocLocks {
 public:
  // The registry of open lock sessions.
  void Register(const std::string& session, std::string project, std::string user, std::string doc,
                std::shared_ptr<http::PushChannel> channel);
  // The session's current document; none when it is not registered.
  std::optional<std::string> CurrentDoc(const std::string& session) const;
  void SetDoc(const std::string& session, const std::string& doc);
  void Unregister(const std::string& session);

  // Joins the session to the document's viewers (a new state when it has none) and sends
  // the document's lock message to this session.
  void Join(const std::string& project, const std::string& doc, const std::string& session);
  // "lock" and "unlock"; on kDone every viewer is told.
  LockResult Lock(const std::string& project, const std::string& doc, const std::string& session);
  LockResult Unlock(const std::string& project, const std::string& doc, const std::string& session);
  // The departure step: the session leaves the viewers, a lock it holds is dropped and the
  // remaining viewers told; the last viewer's departure forgets the document. False when
  // the document has no state.
  bool Depart(const std::string& project, const std::string& doc, const std::string& session);

  // Drops every lock the session still holds in the project (on documents it no longer
  // views), telling their viewers: a session's end leaves no lock behind.
  void ReleaseHeld(const std::string& project, const std::string& session);

  std::optional<DocState> Get(const std::string& project, const std::string& doc) const;

 private:
  struct SessionInfo {
    std::string project, user, doc;
    std::shared_ptr<http::PushChannel> channel;
  };
  std::string Message(const DocState& state, const std::vector<std::string>& viewer_users) const;
  std::string UserOf(const std::string& session) const;
  void SendTo(const std::string& session, const std::string& frame) const;
  void Broadcast(const std::string& project, const DocState& state) const;

  mutable std::mutex state_mu_;
  std::unordered_map<std::string, std::unordered_map<std::string, DocState>> states_;
  mutable std::mutex sessions_mu_;
  std::unordered_map<std::string, SessionInfo> sessions_;
};

}  // namespace realtime::locks
