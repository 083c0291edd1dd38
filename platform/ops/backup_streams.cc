// The two streaming members: an archive sent to the core's backup service in chunks, and
// an archive received from it piece by piece.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "lib/log/logger.h"
#include "platform/ops/forms.h"
#include "platform/ops/operations.h"
#include "platform/ops/transport_text.h"

namespace platform::ops {

namespace {

constexpr size_t kChunkBytes = 1024;

// The failures after the upload stream opened carry only their text.
[[noreturn]] void Plain(std::string_view format, std::string_view text) {
  throw std::runtime_error(format::Sprintf(format, text));
}

// Opens a stream: the channel and the call's metadata with the client's token; both fail
// as the call would.
std::shared_ptr<grpc::Channel> OpenStream(const client::Services& services, client::Service& core,
                                          const char* method, const ctx::Context& call_context,
                                          grpc::ClientContext& call) {
  try {
    std::shared_ptr<grpc::Channel> channel = core.PickChannel(method);
    ApplyMetadata(call_context, method, services.token, call);
    return channel;
  } catch (const std::exception& e) {  // no instance, or no token
    throw NewMsg("请求错误, %s", e.what());
  }
}

}  // namespace

void Operations::UploadBackup(const ctx::Context& c, const std::string& project_id, const std::string& password,
                              int64_t size, BackupReader& r) {
  static constexpr char kMethod[] = "/core.BackupService/Upload";
  client::Service& core = forms::Connect(services_, &client::Services::core);
  const ctx::Context call_context = CallContext(c, Header::kProject, project_id, {{"password", password}});
  grpc::ClientContext call;
  auto stub = core::BackupService::NewStub(OpenStream(services_, core, kMethod, call_context, call));
  api::Response response;
  std::unique_ptr<grpc::ClientWriter<core::UploadFileRequest>> writer = stub->Upload(&call, &response);

  // Gives up on the stream: the service sees a cancelled upload, never a finished one.
  auto abandon = [&] {
    call.TryCancel();
    writer->Finish();
  };
  std::string buffer(kChunkBytes, '\0');
  core::UploadFileRequest chunk;
  int64_t total = 0;
  while (total < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunkBytes, size - total));
    size_t n = 0;
    try {
      n = r.Read(buffer.data(), want);
    } catch (const std::exception& e) {
      abandon();
      Plain("读取备份文件错误:%s", e.what());
    }
    if (n == 0) {
      abandon();
      Plain("读取备份文件错误:%s", "unexpected end of input");
    }
    chunk.set_data(buffer.data(), std::min(n, want));
    if (!writer->Write(chunk)) Plain("grpc发送备份文件错误:%s", TransportText(writer->Finish()));
    total += static_cast<int64_t>(std::min(n, want));
  }
  if (!writer->WritesDone()) Plain("CloseSend错误:%s", TransportText(writer->Finish()));
  // The service's verdict on the archive: a refused upload is no success.
  grpc::Status status = writer->Finish();
  if (!status.ok()) throw NewMsg("请求错误, %s", TransportText(status));
  if (!response.status()) throw InfoFailure({response.code(), response.info(), response.detail()});
}

void Operations::DownloadBackup(const ctx::Context& c, const std::string& project_id, const std::string& id,
                                const std::string& password, BackupWriter& w) {
  static constexpr char kMethod[] = "/core.BackupService/Download";
  client::Service& core = forms::Connect(services_, &client::Services::core);
  api::GetOrDeleteRequest request;
  request.set_id(id);
  const ctx::Context call_context =
      CallContext(c, Header::kProject, project_id, {{"password", password}, {"id", id}});
  grpc::ClientContext call;
  auto stub = core::BackupService::NewStub(OpenStream(services_, core, kMethod, call_context, call));
  std::unique_ptr<grpc::ClientReader<core::DownloadFileResponse>> reader = stub->Download(&call, request);

  core::DownloadFileResponse piece;
  while (reader->Read(&piece)) {
    logger::Infof("数据长度:%+v", piece.data().size());
    size_t written = 0;
    try {
      written = w.Write(piece.data());
    } catch (const std::exception& e) {
      call.TryCancel();
      reader->Finish();
      throw NewMsg(" w.Write错误, %s", e.what());
    }
    logger::Infof("写入数据长度:%+v", written);
  }
  grpc::Status status = reader->Finish();
  if (!status.ok()) throw NewMsg("stream.Recv错误, %s", TransportText(status));
}

}  // namespace platform::ops
