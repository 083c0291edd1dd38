/*
 * Names the files set aside by a rotation and, on a thread of its own, compresses them and removes
 * those past the count or age limit. NameFor runs on the caller's thread, and the only state it
 * changes is last_stamp_, which mu_ does not guard. Rotated and Close hand flags under mu_ to Run,
 * which calls Sweep with the lock released. Sweep remembers nothing between runs: it lists the
 * folder afresh and picks out its files with StampOf, so files of earlier runs are treated like
 * new ones.
 */
#include "lib/log/rotated_files.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "lib/log/gzip_file.h"

namespace logger {
namespace {

constexpr std::string_view kGzipSuffix = ".gz";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Background failures have no caller to report to and must not log through the writer
// they belong to; they go to standard error.
void ReportFailure(std::string_view what) {
  // The length is passed explicitly because a string_view need not end in a null character.
  std::fprintf(stderr, "%s %.*s\n", PlainDateTime(Clock::now()).c_str(), static_cast<int>(what.size()), what.data());
}

}  // namespace

// A bare name such as "core.log" has an empty parent path, so "." stands in for it. thread_ is the
// last member declared, so everything Run reads is initialised before the thread starts.
RotatedFiles::RotatedFiles(const std::filesystem::path& log_file, uint64_t max_count, int64_t max_age_days)
    : dir_(log_file.parent_path().empty() ? std::filesystem::path(".") : log_file.parent_path()),
      stem_(log_file.stem().string()),
      ext_(log_file.extension().string()),
      max_count_(max_count),
      max_age_days_(max_age_days),
      thread_([this] { Run(); }) {}

RotatedFiles::~RotatedFiles() { Close(); }

std::filesystem::path RotatedFiles::NameFor(Clock::time_point t) {
  // The name holds milliseconds only, so finer digits go first; otherwise two times within one
  // millisecond would compare as different and still give the same name.
  t = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
  if (last_stamp_ && t <= *last_stamp_) t = *last_stamp_ + std::chrono::milliseconds(1);
  for (int i = 0; i < 100000; ++i) {
    auto name = dir_ / (stem_ + "-" + RotationStamp(t) + ext_);
    std::error_code ec;
    // Both forms are tested, because a compressed file no longer has its plain twin but still
    // occupies the stamp.
    if (!std::filesystem::exists(name, ec) &&
        !std::filesystem::exists(std::filesystem::path(name.string() + std::string(kGzipSuffix)), ec)) {
      last_stamp_ = t;
      return name;
    }
    t += std::chrono::milliseconds(1);
  }
  throw std::runtime_error("日志轮转文件名已用尽");
}

std::optional<Clock::time_point> RotatedFiles::StampOf(const std::string& file_name) const {
  std::string_view name = file_name;
  if (EndsWith(name, kGzipSuffix)) name.remove_suffix(kGzipSuffix.size());
  std::string head = stem_ + "-";
  // The exact length comes first and keeps the cuts below in range. For "core.log" it is 5 for
  // "core-", 23 for the stamp and 4 for ".log", 32 in all.
  if (name.size() != head.size() + kRotationStampSize + ext_.size()) return std::nullopt;
  if (name.substr(0, head.size()) != head || !EndsWith(name, ext_)) return std::nullopt;
  return ParseRotationStamp(name.substr(head.size(), kRotationStampSize));
}

void RotatedFiles::Rotated() {
  {
    std::lock_guard lock(mu_);
    // Several rotations during one sweep merge into a single further sweep, which is enough
    // because a sweep looks at the whole folder.
    pending_ = true;
  }
  cv_.notify_one();
}

void RotatedFiles::Close() {
  {
    std::lock_guard lock(mu_);
    // A repeated call, such as the destructor's after an explicit Close, ends here.
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void RotatedFiles::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || stopping_; });
    // Tested before stopping_, so a rotation announced just before Close still gets its sweep.
    if (pending_) {
      // Cleared before the sweep, not after it: a rotation reported meanwhile sets it again and is
      // not lost.
      pending_ = false;
      lock.unlock();
      // A failed sweep is reported and the next rotation sweeps again; the thread goes on.
      try {
        Sweep();
      } catch (const std::exception& e) {
        ReportFailure(std::string("日志轮转文件整理失败: ") + e.what());
      } catch (...) {
        ReportFailure("日志轮转文件整理失败");
      }
      lock.lock();
      continue;
    }
    if (stopping_) return;
  }
}

void RotatedFiles::Sweep() {
  // Rotated files grouped by their uncompressed name: stamp, and which forms exist.
  struct Entry {
    Clock::time_point stamp;
    bool plain = false;
    bool gzip = false;
  };
  std::map<std::string, Entry> entries;
  std::error_code ec;
  // Stepped with an error code: a folder changed under the walk is reported, not thrown.
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& de = *it;
    if (!de.is_regular_file(ec)) {
      // Without this, the error of one entry would end the whole walk through the loop condition.
      ec.clear();
      continue;
    }
    std::string name = de.path().filename().string();
    auto stamp = StampOf(name);
    if (!stamp) continue;
    bool gz = EndsWith(name, kGzipSuffix);
    std::string base = gz ? name.substr(0, name.size() - kGzipSuffix.size()) : name;
    // A plain file and its .gz share one entry, so the pair counts once towards max_count_.
    Entry& e = entries[base];
    e.stamp = *stamp;
    (gz ? e.gzip : e.plain) = true;
  }
  if (ec) {
    ReportFailure("日志目录[" + dir_.string() + "]无法读取: " + ec.message());
    return;
  }

  // An uncompressed file is compressed anew even when a .gz stands beside it: that .gz
  // was left half-written by an interrupted run.
  for (auto& [base, e] : entries) {
    if (!e.plain) continue;
    auto src = dir_ / base;
    try {
      GzipFile(src, dir_ / (base + std::string(kGzipSuffix)));
      e.gzip = true;
      // Reached only when GzipFile did not throw; after a failure the plain file stays and a later
      // sweep tries again.
      std::filesystem::remove(src, ec);
      if (!ec) e.plain = false;
    } catch (const std::exception& ex) {
      ReportFailure(ex.what());
    }
  }

  std::vector<std::pair<Clock::time_point, std::string>> by_age;
  for (const auto& [base, e] : entries) by_age.emplace_back(e.stamp, base);
  // Newest first, so the index of a file is the number of files ranked ahead of it: with
  // max_count_ 2, indexes 0 and 1 stay and the rest go.
  std::sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  auto oldest_kept = Clock::now() - std::chrono::hours(24) * max_age_days_;
  for (size_t i = 0; i < by_age.size(); ++i) {
    bool too_many = max_count_ > 0 && i >= max_count_;
    bool too_old = max_age_days_ > 0 && by_age[i].first < oldest_kept;
    if (!too_many && !too_old) continue;
    const std::string& base = by_age[i].second;
    // Either form may exist, so both names are tried; removing a file that is not there is no
    // error.
    std::filesystem::remove(dir_ / base, ec);
    std::filesystem::remove(dir_ / (base + std::string(kGzipSuffix)), ec);
  }
}

}  // namespace logger
