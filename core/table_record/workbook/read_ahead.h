// Items made one after the other on a thread of their own, a few ahead of the caller who
// takes them in order: the workbook's sheets are read and converted while the sheets
// before them are written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace table_record::logic {

template <typename T>
class ReadAhead {
 public:
  // Makes items 0 to count-1 with `make`, at most `depth` of them waiting. What `make`
  // throws for an item is what Next throws for it, after the items before it were taken;
  // no item after it is made. Without a thread (none could be started) Next makes each
  // item itself.
  ReadAhead(size_t count, size_t depth, std::function<T(size_t)> make)
      : count_(count), depth_(depth == 0 ? 1 : depth), make_(std::move(make)) {
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Stops making items (the one being made is finished and dropped) and waits for the thread.
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    room_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // The next item in order; std::out_of_range past the last one or past a failure.
  T Next() {
    if (taken_ >= count_) throw std::out_of_range("no item left to read ahead");
    if (inline_) {
      try {
        return make_(taken_++);
      } catch (...) {
        taken_ = count_;
        throw;
      }
    }
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [&] { return !done_.empty(); });
    Done item = std::move(done_.front());
    done_.pop_front();
    ++taken_;
    lock.unlock();
    room_.notify_one();
    if (item.failure) {
      taken_ = count_;
      std::rethrow_exception(item.failure);
    }
    return std::move(*item.value);
  }

 private:
  struct Done {
    std::optional<T> value;
    std::exception_ptr failure;
  };

  void Run() {
    for (size_t i = 0; i < count_; ++i) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return stop_ || done_.size() < depth_; });
        if (stop_) return;
      }
      Done item;
      try {
        item.value.emplace(make_(i));
      } catch (...) {
        item.failure = std::current_exception();
      }
      const bool failed = item.failure != nullptr;
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_.push_back(std::move(item));
      }
      ready_.notify_one();
      if (failed) return;
    }
  }

  const size_t count_;
  const size_t depth_;
  std::function<T(size_t)> make_;
  size_t taken_ = 0;  // the caller's own
  bool inline_ = false;
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::deque<Done> done_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace table_record::logic
