/*
 * Translates the backup service's calls into calls on the backup logic and its results into
 * replies or streamed pieces. Each call first resolves its token to a user and a project, and the
 * logic works on that project, not on one named in the request. Uploads are spooled to a staging
 * file and then opened as a package, while downloads run the other way, cutting the bytes the
 * package produces into pieces. The password, and the id of a download, travel in the call's
 * metadata.
 */
#include "core/backup/provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "api/api.pb.h"
#include "core/backup/logic_impl.h"
#include "core/backup/module_file.h"
#include "core/core.pb.h"
#include "core/kit/provider.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/errors.h"
#include "lib/grpc/call.h"
#include "lib/grpc/metadata.h"
#include "lib/zip/reader.h"

namespace backup::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

namespace {

constexpr int kInvalidArgument = 3;
constexpr int kResourceExhausted = 8;
constexpr size_t kPiece = 1 << 20;

// What the service's own calls send as the caller's address.
const logic::Caller CallerOf(const std::string& user_id) { return logic::Caller{user_id, "127.0.0.1"}; }

// Absent metadata is an error, but an absent key gives an empty string, so a caller that needs a
// value must test for it, as Download does with the id.
std::string MetadataValue(const ctx::Context& c, std::string_view key) {
  const auto* md = c.Get(rpc::metadata::kIncomingKey);
  if (md == nullptr) throw errors::New("failed to get metadata");
  return rpc::metadata::First(*md, key).value_or(std::string());
}

// A refused package or backup ends the stream with its text, as a failure the service
// answers on purpose.
template <class F>
decltype(auto) Refusing(F&& step) {
  try {
    return step();
  } catch (const rpc::StatusError&) {
    // A status error passes through with its own code; the handler below would turn it into
    // kInvalidArgument.
    throw;
  } catch (const std::exception& e) {
    throw rpc::StatusError(kInvalidArgument, e.what());
  }
}

// The bare id as the result: the ids are no JSON texts here.
void ReplyText(api::Response& reply, const std::string& text) {
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(text);
}

// A file of the upload's own, removed with it.
struct StagedFile {
  // The hold is taken before the file exists, leaving no moment in which a sweep could see it
  // unclaimed. O_EXCL makes an existing name fail instead of being reused.
  StagedFile(const logic::Backup& backups, const std::string& project) {
    const std::string folder = backups.ProjectFolder(project);
    logic::MakePrivateFolder(folder);
    const std::string name = "upload-" + crypto::NewUUID();
    // Held while the package comes in, so no sweep takes it for one a dead process left.
    hold = backups.HoldUpload(project, name);
    path = folder + "/" + name;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw errors::New("创建上传暂存文件失败");
  }
  ~StagedFile() {
    // Removal reports through an error code because a destructor must not throw. The hold is a
    // member and so is released after this body, once the removal has been tried.
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  std::unique_ptr<logic::LiveUploads::Hold> hold;
  std::string path;
  int fd = -1;
};

}  // namespace

// Both pointers are dereferenced without a test, so neither may be null.
BackupProvider::BackupProvider(std::shared_ptr<const logic::Backup> backups, std::shared_ptr<const auth::Auther> tokens)
    : backups_(std::move(backups)), tokens_(std::move(tokens)) {}

void BackupProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  auto page = backups_->Query(c, called.project, std::move(option));
  // Only the page's documents go into the reply, moved rather than copied.
  json::array list;
  for (auto& doc : page.docs) list.emplace_back(std::move(doc));
  Reply(reply, list);
}

void BackupProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, backups_->Get(c, called.project, request.id()));
}

void BackupProvider::Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  // The delete removes a backup folder: its token is checked like the others'.
  const auto called = TokenCaller(c, *tokens_);
  backups_->Delete(c, called.project, CallerOf(called.user_id), request.id());
  Reply(reply, kit::provider::StatusOk());
}

void BackupProvider::Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  backups_->Update(c, called.project, request.id(), kit::provider::DocumentOf(request.data()));
  Reply(reply, kit::provider::StatusOk());
}

void BackupProvider::Import(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  const json::object para = kit::provider::DocumentOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  ReplyText(reply, backups_->Import(c, called.project, CallerOf(called.user_id), para));
}

void BackupProvider::Export(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  const json::object para = kit::provider::DocumentOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  ReplyText(reply, backups_->Export(c, called.project, CallerOf(called.user_id), para));
}

void BackupProvider::Upload(const ctx::Context& c, rpc::StreamReader& pieces, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  const std::string password = MetadataValue(c, "password");
  const zipio::Limits& limits = backups_->settings().limits;
  // The package goes to disk as it comes, never whole into memory.
  StagedFile staged(*backups_, called.project);
  core::UploadFileRequest piece;
  uint64_t size = 0;
  // The spooled package lies under the backup root too: it may not eat the reserve.
  const uint64_t room = Refusing([&] { return backups_->RoomAboveReserve(); });
  while (pieces.Read(piece)) {
    size += piece.data().size();
    // The piece is counted before it is written. With a limit of 100 bytes, pieces of 60 and 50
    // make 110, and the second is refused with only 60 on disk.
    if (size > limits.package_bytes) throw rpc::StatusError(kResourceExhausted, "备份包超过上限");
    if (size > room) throw rpc::StatusError(kResourceExhausted, "备份包超过备份目录的剩余空间");
    for (size_t at = 0; at < piece.data().size();) {
      // A write may take fewer bytes than asked, so the loop goes on from where it stopped. A
      // result of 0 counts as failure too, or the loop might not end.
      const ssize_t n = ::write(staged.fd, piece.data().data() + at, piece.data().size() - at);
      if (n <= 0) throw errors::New("写入上传暂存文件失败");
      at += static_cast<size_t>(n);
    }
  }
  Refusing([&] {
    // The logic calls this back to open the package, under the limits it passes in.
    backups_->Upload(c, called.project, CallerOf(called.user_id), size, [&](const zipio::Limits& l) {
      return std::make_unique<zipio::Package>(zipio::FileStretch{staged.fd, 0, size}, password, l);
    });
  });
  Reply(reply, kit::provider::StatusOk());
}

void BackupProvider::Download(const ctx::Context& c, const api::GetOrDeleteRequest&, rpc::StreamWriter& pieces) {
  const auto called = TokenCaller(c, *tokens_);
  const std::string password = MetadataValue(c, "password");
  const std::string id = MetadataValue(c, "id");
  if (id.empty()) throw errors::New("failed to get id");
  auto package =
      Refusing([&] { return backups_->Download(c, called.project, CallerOf(called.user_id), id, password); });
  core::DownloadFileResponse out;
  std::string pending;
  auto send = [&] {
    out.set_data(pending);
    if (!pieces.Write(out)) throw errors::New("下载已中断");
    pending.clear();
  };
  Refusing([&] {
    package([&](std::string_view bytes) {
      while (!bytes.empty()) {
        // At least one byte is taken each round, since a full buffer is sent at once. With 700000
        // bytes pending and 600000 arriving, 348576 complete a piece and 251424 stay pending.
        const size_t take = std::min(bytes.size(), kPiece - pending.size());
        pending.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending.size() == kPiece) send();
      }
    });
  });
  // Sends the short last piece; a package that ends exactly on a piece boundary leaves none.
  if (!pending.empty()) send();
}

}  // namespace backup::provider
