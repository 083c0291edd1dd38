// Dashboard packages through the whole chain, for a dashboard whose document names 500
// media files of 400 KiB (200 MB of half compressible bytes), with and without a
// password. The export: GET "/core/dashboard/export/<id>" on loopback HTTP, the package
// read by a client that counts and drops it, beside libzip writing the same files into a
// package file (AES-256 for the encrypted run). The import: that package uploaded to POST
// "/core/dashboard/offlineImport" (checks, staging and moves into the media folder
// included), beside libzip reading the same package file and writing its entries into a
// folder. Reported: the rate of each side (unpacked bytes) and the peak resident memory
// above the process's idle of the routes. Needs Redis and mosquitto (CORE_TEST_REDIS,
// CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "bench/served_chain.h"
#include "core/app/config.h"
#include "lib/entity/kinds.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProject = "exportbench";
constexpr int kFiles = 500;
constexpr size_t kFileSize = 400 << 10;

std::string MediaName(int i) { return "m" + std::to_string(i) + ".png"; }

struct Exports : bench_chain::ServedChain {
  Exports()
      : ServedChain("dashboard-export-bench", kProject, 0,
                    {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储",
                     "用户", "角色", "部门", "数据权限", "画面", "模型"},
                    [](app::config::Config& c) {
                      c.file_server = (fs::temp_directory_path() / "dashboard-export-bench-files").string();
                      c.media_library_path = "media";
                    }) {
    media = fs::temp_directory_path() / "dashboard-export-bench-files" / "media" / kProject;
    fs::remove_all(media.parent_path().parent_path());
    fs::create_directories(media);
    std::mt19937 random(1);
    std::string document;
    std::string bytes(kFileSize, ' ');
    for (int i = 0; i < kFiles; ++i) {
      for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = (j / 64) % 2 ? static_cast<char>(random()) : 'a';
      std::ofstream(media / MediaName(i), std::ios::binary) << bytes;
      document += "/media/" + MediaName(i) + " ";
    }
    std::vector<db::Record> rows;
    const entity::Schema& users = entity::UserSchema();
    client->UpdateTable(ctx::Context(), kProject, users.TableName(), users.Table());
    rows.push_back({users.ToEntity({{"id", "root"}, {"name", "root"}}), &users.Table()});
    client->Save(ctx::Context(), kProject, users.TableName(), &rows);
    rows.clear();
    const entity::Schema& boards = entity::DashboardSchema();
    client->UpdateTable(ctx::Context(), kProject, boards.TableName(), boards.Table());
    rows.push_back({boards.ToEntity({{"id", "big"}, {"name", "大画面"}, {"draft", document}}), &boards.Table()});
    client->Save(ctx::Context(), kProject, boards.TableName(), &rows);
  }
  ~Exports() {
    curl_easy_cleanup(handle);
    fs::remove_all(media.parent_path().parent_path());
    for (const auto& p : packages) {
      if (!p.empty()) fs::remove(p);
    }
  }

  CURL* handle = curl_easy_init();  // streams the packages, and the upload's form

  // What an answer gave: its size, and the file it was written to when there is one.
  struct Received {
    size_t bytes = 0;
    std::FILE* file = nullptr;
  };

  // The package's size, or 0 when the download failed; written to `path` when given.
  size_t Download(const std::string& password, const std::string& path = "") {
    Received got;
    if (!path.empty()) got.file = std::fopen(path.c_str(), "wb");
    const bool ok = Perform("/core/dashboard/export/big" + (password.empty() ? "" : "?password=" + password), nullptr, &got);
    if (got.file != nullptr) std::fclose(got.file);
    return ok ? got.bytes : 0;
  }

  // Uploads the package file to the offline import; whether it answered 200.
  bool Import(const std::string& package, const std::string& password) {
    curl_mime* form = curl_mime_init(handle);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filedata(part, package.c_str());
    Received answer;
    const bool ok = Perform("/core/dashboard/offlineImport" + (password.empty() ? "" : "?password=" + password), form, &answer);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(form);
    return ok;
  }

  // One call as root; true on 200.
  bool Perform(const std::string& path, curl_mime* form, Received* got) {
    const std::string url = served->http->Url(path);
    const std::string auth = "Authorization: Bearer " + served->TokenOf(kProject, "root");
    const std::string project = std::string("x-request-project: ") + kProject;
    curl_slist* headers = curl_slist_append(curl_slist_append(nullptr, auth.c_str()), project.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    if (form != nullptr) {
      curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, got);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
      auto* r = static_cast<Received*>(out);
      r->bytes += size * n;
      if (r->file != nullptr && std::fwrite(data, 1, size * n, r->file) != size * n) return size_t{0};
      return size * n;
    });
    long status = 0;
    const CURLcode rc = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return rc == CURLE_OK && status == 200;
  }

  // The export's package with or without the password, made once, in a file.
  const std::string& Package(bool encrypted) {
    std::string& path = packages[encrypted ? 1 : 0];
    if (path.empty()) {
      path = (fs::temp_directory_path() / (encrypted ? "dashboard-import-bench-pw.zip" : "dashboard-import-bench.zip")).string();
      if (Download(encrypted ? "pw" : "", path) == 0) path.clear();
    }
    return path;
  }

  fs::path media;
  std::string packages[2];
};

Exports& Fixture() {
  static auto f = std::make_unique<Exports>();
  return *f;
}

void BM_ExportOverHttp(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Exports& f = Fixture();
  const std::string password = state.range(0) ? "pw" : "";
  size_t package = 0;
  double above_idle = 0;
  for (auto _ : state) {
    const double idle = bench_memory::StatusMiB("VmRSS");
    bench_memory::ResetPeak();
    package = f.Download(password);
    above_idle = std::max(above_idle, bench_memory::StatusMiB("VmHWM") - idle);
    if (package == 0) state.SkipWithError("the export failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileSize));
  state.counters["package_mb"] = static_cast<double>(package) / 1e6;
  state.counters["peak_above_idle_mib"] = above_idle;
}
BENCHMARK(BM_ExportOverHttp)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExportLibzipToFile(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Exports& f = Fixture();
  const std::string path = (fs::temp_directory_path() / "dashboard-export-bench-libzip.zip").string();
  for (auto _ : state) {
    fs::remove(path);
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (int i = 0; i < kFiles; ++i) {
      zip_source_t* s = zip_source_file(z, (f.media / MediaName(i)).c_str(), 0, -1);
      const zip_int64_t index = zip_file_add(z, MediaName(i).c_str(), s, ZIP_FL_OVERWRITE);
      // The level the service's writer uses (zlib's default); libzip's own default is 9.
      zip_set_file_compression(z, index, ZIP_CM_DEFLATE, 6);
      if (state.range(0)) zip_file_set_encryption(z, index, ZIP_EM_AES_256, "pw");
    }
    if (zip_close(z) != 0) state.SkipWithError("libzip failed");
  }
  fs::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_ExportLibzipToFile)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImportOverHttp(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Exports& f = Fixture();
  const bool encrypted = state.range(0) != 0;
  const std::string& package = f.Package(encrypted);
  if (package.empty()) return state.SkipWithError("the export failed");
  double above_idle = 0;
  for (auto _ : state) {
    const double idle = bench_memory::StatusMiB("VmRSS");
    bench_memory::ResetPeak();
    if (!f.Import(package, encrypted ? "pw" : "")) state.SkipWithError("the import failed");
    above_idle = std::max(above_idle, bench_memory::StatusMiB("VmHWM") - idle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileSize));
  state.counters["package_mb"] = static_cast<double>(fs::file_size(package)) / 1e6;
  state.counters["peak_above_idle_mib"] = above_idle;
}
BENCHMARK(BM_ImportOverHttp)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// libzip alone: every entry of the same package read and written into a fresh folder.
void BM_ImportLibzipToFolder(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Exports& f = Fixture();
  const bool encrypted = state.range(0) != 0;
  const std::string& package = f.Package(encrypted);
  if (package.empty()) return state.SkipWithError("the export failed");
  const fs::path target = fs::temp_directory_path() / "dashboard-import-bench-libzip";
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    fs::remove_all(target);
    fs::create_directories(target);
    int error = 0;
    zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (z == nullptr) return state.SkipWithError("libzip cannot open the package");
    if (encrypted) zip_set_default_password(z, "pw");
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_file_t* in = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      if (in == nullptr) {
        state.SkipWithError("libzip cannot open an entry");
        break;
      }
      std::FILE* out = std::fopen((target / zip_get_name(z, static_cast<zip_uint64_t>(i), 0)).c_str(), "wb");
      for (zip_int64_t got; (got = zip_fread(in, buffer.data(), buffer.size())) > 0;) {
        std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out);
      }
      std::fclose(out);
      zip_fclose(in);
    }
    zip_discard(z);
  }
  fs::remove_all(target);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_ImportLibzipToFolder)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
