#include "core/media_library/chunks/uploads.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "lib/log/logger.h"
#include "lib/naming/store_names.h"

namespace media_library::chunks {

namespace {

std::runtime_error Failure(const std::string& text) { return std::runtime_error(text); }

std::string Hex(const unsigned char* data, unsigned size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

std::string Digest(const EVP_MD* md, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(text.data(), text.size(), out, &size, md, nullptr);
  return Hex(out, size);
}

const EVP_MD* DigestOf(HashForm form) {
  switch (form) {
    case HashForm::kMD5:
      return EVP_md5();
    case HashForm::kSHA1:
      return EVP_sha1();
    case HashForm::kSHA256:
      return EVP_sha256();
    case HashForm::kNone:
      break;
  }
  return nullptr;
}

// The digest of the open file, read through a fixed buffer.
std::string FileDigest(int fd, const EVP_MD* md) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ::files::ThrowErrno("read");
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &size);
  return Hex(out, size);
}

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

bool Complete(const std::vector<Chunk>& records, int64_t chunk_num) {
  std::set<int64_t> done;
  for (const Chunk& r : records) {
    if (r.status == "SUCCESS" && r.index >= 0 && r.index < chunk_num) done.insert(r.index);
  }
  return static_cast<int64_t>(done.size()) == chunk_num;
}

}  // namespace

std::string DefaultStaging(const std::string& file_server) {
  std::string base = file_server;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + ".chunks";
}

Uploads::Uploads(paths::Layout layout, Settings settings, std::shared_ptr<Store> store,
                 std::shared_ptr<const files::FileServer> files)
    : layout_(std::move(layout)), settings_(std::move(settings)), store_(std::move(store)), files_(std::move(files)) {
  if (settings_.staging.empty() && !layout_.file_server.empty()) settings_.staging = DefaultStaging(layout_.file_server);
}

std::string Uploads::StagedName(const std::string& user, const Chunk& chunk) const {
  const std::string key = user + "\n" + chunk.catalog + "\n" + chunk.file_hash + "\n" + chunk.file_name + "\n" +
                          std::to_string(chunk.total);
  return Digest(EVP_sha256(), key) + ".part";
}

json::object Uploads::Prepare(const ctx::Context& c, const std::string& project, const std::string& user,
                              const std::string& catalog, const std::string& hash, int64_t size) const {
  paths::ProjectPlace(layout_, project, catalog);
  json::object out;
  out["uploadedChunkList"] = json::array();
  out["uploaded"] = false;
  if (HashFormOf(hash) == HashForm::kNone) return out;  // no chunk of it is taken
  // Kept with the upload's records: the chunks may reach any instance.
  store_->RememberCatalog(c, project, user, hash, catalog);
  std::vector<Chunk> records;
  try {
    records = store_->Query(c, project, user, catalog, hash);
  } catch (const std::exception& e) {
    logger::Errorf("查询文件切片信息错误: %s", e.what());
    return out;
  }
  if (records.empty()) return out;
  // One chunk sent to two instances at once may leave two records of its index: each
  // index counts once, stored when any of its records says so.
  std::map<int64_t, const Chunk*> by_index;
  bool size_seen = false;
  for (Chunk& r : records) {
    r.catalog = catalog;
    const Chunk*& kept = by_index[r.index];
    if (!kept || (kept->status != "SUCCESS" && r.status == "SUCCESS")) kept = &r;
    if (r.end == size) size_seen = true;
  }
  json::array list;
  bool all = true;
  int64_t successes = 0;
  for (const auto& [index, r] : by_index) {
    if (r->status == "SUCCESS") {
      ++successes;
      list.emplace_back(r->ToJson());
    } else {
      all = false;
    }
  }
  bool uploaded = all && size_seen && successes == records.back().chunk_num;
  if (uploaded) {
    // Only once the checked file has been moved onto its name.
    try {
      const std::string staged = naming::ChunkStagingFolder(settings_.staging, project) + "/" + StagedName(user, records.back());
      struct stat st {};
      uploaded = stat(staged.c_str(), &st) != 0 &&
                 files_->FileExist(paths::ProjectPlace(layout_, project, catalog).Child(records.back().file_name));
    } catch (const std::exception&) {
      uploaded = false;
    }
  }
  out["uploadedChunkList"] = std::move(list);
  out["uploaded"] = uploaded;
  return out;
}

void Uploads::WriteChunk(const ctx::Context& c, const std::string& project, const std::string& user, Chunk chunk,
                         const ::files::Source* part) const {
  if (!Validate(chunk, settings_.max_total)) throw Failure("FileChunk 无效");
  if (part == nullptr) throw Failure("FileInfo 不包含chunk");
  if (part->size != chunk.end - chunk.start) throw Failure("文件大小不匹配");
  // Only a hash whose content can be checked: a file is never taken unchecked.
  if (HashFormOf(chunk.file_hash) == HashForm::kNone) throw Failure("fileHash 不是MD5、SHA-1或SHA-256");
  chunk.catalog = store_->CatalogOf(c, project, user, chunk.file_hash).value_or("");
  const paths::Place folder = paths::ProjectPlace(layout_, project, chunk.catalog);
  const paths::Place target = folder.Child(chunk.file_name);

  std::vector<Chunk> siblings = store_->Query(c, project, user, chunk.catalog, chunk.file_hash);
  for (const Chunk& s : siblings) {
    if (s.chunk_num == chunk.chunk_num && s.total == chunk.total && s.file_name == chunk.file_name) continue;
    // The records of a finished upload of the same content give way to a new one; those
    // of an unfinished upload bind its chunks.
    if (!Complete(siblings, siblings.back().chunk_num)) throw Failure("切片与同一文件的其他切片不一致");
    store_->Remove(c, project, user, chunk.catalog, chunk.file_hash);
    siblings.clear();
    break;
  }
  // A chunk of an upload already checked and moved in changes nothing.
  if (Complete(siblings, chunk.chunk_num) && files_->FileExist(target)) {
    struct stat st {};
    if (stat((naming::ChunkStagingFolder(settings_.staging, project) + "/" + StagedName(user, chunk)).c_str(), &st) != 0) return;
  }
  auto failed = [&](const std::string& why) {
    try {
      store_->Replace(c, project, user, chunk, "FAILED");
    } catch (const std::exception& e) {
      logger::Errorf("更新FileChunk记录错误: %s", e.what());
    }
    throw Failure(why);
  };
  std::optional<::files::Info> there = files_->FileInfo(folder);
  if (!there || !there->dir) failed("上传目录不存在: " + chunk.catalog);

  // Once a chunk is recorded the staged file exists until a finish claims it: a chunk sent
  // again after the claim (on this instance or another) finds it gone and changes nothing,
  // where creating it anew would stage a file of that chunk alone.
  const bool started = std::any_of(siblings.begin(), siblings.end(), [](const Chunk& s) { return s.status == "SUCCESS"; });
  try {
    ::files::Dir staging = ::files::Dir::At(naming::ChunkStagingFolder(settings_.staging, project), true);
    ::files::Fd out = staging.Open(StagedName(user, chunk), started ? O_RDWR : O_RDWR | O_CREAT, 0666);
    if (lseek(out.get(), chunk.start, SEEK_SET) < 0) ::files::ThrowErrno("seek");
    ::files::WriteSource(*part, out.get());
  } catch (const std::system_error& e) {
    if (!started || e.code() != std::errc::no_such_file_or_directory) failed(e.what());
    if (Complete(siblings, chunk.chunk_num)) return;
    // The records read before the write may miss a copy of this chunk that landed on
    // another instance meanwhile, completed the upload and claimed the file: read again.
    if (Complete(store_->Query(c, project, user, chunk.catalog, chunk.file_hash), chunk.chunk_num)) return;
    // Not claimed, yet gone: the upload starts again.
    store_->Remove(c, project, user, chunk.catalog, chunk.file_hash);
    throw Failure("切片暂存文件已丢失，请重新上传");
  } catch (const std::exception& e) {
    failed(e.what());
  }
  store_->Replace(c, project, user, chunk, "SUCCESS");
  // Read again: of chunks landing at once, the last to record its own sees them all.
  if (Complete(store_->Query(c, project, user, chunk.catalog, chunk.file_hash), chunk.chunk_num)) {
    Finish(c, project, user, chunk, target);
  }
}

void Uploads::Finish(const ctx::Context& c, const std::string& project, const std::string& user, const Chunk& chunk,
                     const paths::Place& target) const {
  ::files::Dir staging = ::files::Dir::At(naming::ChunkStagingFolder(settings_.staging, project), true);
  const std::string staged = StagedName(user, chunk);
  const std::string checking = staged + ".check";
  // One request claims the check by the rename, on whichever instance it runs (the staging
  // folder is shared); another that saw the upload complete at once finds the staged file
  // gone and leaves it to the first.
  try {
    staging.Rename(staged, staging, checking, false);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return;
    throw;
  }
  auto discard = [&](const std::string& why) {
    try {
      staging.RemoveAll(checking);
      store_->Remove(c, project, user, chunk.catalog, chunk.file_hash);
    } catch (const std::exception& e) {
      logger::Errorf("丢弃切片上传失败: %s", e.what());
    }
    throw Failure(why);
  };
  ::files::Fd in = staging.Open(checking, O_RDONLY);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) ::files::ThrowErrno(checking);
  if (st.st_size != chunk.total) discard("文件大小与total不符");
  const EVP_MD* md = DigestOf(HashFormOf(chunk.file_hash));
  if (!md || FileDigest(in.get(), md) != Lower(chunk.file_hash)) discard("文件内容与fileHash不符");
  try {
    ::files::Dir to = ::files::Dir::At(target.base);
    std::optional<::files::Info> there = to.Stat(target.rel);
    if (there && there->dir) throw std::system_error(EISDIR, std::generic_category());
    staging.Rename(checking, to, target.rel, true);
    return;
  } catch (const std::system_error&) {
    // Another file system, or a folder in the way: written beside the target and renamed.
  }
  files_->Replace(target, ::files::Source{in.get(), 0, chunk.total, {}});
  staging.RemoveAll(checking);
}

}  // namespace media_library::chunks
