/*
 * Runs tasks once a request's answer is out, and counts the hooks still open so that
 * WaitAfterAnswers can wait for them all.
 */
#include "lib/context/after_answer.h"

#include <condition_variable>
#include <cstddef>
#include <utility>

namespace ctx {

namespace {

// Each task logs its own failures; one that still throws leaves the others to run.
void RunGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

// The hooks not yet released.
struct Open {
  std::mutex mu;
  std::condition_variable none;
  size_t count = 0;
};

Open& OpenHooks() {
  static Open open;
  return open;
}

}  // namespace

AfterAnswer::AfterAnswer() {
  std::lock_guard lock(OpenHooks().mu);
  // Pairs with the decrement in Release, which the destructor calls too.
  ++OpenHooks().count;
}

AfterAnswer::~AfterAnswer() { Release(); }

void AfterAnswer::Add(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (!released_) {
      held_.push_back(std::move(task));
      return;
    }
  }
  // Runs outside mu_, so the task may itself call Add on this hook.
  RunGuarded(task);
}

void AfterAnswer::Release() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mu_);
    // Keeps the destructor from lowering the count again after an explicit Release.
    if (released_) return;
    released_ = true;
    held.swap(held_);
  }
  for (const auto& task : held) RunGuarded(task);
  Open& open = OpenHooks();
  std::lock_guard lock(open.mu);
  // Lowered after the tasks ran, so a count of zero means that their work is done too.
  if (--open.count == 0) open.none.notify_all();
}

void RunAfterAnswer(const Context& c, std::function<void()> task) {
  const std::weak_ptr<AfterAnswer>* weak = c.Get(kAfterAnswerKey);
  if (std::shared_ptr<AfterAnswer> hook = weak ? weak->lock() : nullptr) return hook->Add(std::move(task));
  RunGuarded(task);
}

bool WaitAfterAnswers(std::chrono::milliseconds limit) {
  Open& open = OpenHooks();
  std::unique_lock lock(open.mu);
  return open.none.wait_for(lock, limit, [&] { return open.count == 0; });
}

}  // namespace ctx
