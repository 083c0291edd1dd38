/*
 * Collects a request body in memory and moves it to a temporary file once it outgrows the memory
 * limit. Bound comes first, then optionally Expect with the announced length, then Append for each
 * piece; ReadAll and Map read either form. An open fd_ marks the spilled state, in which memory_
 * has been emptied. Bytes bound for the file are first taken from the shared spool budget, and
 * Reset gives them back.
 */
#include "lib/http/body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lib/http/memory_return.h"
#include "lib/http/temp_files.h"

namespace http {

namespace body_detail {

void WriteAll(int fd, std::string_view data) {
  // write may accept only part of the data, so the loop continues with the rest; a signal just
  // repeats the attempt.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("write request body: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace body_detail

Body::Body(Body&& o) noexcept
    : memory_limit_(o.memory_limit_), limit_(o.limit_), spool_(std::move(o.spool_)), spooled_(o.spooled_),
      memory_(std::move(o.memory_)), size_(o.size_), fd_(o.fd_), path_(std::move(o.path_)) {
  // The source must forget its file and its budget share, or both bodies would close the file and
  // give the bytes back.
  o.fd_ = -1;
  o.size_ = 0;
  o.spooled_ = 0;
  o.path_.clear();
}

Body& Body::operator=(Body&& o) noexcept {
  // On self-assignment Reset would destroy the very content to be kept.
  if (this != &o) {
    Reset();
    memory_limit_ = o.memory_limit_;
    limit_ = o.limit_;
    spool_ = std::move(o.spool_);
    spooled_ = o.spooled_;
    o.spooled_ = 0;
    memory_ = std::move(o.memory_);
    size_ = o.size_;
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
    o.size_ = 0;
    o.path_.clear();
  }
  return *this;
}

Body::~Body() { Reset(); }

void Body::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    RemoveTempFile(path_);
    path_.clear();
    fd_ = -1;
  }
  GiveBack(memory_);
  size_ = 0;
  if (spool_ && spooled_ > 0) spool_->Give(spooled_);
  spooled_ = 0;
}

void Body::Bound(uint64_t limit, std::shared_ptr<SpoolBudget> spool) {
  limit_ = limit;
  spool_ = std::move(spool);
}

void Body::TakeSpool(uint64_t n) {
  if (!spool_ || n == 0) return;
  if (!spool_->Take(n)) throw BodyTooLarge("request bodies held in temporary files exceed their bound");
  // Counted only after the budget agreed, so Reset returns exactly what was taken.
  spooled_ += n;
}

void Body::Expect(uint64_t length) {
  if (length > limit_) throw BodyTooLarge("request body exceeds its limit");
  // Only the file is made ahead: memory follows what arrives, not what is announced.
  if (fd_ < 0 && length > memory_limit_) Spill(length);
}

void Body::Spill(uint64_t reserve) {
  // Taken before the file is created: a refusal leaves the body in memory unchanged. The members
  // are set before the write, so a failed write still gets its file removed by Reset.
  TakeSpool(reserve > spooled_ ? reserve - spooled_ : 0);
  TempFile file = CreateTempFile("body");
  fd_ = file.fd;
  path_ = std::move(file.path);
  body_detail::WriteAll(fd_, memory_);
  GiveBack(memory_);
}

void Body::Append(std::string_view data) {
  if (data.empty()) return;
  // Written as a subtraction so that a huge size cannot overflow; size_ never passes limit_. With
  // limit 100 and 60 held, 50 more bytes exceed the remaining 40 and are refused.
  if (data.size() > limit_ - size_) throw BodyTooLarge("request body exceeds its limit");
  if (fd_ < 0 && memory_.size() + data.size() > memory_limit_) Spill(memory_.size() + data.size());
  // With 100 bytes reserved and 90 written, a piece of 20 takes 10 more from the budget.
  if (fd_ >= 0) {
    // A body of unknown length takes from the bound as it grows past what it reserved.
    if (size_ + data.size() > spooled_ && spool_) TakeSpool(size_ + data.size() - spooled_);
    body_detail::WriteAll(fd_, data);
  } else {
    memory_.append(data);
  }
  size_ += data.size();
}

std::string Body::ReadAll() const {
  if (fd_ < 0) return memory_;
  View v = Map();
  return std::string(v.data());
}

Body::View::~View() {
  if (mapped_ && size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

void Body::View::Release(size_t offset) const {
  if (!mapped_) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to a page start, so the page being read stays: with 4096-byte pages, offset 10000
  // releases up to 8192.
  const size_t end = std::min(offset, size_) / page * page;
  if (end <= released_) return;
  ::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

Body::View Body::Map() const {
  // mmap refuses a length of zero, so a spilled body that is still empty uses the empty memory
  // view. A memory view points into this body and must not outlive it or a later Append.
  if (fd_ < 0 || size_ == 0) return View(memory_.data(), memory_.size(), false);
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) throw std::runtime_error(std::string("map request body: ") + std::strerror(errno));
  return View(static_cast<const char*>(p), size_, true);
}

}  // namespace http
