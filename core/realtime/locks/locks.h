// Edit locks on documents: this instance's registry of open lock sessions, the steps they
// take on the states every instance shares (DocStore), and the lock message each viewer is
// told. A step's message reaches this instance's viewers at once and the others' through
// the channel they listen to. Each session's entries are renewed while it lasts, so an
// instance that dies leaves locks and views that lapse. A step the store cannot take throws:
// the session answers an error frame, never a grant from memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/realtime/locks/doc_store.h"
#include "lib/http/push_channel.h"

namespace realtime::locks {

class DocLocks {
 public:
  // `store` null: no store is configured, and every step throws.
  explicit DocLocks(std::shared_ptr<DocStore> store);
  ~DocLocks();

  // The registry of open lock sessions.
  void Register(const std::string& session, std::string project, std::string user, std::string doc,
                std::shared_ptr<http::PushChannel> channel);
  // The session's current document; none when it is not registered.
  std::optional<std::string> CurrentDoc(const std::string& session) const;
  void SetDoc(const std::string& session, const std::string& doc);
  void Unregister(const std::string& session);
  // Held by a session across each of its steps, so that a renewal never falls between its
  // departure from one document and its joining of the next.
  std::shared_ptr<std::mutex> StepLock(const std::string& session) const;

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
  // The documents whose lock the session took and still holds.
  std::set<std::string> Held(const std::string& session) const;
  // Drops the session's locks on these documents (the ones it held, taken before it left
  // the registry), telling their viewers: a session's end leaves no lock behind.
  void ReleaseHeld(const std::string& project, const std::string& session, const std::set<std::string>& held);

  // Renews the entries of every registered session; a failure is logged, and the entries
  // lapse unless a later renewal comes in time.
  void RenewAll();
  // Renews every `period` on a thread of its own until Stop.
  void StartRenewing(std::chrono::milliseconds period);
  void Stop();

  // A state another instance published: told to this instance's viewers of the document.
  void Heard(std::string_view payload);

 private:
  struct SessionInfo {
    std::string project, user, doc;
    std::shared_ptr<http::PushChannel> channel;
    std::set<std::string> held;  // documents whose lock it took
    bool joined = false;         // renewed only once it joined a document
    std::shared_ptr<std::mutex> step = std::make_shared<std::mutex>();
  };
  DocStore& Store() const;
  std::string UserOf(const std::string& session) const;
  void NoteHeld(const std::string& session, const std::string& doc, bool held);
  std::string Message(const DocState& state) const;
  void SendTo(const std::string& session, const std::string& frame) const;
  // To every session of this instance that has the document open.
  void Broadcast(const std::string& project, const DocState& state) const;
  // What a step's state tells this instance's sessions: every viewer when it was told.
  void Tell(const std::string& project, const Step& step) const;
  void RenewLoop(std::chrono::milliseconds period);

  std::shared_ptr<DocStore> store_;
  mutable std::mutex sessions_mu_;
  std::unordered_map<std::string, SessionInfo> sessions_;

  std::mutex renew_mu_;
  std::condition_variable renew_cv_;
  bool stopping_ = false;
  std::thread renewer_;
};

}  // namespace realtime::locks
