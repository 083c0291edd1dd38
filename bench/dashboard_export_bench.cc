// The dashboard export through the whole chain: GET "/core/dashboard/export/<id>" on
// loopback HTTP for a dashboard whose document names 500 media files of 400 KiB (200 MB of
// half compressible bytes), with and without a password, the package read by a client that
// counts and drops it; beside libzip writing the same files into a package file (AES-256
// for the encrypted run). Reported: the rate of each side and the export's peak resident
// memory above the process's idle. Needs Redis and mosquitto (CORE_TEST_REDIS,
// CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/process_memory.h"
#include "bench/served_chain.h"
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
                    {"路由", "设置", "操作日志写入", "模型存储", "角色存储", "部门存储", "部门记录读取", "用户存储",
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
  ~Exports() { fs::remove_all(media.parent_path().parent_path()); }

  // The package's size, or 0 when the download failed.
  size_t Download(const std::string& password) {
    size_t bytes = 0;
    const std::string url = served->http->Url("/core/dashboard/export/big" + (password.empty() ? "" : "?password=" + password));
    const std::string auth = "Authorization: Bearer " + served->TokenOf(kProject, "root");
    const std::string project = std::string("x-request-project: ") + kProject;
    curl_slist* headers = curl_slist_append(curl_slist_append(nullptr, auth.c_str()), project.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void* out) {
      *static_cast<size_t*>(out) += size * n;
      return size * n;
    });
    long status = 0;
    const CURLcode rc = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return rc == CURLE_OK && status == 200 ? bytes : 0;
  }

  fs::path media;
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

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
