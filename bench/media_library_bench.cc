// The media library's large files, each beside the bare work on the same bytes:
// - GET of a 100 MiB file through "/core/fileServer" (the whole chain: loopback HTTP, the
//   frame, the static route's confinement and headers) and a ranged GET of 10 MiB from its
//   middle, beside a bare one-thread Beast server sending the same bytes with `file_body`;
//   alternating rounds, "service_over_bare" the chain's share of the bare throughput;
// - a 1 GiB upload in 5 MiB chunks through "prepare" and "uploadChunk" (staged file, chunk
//   records on SQLite, the final size and MD5 check, the rename into the library), beside
//   pwrite(2) of the same chunks at their offsets plus one OpenSSL MD5 pass over the file;
//   the peak resident set above idle during the upload and the final check's share;
// - a single 1 GiB multipart upload through POST "/core/mediaLibrary/upload" beside
//   copy_file_range(2) of the same file: times and the peak resident set above idle.
// The client streams every upload from the source file through a small buffer, so the
// process's peak resident set is the service's own. The files live in a temporary folder
// of the system's (about 4 GiB at once), or under MEDIA_BENCH_DIR; all is removed at the
// end. MEDIA_BENCH_SHOW_CHUNKS=1 prints each chunk's time. Needs Redis and the broker
// (CORE_TEST_REDIS, CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bare_beast.h"
#include "bench/process_memory.h"
#include "bench/served_chain.h"
#include "core/app/config.h"
#include "lib/entity/kinds.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProject = "mediabench";
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kServed = 100 * kMiB;
constexpr uint64_t kRangeStart = 45 * kMiB, kRangeLength = 10 * kMiB;
constexpr uint64_t kUpload = 1024 * kMiB;
constexpr uint64_t kChunk = 5 * kMiB;

const std::set<std::string> kModules = {"路由", "静态文件", "设置", "操作日志写入", "角色存储", "用户存储", "角色", "媒体库"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A file of `size` bytes of one random MiB repeated, written once.
void WriteFile(const std::string& path, uint64_t size) {
  std::string block(kMiB, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= block.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(&block[i], &v, 8);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  for (uint64_t at = 0; at < size; at += kMiB) std::fwrite(block.data(), 1, std::min(kMiB, size - at), f);
  std::fclose(f);
}

std::string Md5Hex(int fd, uint64_t size) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  std::vector<char> buffer(kMiB);
  for (uint64_t at = 0; at < size;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), off_t(at));
    if (n <= 0) break;
    EVP_DigestUpdate(md, buffer.data(), size_t(n));
    at += uint64_t(n);
  }
  unsigned char out[16];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", out[i]);
    hex += b;
  }
  return hex;
}

// One kept-alive libcurl handle: GETs whose bytes are counted and dropped, and POSTs whose
// body is streamed from its parts (texts and stretches of a file).
class Caller {
 public:
  struct Part {
    std::string text;
    int fd = -1;  // with fd: `length` bytes of the file from `offset`
    uint64_t offset = 0, length = 0;
  };

  Caller() : handle_(curl_easy_init()) {}
  ~Caller() { curl_easy_cleanup(handle_); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // The status; the bytes received in `received`, the body's start in `body`.
  long Get(const std::string& url, const std::vector<std::string>& headers) {
    Reset(url, headers);
    return Perform();
  }
  long Post(const std::string& url, const std::vector<std::string>& headers, std::vector<Part> parts) {
    Reset(url, headers);
    parts_ = std::move(parts);
    part_ = 0;
    within_ = 0;
    uint64_t total = 0;
    for (const Part& p : parts_) total += p.fd >= 0 ? p.length : p.text.size();
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(total));
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &Caller::OnRead);
    curl_easy_setopt(handle_, CURLOPT_READDATA, this);
    return Perform();
  }
  uint64_t received = 0;
  std::string body;

 private:
  void Reset(const std::string& url, const std::vector<std::string>& headers) {
    curl_easy_reset(handle_);
    if (list_) curl_slist_free_all(list_);
    list_ = curl_slist_append(nullptr, "Expect:");  // no wait for a "100 Continue"
    for (const auto& h : headers) list_ = curl_slist_append(list_, h.c_str());
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list_);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Caller::OnWrite);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    received = 0;
    body.clear();
  }
  long Perform() {
    long status = 0;
    if (curl_easy_perform(handle_) != CURLE_OK) return 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  static size_t OnWrite(char* p, size_t size, size_t n, void* self) {
    auto* c = static_cast<Caller*>(self);
    c->received += size * n;
    if (c->body.size() < 4096) c->body.append(p, std::min(size * n, 4096 - c->body.size()));
    return size * n;
  }
  static size_t OnRead(char* out, size_t size, size_t n, void* self) {
    auto* c = static_cast<Caller*>(self);
    size_t room = size * n, written = 0;
    while (room > 0 && c->part_ < c->parts_.size()) {
      const Part& p = c->parts_[c->part_];
      const uint64_t length = p.fd >= 0 ? p.length : p.text.size();
      const size_t take = size_t(std::min<uint64_t>(room, length - c->within_));
      if (p.fd >= 0) {
        const ssize_t got = pread(p.fd, out + written, take, off_t(p.offset + c->within_));
        if (got <= 0) return CURL_READFUNC_ABORT;
        written += size_t(got), room -= size_t(got), c->within_ += uint64_t(got);
      } else {
        std::memcpy(out + written, p.text.data() + c->within_, take);
        written += take, room -= take, c->within_ += take;
      }
      if (c->within_ == length) ++c->part_, c->within_ = 0;
    }
    return written;
  }

  CURL* handle_;
  curl_slist* list_ = nullptr;
  std::vector<Part> parts_;
  size_t part_ = 0;
  uint64_t within_ = 0;
};

constexpr const char* kBoundary = "b0undaryMediaBench";

std::string Field(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
std::string FileHead(const std::string& field, const std::string& file_name) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
         file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}
std::string Tail() { return std::string("\r\n--") + kBoundary + "--\r\n"; }

// The service over a media tree of its own, and the folder of the project's library.
struct Library {
  // MEDIA_BENCH_DIR: another folder for the files (a file system of their own).
  std::string root = (fs::path(std::getenv("MEDIA_BENCH_DIR") ? std::getenv("MEDIA_BENCH_DIR") : fs::temp_directory_path().c_str()) /
                      "media_library_bench_files").string();
  std::unique_ptr<bench_chain::ServedChain> chain;

  Library() {
    fs::remove_all(root);
    fs::create_directories(root + "/fs/media/" + kProject);
    fs::create_directories(root + "/bare");
    chain = std::make_unique<bench_chain::ServedChain>("media_library_bench", kProject, 0, kModules,
                                                       [this](app::config::Config& s) {
      s.file_server = root + "/fs";
      s.app.file_server.file_server = root + "/fs";
      s.app.file_server.file_server_type = "localhost";
      s.media_library_path = "media";
      s.system_default_media_library = "default";
      s.user_files_path = "userFiles";
    });
    const ctx::Context c;
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::LogSchema()}) {
      chain->client->UpdateTable(c, kProject, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> ann{{entity::UserSchema().ToEntity(json::Parse(R"({"id":"ann","name":"ann"})").as_object()),
                                 &entity::UserSchema().Table()}};
    chain->client->Save(c, kProject, "user", &ann);
  }
  ~Library() {
    chain.reset();
    fs::remove_all(root);
  }
  std::string Folder() const { return root + "/fs/media/" + kProject; }
  std::string Url(const std::string& path) const { return chain->served->http->Url(path); }
  std::vector<std::string> Headers() {
    return {"Authorization: Bearer " + chain->TokenOf("ann"), "x-request-project: " + kProject};
  }
};

void BM_FileGet(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  const bool ranged = state.range(0) == 1;
  Library lib;
  WriteFile(lib.Folder() + "/big.bin", kServed);
  {  // the bare side's bytes: the whole file, and its middle as a file of its own
    fs::copy_file(lib.Folder() + "/big.bin", lib.root + "/bare/big.bin");
    std::vector<char> middle(kRangeLength);
    const int fd = open((lib.Folder() + "/big.bin").c_str(), O_RDONLY);
    pread(fd, middle.data(), middle.size(), off_t(kRangeStart));
    close(fd);
    FILE* f = std::fopen((lib.root + "/bare/middle.bin").c_str(), "wb");
    std::fwrite(middle.data(), 1, middle.size(), f);
    std::fclose(f);
  }
  // The bare side: one thread, kept-alive connections, each target a file of the folder
  // sent whole with beast's file_body.
  const std::string folder = lib.root + "/bare";
  bench_beast::BareServer bare([&](const std::string& target, const std::string&) {
    return bench_beast::Answer{{}, -1, folder + target};
  });
  const std::string service_url = lib.Url("/core/fileServer/media/" + kProject + "/big.bin");
  const std::string bare_url = bare.Url(ranged ? "/middle.bin" : "/big.bin");
  const std::vector<std::string> range = {"Range: bytes=" + std::to_string(kRangeStart) + "-" +
                                          std::to_string(kRangeStart + kRangeLength - 1)};
  const uint64_t expected = ranged ? kRangeLength : kServed;
  const long expected_status = ranged ? 206 : 200;
  Caller service_caller, bare_caller;
  const int calls = ranged ? 20 : 3;
  for (auto _ : state) {
    Clock::duration on_service{}, on_bare{};
    for (int round = 0; round < 6; ++round) {
      auto start = Clock::now();
      for (int i = 0; i < calls; ++i) {
        const long status = service_caller.Get(service_url, ranged ? range : std::vector<std::string>{});
        if (status != expected_status || service_caller.received != expected) {
          state.SkipWithError(("the service answered " + std::to_string(status) + " " + service_caller.body).c_str());
          return;
        }
      }
      on_service += Clock::now() - start;
      start = Clock::now();
      for (int i = 0; i < calls; ++i) {
        if (bare_caller.Get(bare_url, {}) != 200 || bare_caller.received != expected) {
          state.SkipWithError("the bare server failed");
          return;
        }
      }
      on_bare += Clock::now() - start;
    }
    const double bytes = 6.0 * calls * double(expected) / double(kMiB);
    state.counters["service_MiB_per_s"] = bytes / Seconds(on_service);
    state.counters["bare_MiB_per_s"] = bytes / Seconds(on_bare);
    state.counters["service_over_bare"] = Seconds(on_bare) / Seconds(on_service);
  }
}
BENCHMARK(BM_FileGet)->Arg(0)->Arg(1)->ArgName("ranged")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The source of the uploads, its first bytes changed for each round so that every round
// is a new upload to the service (a new hash).
struct Source {
  std::string path;
  int fd = -1;
  std::string md5;
  explicit Source(std::string p) : path(std::move(p)) {
    WriteFile(path, kUpload);
    fd = open(path.c_str(), O_RDWR);
  }
  ~Source() {
    close(fd);
    fs::remove(path);
  }
  void Next(uint64_t round) {
    pwrite(fd, &round, sizeof round, 0);
    md5 = Md5Hex(fd, kUpload);
  }
};

// The chunked upload through the routes; false with the run failed when a call is refused.
// `last_share`: the final chunk's time beyond the median chunk's, as a share of the whole.
bool UploadInChunks(benchmark::State& state, Library& lib, Caller& caller, const Source& source, const std::string& name,
                    double& last_share) {
  const uint64_t chunks = (kUpload + kChunk - 1) / kChunk;
  std::vector<std::string> form = lib.Headers();
  form.push_back("Content-Type: application/x-www-form-urlencoded");
  if (caller.Post(lib.Url("/core/mediaLibrary/prepare"), form,
                  {{"fileSize=" + std::to_string(kUpload) + "&contentHash=" + source.md5 + "&catalog="}}) != 200) {
    state.SkipWithError(("prepare: " + caller.body).c_str());
    return false;
  }
  std::vector<std::string> multipart = lib.Headers();
  multipart.push_back(std::string("Content-Type: multipart/form-data; boundary=") + kBoundary);
  std::vector<double> times;
  const auto start = Clock::now();
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t from = i * kChunk, to = std::min(kUpload, from + kChunk);
    std::string head = Field("fileHash", source.md5) + Field("chunkName", name + "_" + std::to_string(i)) +
                       Field("chunkNum", std::to_string(chunks)) + Field("start", std::to_string(from)) +
                       Field("end", std::to_string(to)) + Field("total", std::to_string(kUpload)) +
                       Field("index", std::to_string(i)) + Field("fileName", name) + FileHead("chunk", "blob");
    const auto sent = Clock::now();
    const long status = caller.Post(lib.Url("/core/mediaLibrary/uploadChunk"), multipart,
                                    {{std::move(head)}, {{}, source.fd, from, to - from}, {Tail()}});
    times.push_back(Seconds(Clock::now() - sent));
    if (std::getenv("MEDIA_BENCH_SHOW_CHUNKS")) std::fprintf(stderr, "chunk %d %.1f ms\n", int(i), times.back() * 1e3);
    if (status != 200 || caller.body != "true") {
      state.SkipWithError(("chunk " + std::to_string(i) + ": " + caller.body).c_str());
      return false;
    }
  }
  const double whole = Seconds(Clock::now() - start);
  std::vector<double> before(times.begin(), times.end() - 1);
  std::nth_element(before.begin(), before.begin() + long(before.size() / 2), before.end());
  last_share = (times.back() - before[before.size() / 2]) / whole;
  return true;
}

// The bare side: each chunk read from the source and written at its offset, then one MD5
// pass over the written file.
std::string WriteChunksBare(const Source& source, const std::string& target) {
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(kChunk);
  for (uint64_t from = 0; from < kUpload; from += kChunk) {
    const size_t n = size_t(std::min(kChunk, kUpload - from));
    pread(source.fd, buffer.data(), n, off_t(from));
    pwrite(out, buffer.data(), n, off_t(from));
  }
  close(out);
  const int in = open(target.c_str(), O_RDONLY);
  std::string md5 = Md5Hex(in, kUpload);
  close(in);
  return md5;
}

void BM_ChunkedUpload(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Library lib;
  Source source(lib.root + "/source.bin");
  Caller caller;
  uint64_t round = 0;
  for (auto _ : state) {
    Clock::duration on_service{}, on_bare{};
    double peak_above_idle = 0, last_share = 0;
    for (int r = 0; r < 2; ++r) {
      source.Next(++round);
      const std::string name = "chunked" + std::to_string(round) + ".bin";
      const double idle = bench_memory::StatusMiB("VmRSS");
      bench_memory::ResetPeak();
      auto start = Clock::now();
      double share = 0;
      if (!UploadInChunks(state, lib, caller, source, name, share)) return;
      on_service += Clock::now() - start;
      peak_above_idle = std::max(peak_above_idle, bench_memory::StatusMiB("VmHWM") - idle);
      last_share += share / 2;
      if (fs::file_size(lib.Folder() + "/" + name) != kUpload) {
        state.SkipWithError("the uploaded file is not whole");
        return;
      }
      fs::remove(lib.Folder() + "/" + name);
      start = Clock::now();
      const std::string md5 = WriteChunksBare(source, lib.root + "/bare/chunked.bin");
      on_bare += Clock::now() - start;
      if (md5 != source.md5) {
        state.SkipWithError("the bare copy differs");
        return;
      }
      fs::remove(lib.root + "/bare/chunked.bin");
    }
    const double mib = 2.0 * double(kUpload) / double(kMiB);
    state.counters["service_MiB_per_s"] = mib / Seconds(on_service);
    state.counters["bare_MiB_per_s"] = mib / Seconds(on_bare);
    state.counters["service_over_bare"] = Seconds(on_bare) / Seconds(on_service);
    state.counters["peak_rss_above_idle_MiB"] = peak_above_idle;
    state.counters["final_check_share"] = last_share;
  }
}
BENCHMARK(BM_ChunkedUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_MultipartUpload(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Library lib;
  Source source(lib.root + "/source.bin");
  source.Next(0);
  Caller caller;
  std::vector<std::string> multipart = lib.Headers();
  multipart.push_back(std::string("Content-Type: multipart/form-data; boundary=") + kBoundary);
  for (auto _ : state) {
    Clock::duration on_service{}, on_bare{};
    double peak_above_idle = 0;
    for (int r = 0; r < 2; ++r) {
      const double idle = bench_memory::StatusMiB("VmRSS");
      bench_memory::ResetPeak();
      auto start = Clock::now();
      const long status = caller.Post(lib.Url("/core/mediaLibrary/upload?action=cover"), multipart,
                                      {{FileHead("file", "whole.bin")}, {{}, source.fd, 0, kUpload}, {Tail()}});
      on_service += Clock::now() - start;
      peak_above_idle = std::max(peak_above_idle, bench_memory::StatusMiB("VmHWM") - idle);
      if (status != 200 || fs::file_size(lib.Folder() + "/whole.bin") != kUpload) {
        state.SkipWithError(("the upload: " + std::to_string(status) + " " + caller.body).c_str());
        return;
      }
      fs::remove(lib.Folder() + "/whole.bin");
      start = Clock::now();
      const int out = open((lib.root + "/bare/whole.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      off_t in_at = 0;
      for (uint64_t left = kUpload; left > 0;) {
        const ssize_t n = copy_file_range(source.fd, &in_at, out, nullptr, left, 0);
        if (n <= 0) break;
        left -= uint64_t(n);
      }
      close(out);
      on_bare += Clock::now() - start;
      fs::remove(lib.root + "/bare/whole.bin");
    }
    state.counters["service_s"] = Seconds(on_service) / 2;
    state.counters["bare_s"] = Seconds(on_bare) / 2;
    state.counters["service_over_bare"] = Seconds(on_bare) / Seconds(on_service);
    state.counters["peak_rss_above_idle_MiB"] = peak_above_idle;
  }
}
BENCHMARK(BM_MultipartUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
