// The settings block "Realtime" of the websocket push.
#pragma once

#include <cstdint>

namespace realtime {

struct Settings {
  int64_t max_message_bytes = int64_t{1} << 20;  // an incoming message beyond it closes the session
  int64_t ping_seconds = 30;
  int64_t silence_seconds = 75;  // a peer that sent nothing, pongs included, this long is closed
  int64_t stall_seconds = 75;    // a peer that took nothing of a write this long is closed
  int64_t queue_bytes = int64_t{16} << 20;  // a session's send queue: beyond it the oldest values go
  int64_t value_age_millis = 3000;  // a value not sent this long after it was queued is dropped
  int64_t token_check_seconds = 5;  // how often open sessions' tokens are checked again
  int64_t flush_batch = 500;  // records bound in one statement of the per-second flush
  // A lock session renews its document-lock entries this often; an entry not renewed for
  // the expiry (its instance died) lapses, and the viewers left are told.
  int64_t lock_renew_seconds = 10;
  int64_t lock_expiry_seconds = 30;
  // The lease of a project's flush: renewed at each run by its holder, taken over by another
  // instance this long after the holder's last run.
  int64_t flush_lease_seconds = 5;
  // The fan-out's threads (0: one per core the process may run on), and the values each
  // holds for its sessions; a full one makes the publisher wait, it drops nothing.
  int64_t fanout_threads = 0;
  int64_t fanout_queue = 10000;

  template <class V> void Fields(V& v) {
    v("MaxMessageBytes", max_message_bytes);
    v("PingSeconds", ping_seconds);
    v("SilenceSeconds", silence_seconds);
    v("StallSeconds", stall_seconds);
    v("QueueBytes", queue_bytes);
    v("ValueAgeMillis", value_age_millis);
    v("TokenCheckSeconds", token_check_seconds);
    v("FlushBatch", flush_batch);
    v("LockRenewSeconds", lock_renew_seconds);
    v("LockExpirySeconds", lock_expiry_seconds);
    v("FlushLeaseSeconds", flush_lease_seconds);
    v("FanoutThreads", fanout_threads);
    v("FanoutQueue", fanout_queue);
  }
};

}  // namespace realtime
