// The backup archive streams against the fake: chunking, the metadata, short input, a
// refused upload, downloads of any number of pieces and a failing writer.
#include <grpcpp/support/status.h>

#include <stdexcept>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "platform/ops/test_fixture.h"

namespace {

using namespace ops_test;

// Full method paths, used as keys both to script the fake's answers and to look up the calls it
// received.
constexpr char kUpload[] = "/core.BackupService/Upload";
constexpr char kDownload[] = "/core.BackupService/Download";

// A reader over a text that fills each read as far as it may.
class TextReader : public platform::ops::BackupReader {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}
  // Returns 0 once the text is used up, which UploadBackup takes as input that ended too early. A
  // text of 1500 bytes read in steps of 1024 gives 1024, 476 and then 0.
  size_t Read(char* buffer, size_t size) override {
    // at_ never passes the end of the text, so the subtraction cannot wrap around.
    size_t n = std::min(size, text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

// Throws on the first read, so the upload breaks off before any chunk is sent.
class FailingReader : public platform::ops::BackupReader {
 public:
  size_t Read(char*, size_t) override { throw std::runtime_error("disk gone"); }
};

// Keeps each write as a separate block, so tests can compare the piece boundaries and not just the
// joined bytes.
class Collector : public platform::ops::BackupWriter {
 public:
  size_t Write(std::string_view block) override {
    if (fail) throw std::runtime_error("full");
    // Copies the bytes, because the view points into a message the download loop reuses for the
    // next piece.
    blocks.emplace_back(block);
    return block.size();
  }
  std::vector<std::string> blocks;
  bool fail = false;
};

// Decodes each recorded message into its data, in order of arrival. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<std::string> Chunks(const platform::fakes::ReceivedCall& call) {
  std::vector<std::string> out;
  for (const auto& m : call.messages) {
    core::UploadFileRequest chunk;
    EXPECT_TRUE(chunk.ParseFromString(m));
    out.push_back(chunk.data());
  }
  return out;
}

// Returns the text of a plain exception and counts a ResponseError as a test failure, since errors
// that arise while the archive is being sent are meant to carry only their text.
std::string PlainFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const errors::ResponseError& e) {
    ADD_FAILURE() << "a ResponseError: " << e.Text();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

TEST(BackupUpload, SendsExactlyTheSizeInChunks) {
  Fakes f;
  f.Ok(kUpload);
  std::string archive(2500, '\0');
  // The pattern repeats every 251 bytes, which does not divide 1024: the second chunk starts at
  // value 20, so swapped or repeated chunks would show.
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i % 251);
  // The extra bytes show that the given size ends the upload, not the end of the input.
  TextReader r(archive + "trailing bytes beyond the size");
  f.ops.UploadBackup(f.c, "", "", 2500, r);

  auto call = f.Last(kUpload);
  auto chunks = Chunks(call);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 1024u);
  EXPECT_EQ(chunks[1].size(), 1024u);
  // The remainder: 2500 - 2 * 1024 = 452.
  EXPECT_EQ(chunks[2].size(), 452u);
  EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], archive);
  // An empty project id is replaced by "default", while the empty password below travels as it is.
  EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{"default"});
  EXPECT_EQ(call.Values("password"), std::vector<std::string>{""});
  EXPECT_EQ(call.Values("authorization"), std::vector<std::string>{"service-token"});

  // An empty archive: nothing to read, nothing sent, a finished upload.
  TextReader empty("");
  // With size 0 the read loop never runs, so the reader's immediate end of input is no error.
  f.ops.UploadBackup(f.c, "p", "secret", 0, empty);
  call = f.Last(kUpload);
  EXPECT_TRUE(call.messages.empty());
  EXPECT_EQ(call.Values("password"), std::vector<std::string>{"secret"});
  EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{"p"});
}

TEST(BackupUpload, ShortInputAndReaderFailures) {
  Fakes f;
  f.Ok(kUpload);
  // The reads give 1024, 476 and then 0 bytes with 1000 still owed, and that 0 raises the error.
  TextReader short_input(std::string(1500, 'a'));
  EXPECT_EQ(PlainFailure([&] { f.ops.UploadBackup(f.c, "", "", 2500, short_input); }),
            "读取备份文件错误:unexpected end of input");
  FailingReader broken;
  EXPECT_EQ(PlainFailure([&] { f.ops.UploadBackup(f.c, "", "", 10, broken); }), "读取备份文件错误:disk gone");
}

TEST(BackupUpload, RefusedUploadFails) {
  Fakes f;
  // Here the call itself ends with an error status, so the text carries gRPC's code name and
  // message.
  f.grpc.Script(kUpload, Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "wrong password"));
  TextReader r("abc");
  auto e = Fails([&] { f.ops.UploadBackup(f.c, "", "bad", 3, r); });
  EXPECT_EQ(e.Text(), "请求错误, rpc error: code = PermissionDenied desc = wrong password");

  // Here the call succeeds but the envelope refuses: info becomes the message, and detail goes
  // into the text.
  f.grpc.Script(kUpload, Reply::Of(Response::Failed(9, "归档损坏", "bad archive")));
  TextReader again("abc");
  e = Fails([&] { f.ops.UploadBackup(f.c, "", "", 3, again); });
  EXPECT_EQ(e.message(), "归档损坏");
  EXPECT_EQ(e.Text(), "响应不成功, bad archive");
  EXPECT_EQ(Chunks(f.Last(kUpload)), std::vector<std::string>{"abc"});
}

TEST(BackupUpload, ConnectionFailures) {
  Fakes f;
  TextReader r("abc");
  f.loopback.service("core").FailConnect("down");
  EXPECT_EQ(Fails([&] { f.ops.UploadBackup(f.c, "", "", 3, r); }).Text(), "获取客户端错误,grpc.Dial error: down");
  // Clears the connect failure so that the next attempt gets as far as picking a channel, where
  // the missing instance is reported under a different prefix.
  f.loopback.service("core").FailConnect(std::nullopt);
  f.loopback.service("core").SetNoInstance(true);
  EXPECT_EQ(Fails([&] { f.ops.UploadBackup(f.c, "", "", 3, r); }).Text(),
            "请求错误, no available instance of service core");
}

TEST(BackupDownload, WritesEveryPieceInTurn) {
  Fakes f;
  struct Case {
    std::vector<std::string> pieces;
  };
  // No piece, one piece, and a mix with an empty piece and one of 5000 bytes. The writer should
  // get them as sent: neither skipped, joined nor cut to the upload's chunk size.
  const Case cases[] = {{{}}, {{"only"}}, {{"a", "", std::string(5000, 'b'), "c"}}};
  for (const auto& c : cases) {
    f.grpc.Script(kDownload, Reply::Pieces(c.pieces));
    Collector w;
    f.ops.DownloadBackup(f.c, "", "b1", "pw", w);
    EXPECT_EQ(w.blocks, c.pieces);
  }
  auto call = f.Last(kDownload);
  EXPECT_EQ(call.Values("id"), std::vector<std::string>{"b1"});
  EXPECT_EQ(call.Values("password"), std::vector<std::string>{"pw"});
  EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{"default"});
  api::GetOrDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(call.Request()));
  // The id travels twice, in the metadata and in the request body.
  EXPECT_EQ(request.id(), "b1");

  // An empty id still goes out.
  f.grpc.Script(kDownload, Reply::Pieces({}));
  Collector w;
  f.ops.DownloadBackup(f.c, "", "", "", w);
  EXPECT_EQ(f.Last(kDownload).Values("id"), std::vector<std::string>{""});
}

TEST(BackupDownload, WriterAndStreamFailures) {
  Fakes f;
  f.grpc.Script(kDownload, Reply::Pieces({"a", "b"}));
  Collector w;
  // The writer fails on the first piece, which ends the download. The space at the start of the
  // expected text is part of the message.
  w.fail = true;
  EXPECT_EQ(Fails([&] { f.ops.DownloadBackup(f.c, "", "b1", "", w); }).Text(), " w.Write错误, full");

  auto broken = Reply::Pieces({"a"});
  // The piece is delivered first and the stream then ends with this status, so the failure only
  // shows once reading stops.
  broken.status_code = static_cast<int>(grpc::StatusCode::DATA_LOSS);
  broken.status_message = "cut";
  f.grpc.Script(kDownload, broken);
  Collector partial;
  EXPECT_EQ(Fails([&] { f.ops.DownloadBackup(f.c, "", "b1", "", partial); }).Text(),
            "stream.Recv错误, rpc error: code = DataLoss desc = cut");
  // What arrived before the break stays with the writer; nothing is rolled back.
  EXPECT_EQ(partial.blocks, std::vector<std::string>{"a"});
}

}  // namespace
