// The flow engine's start, resume and fail. Its replies carry no status: success is a
// call that came back. The project id travels unchanged, also when empty.
#include <google/protobuf/empty.pb.h>

#include "engine/engine.pb.h"
#include "platform/ops/forms.h"
#include "platform/ops/operations.h"

namespace platform::ops {

namespace {

// Shared by the three calls: the cause follows the comma, as in "流程执行错误,<cause>". Run uses it for
// an unreadable reply as well.
constexpr char kCallFailure[] = "流程执行错误,%s";

// Absent variables are allowed and become "null". When encoding fails, the encoder's own text is
// put into the message.
std::string EncodeVariables(const Value& variables) { return forms::Encode(&variables, "序列化变量错误,%s", true); }

}  // namespace

// Starts a flow and answers the job from the engine's reply; the other two calls answer nothing.
RunResponse Operations::Run(const ctx::Context& c, const std::string& project_id, const std::string& flow_config,
                            const std::string& element, const Value& variables) {
  engine::RunRequest request;
  // Encoding comes before connecting, so variables that cannot be encoded are reported without
  // touching the engine.
  request.set_variables(EncodeVariables(variables));
  client::Service& engine = forms::Connect(services_, &client::Services::flow_engine);
  request.set_projectid(project_id);
  request.set_config(flow_config);
  request.set_element(element);
  // The project id goes into both the message and the header, unchanged in each; an empty one does
  // not become "default" here.
  const std::string bytes = forms::Call(services_, engine, "/engine.EngineService/Run",
                                        CallContext(c, Header::kProjectAsIs, project_id), request.SerializeAsString(),
                                        kCallFailure);
  engine::RunResponse reply;
  // The call came back but its bytes are no run response. Without this check the caller would get
  // a job read from a broken message.
  if (!reply.ParseFromString(bytes)) throw NewMsg(kCallFailure, "the reply is no run response");
  return RunResponse{reply.job()};
}

// Continues a job at an element with new variables, in the same order as Run: encode, connect,
// send.
void Operations::Resume(const ctx::Context& c, const std::string& project_id, const std::string& job_id,
                        const std::string& element_id, const Value& variables) {
  engine::ResumeRequest request;
  request.set_variables(EncodeVariables(variables));
  client::Service& engine = forms::Connect(services_, &client::Services::flow_engine);
  request.set_projectid(project_id);
  request.set_jobid(job_id);
  request.set_elementid(element_id);
  // The reply's bytes are dropped unread: a return without an exception is the success.
  forms::Call(services_, engine, "/engine.EngineService/Resume", CallContext(c, Header::kProjectAsIs, project_id),
              request.SerializeAsString(), kCallFailure);
}

// With no variables to encode, connecting is the first step. The job id, element id and error text
// are sent unchecked, also when empty.
void Operations::Fail(const ctx::Context& c, const std::string& project_id, const std::string& job_id,
                      const std::string& element_id, const std::string& err_message) {
  client::Service& engine = forms::Connect(services_, &client::Services::flow_engine);
  engine::FailRequest request;
  request.set_projectid(project_id);
  request.set_jobid(job_id);
  request.set_elementid(element_id);
  request.set_errormessage(err_message);
  forms::Call(services_, engine, "/engine.EngineService/Fail", CallContext(c, Header::kProjectAsIs, project_id),
              request.SerializeAsString(), kCallFailure);
}

}  // namespace platform::ops
