// Dashboard packages: the streaming writer beside libzip writing the same entries into a
// file (AES-256 for the encrypted run), and the checked, staged import beside libzip
// reading the entries and writing the files. 100 media files of 400 KiB of half
// compressible bytes each (40 MB).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/zip/reader.h"
#include "lib/zip/unpack.h"
#include "lib/zip/writer.h"

namespace {

namespace fs = std::filesystem;

// Times writing and reading a package of generated files, each once through the project's zip code
// and once through plain libzip. Files supplies the same contents to both writers, and OurPackage
// supplies the package that both imports read. Argument 0 runs without a password and argument 1
// with one. Throughput counts the uncompressed bytes, so the runs can be compared whatever size
// the package has.
constexpr int kFiles = 100;
constexpr size_t kFileSize = 400 << 10;

const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    // The fixed seed gives the same bytes in every run, which keeps results comparable.
    std::mt19937 random(1);
    std::vector<std::string> out;
    for (int i = 0; i < kFiles; ++i) {
      std::string f(kFileSize, ' ');
      // Blocks of 64 bytes alternate: bytes 0 to 63 are 'a', 64 to 127 are random, and so on.
      for (size_t j = 0; j < f.size(); ++j) f[j] = (j / 64) % 2 ? static_cast<char>(random()) : 'a';
      out.push_back(std::move(f));
    }
    return out;
  }();
  return files;
}

std::string Name(int i) { return "media/" + std::to_string(i) + ".png"; }

std::string OurPackage(const std::string& password) {
  std::string out;
  // The writer hands its output to the callback piece by piece. The central directory of a zip
  // follows its entries, so the package is complete only after Close.
  zipio::StreamWriter zip([&](std::string_view b) { out.append(b); });
  for (int i = 0; i < kFiles; ++i) {
    zip.Begin(Name(i), password);
    zip.Write(Files()[i]);
  }
  zip.Close();
  return out;
}

void BM_ExportStreamWriter(benchmark::State& state) {
  const std::string password = state.range(0) ? "pw" : "";
  for (auto _ : state) benchmark::DoNotOptimize(OurPackage(password).size());
  // One iteration counts 100 * 409600 = 40,960,000 bytes.
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_ExportStreamWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExportLibzip(benchmark::State& state) {
  const std::string path = fs::temp_directory_path() / "zip-bench-libzip.zip";
  for (auto _ : state) {
    fs::remove(path);
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (int i = 0; i < kFiles; ++i) {
      // libzip neither copies nor frees this data and reads it only in zip_close, so it must live
      // until then; the static in Files does.
      zip_source_t* s = zip_source_buffer(z, Files()[i].data(), Files()[i].size(), 0);
      const zip_int64_t index = zip_file_add(z, Name(i).c_str(), s, ZIP_FL_OVERWRITE);
      // The last 0 asks for the default compression level.
      zip_set_file_compression(z, index, ZIP_CM_DEFLATE, 0);
      if (state.range(0)) zip_file_set_encryption(z, index, ZIP_EM_AES_256, "pw");
    }
    // Compression, encryption and the writing of the file happen here; the calls above only
    // register entries.
    zip_close(z);
  }
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_ExportLibzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ImportStaged(benchmark::State& state) {
  const std::string password = state.range(0) ? "pw" : "";
  // Built before the loop, so that only the import is timed.
  const std::string package = OurPackage(password);
  const fs::path target = fs::temp_directory_path() / "zip-bench-import/p1";
  for (auto _ : state) {
    zipio::Package zip(package, password, zipio::Limits{});
    zipio::UnpackInto(zip, target.string());
  }
  // Removes the parent rather than p1 alone, so that anything put beside the target goes too.
  fs::remove_all(target.parent_path());
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_ImportStaged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ImportLibzip(benchmark::State& state) {
  const std::string password = state.range(0) ? "pw" : "";
  std::string package = OurPackage(password);
  const fs::path target = fs::temp_directory_path() / "zip-bench-bare";
  // One 64 KiB buffer serves every entry and iteration.
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      const fs::path out = target / zip_get_name(z, i, 0);
      // An ofstream does not create folders; for an existing folder this call does nothing.
      fs::create_directories(out.parent_path());
      std::ofstream file(out, std::ios::binary);
      // libzip 1.7.3 ends an AE-2 entry with a CRC error after its last byte, which is ignored.
      zip_file_t* f = password.empty() ? zip_fopen_index(z, i, 0) : zip_fopen_index_encrypted(z, i, 0, password.c_str());
      // zip_fread returns 0 at the end and -1 on an error, and either ends the loop.
      for (zip_int64_t n; (n = zip_fread(f, buffer.data(), buffer.size())) > 0;) file.write(buffer.data(), n);
      zip_fclose(f);
    }
    // Closes the archive without writing anything back and releases the source, which still points
    // into package.
    zip_discard(z);
    zip_error_fini(&error);
  }
  fs::remove_all(target);
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_ImportLibzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
