// Answers whose body is produced piece by piece while it is sent (downloads built on the
// fly, staged files). The handler sets the status and headers and hands over a producer;
// once the chain has run, the server calls the producer on the request's worker and sends
// each piece as it comes, chunked unless the length is known. A producer's Write waits
// while the client has not taken the earlier pieces, so a slow reader holds the producer
// back instead of making the answer pile up in memory.
//
//   http::AnswerStream(c, "application/zip", [](http::StreamOut& out) { out.Write(piece); },
//                      [path](bool complete) { std::remove(path.c_str()); });
//
// A producer that throws before its first piece has left gets a 500 answer instead. Once
// bytes are out, a failure ends the connection without the last chunk (or short of the
// announced length), so the client sees a broken download, never a whole-looking one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace http {

class Context;

// Thrown by StreamOut::Write when the answer cannot go on: the client went away, stopped
// reading for longer than the idle limit, or the server is cutting its connections. The
// producer lets it pass.
class StreamCut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StreamOut {
 public:
  virtual ~StreamOut() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// The producer and its hook. The hook runs once, when the answer is done (true: every byte
// was sent) or abandoned (false: a failure, a client gone, an answer replaced before it
// started); it must not throw.
class StreamBody {
 public:
  using Producer = std::function<void(StreamOut&)>;
  using Finished = std::function<void(bool complete)>;

  StreamBody(Producer produce, Finished finished, std::optional<uint64_t> length)
      : produce_(std::move(produce)), finished_(std::move(finished)), length_(length) {}
  ~StreamBody() { Finish(false); }
  StreamBody(const StreamBody&) = delete;
  StreamBody& operator=(const StreamBody&) = delete;

  void Produce(StreamOut& out) const { produce_(out); }
  // The body's length when known in advance (sent as Content-Length), else chunked.
  const std::optional<uint64_t>& length() const { return length_; }
  void Finish(bool complete) noexcept;

 private:
  Producer produce_;
  Finished finished_;
  std::optional<uint64_t> length_;
  bool done_ = false;
};

// Answers 200 with a produced body of the given content type and ends the chain.
void AnswerStream(Context& c, std::string_view content_type, StreamBody::Producer produce,
                  StreamBody::Finished finished = {}, std::optional<uint64_t> length = std::nullopt);

// Answers 200 with the file's content, read and sent piece by piece; the hook runs once the
// answer is done or abandoned (e.g. to remove a staged file). A file that cannot be opened
// throws std::runtime_error before anything is answered (the hook has then run).
void AnswerFile(Context& c, std::string_view content_type, const std::string& path,
                StreamBody::Finished finished = {});

}  // namespace http
