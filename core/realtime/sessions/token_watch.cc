/*
 * Closes the channels whose token the access check refuses, from one thread that runs CheckAll
 * after each period until Stop. Add only records a weak reference with the token and project, and
 * the next pass removes entries whose channel is gone or closed. mu_ guards the list and the stop
 * flag.
 */
#include "core/realtime/sessions/token_watch.h"

#include "core/frame/module/access.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace realtime::sessions {

// thread_ is declared last, so the members Loop uses are ready before it starts.
TokenWatch::TokenWatch(std::shared_ptr<const frame::AccessCheck> access, std::chrono::milliseconds period)
    : access_(std::move(access)), period_(period), thread_([this] { Loop(); }) {}

TokenWatch::~TokenWatch() { Stop(); }

void TokenWatch::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The test lets the destructor call Stop again after an explicit one.
  if (thread_.joinable()) thread_.join();
}

void TokenWatch::Add(const std::shared_ptr<http::PushChannel>& channel, std::string token, std::string project) {
  std::lock_guard lock(mu_);
  watched_.push_back({channel, std::move(token), std::move(project)});
}

void TokenWatch::CheckAll() {
  std::vector<Watched> now;
  {
    std::lock_guard lock(mu_);
    std::erase_if(watched_, [](const Watched& w) {
      auto ch = w.channel.lock();
      return !ch || ch->closed();
    });
    // Checks run on a copy, so Add and Stop need not wait for them.
    now = watched_;
  }
  for (const Watched& w : now) {
    auto ch = w.channel.lock();
    if (!ch) continue;
    try {
      access_->Require(ctx::Context(), frame::Access::kUser, {w.token, w.project});
    } catch (const errors::ResponseError& e) {
      // A refusal ends the session; a store that is away does not.
      if (e.status_code() != 401 && e.status_code() != 403) {
        logger::Warnf("websocket会话令牌检查失败:%s", e.what());
        continue;
      }
      logger::Infof("websocket会话的令牌已失效，连接关闭:%s", e.what());
      ch->Close(http::kClosePolicy, "token ended");
    } catch (const std::exception& e) {
      logger::Warnf("websocket会话令牌检查失败:%s", e.what());
    }
  }
}

void TokenWatch::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, period_);
    if (stopping_) break;
    lock.unlock();
    try {
      CheckAll();
    } catch (const std::exception& e) {
      // An exception leaving the thread's function would terminate the process.
      logger::Errorf("websocket会话令牌检查出错：%s", e.what());
    }
    lock.lock();
  }
}

}  // namespace realtime::sessions
