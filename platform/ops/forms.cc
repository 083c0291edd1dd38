/*
 * Carries out remote operations that are described as data. Run walks an operation's steps, which
 * check arguments, encode JSON values and connect the service in the order given, then builds the
 * request message, sends it and reads the reply envelope. A false status becomes the operation's
 * kind of failure; otherwise its Gives value decides what is decoded into the target and what goes
 * into the Outcome. Connect, Call, Encode and DecodeResult are the same steps for operations
 * written by hand, and each turns a lower exception into a failure with the caller's message.
 */
#include "platform/ops/forms.h"

#include <exception>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "lib/log/logger.h"
#include "warning/warning.pb.h"

namespace platform::ops::forms {

namespace {

// The JSON texts made by the encode steps. A text stays empty when no step encodes it, which
// differs from the "null" an absent value gives.
struct Encoded {
  std::string query;
  std::string data;
};

// Copies the fields that the request kind knows and ignores the other arguments, so a missing
// argument has to be caught by a check step earlier.
std::string BuildRequest(Request kind, const Args& a, const Encoded& e) {
  auto text = [](std::string_view s) { return std::string(s); };
  switch (kind) {
    case Request::kQuery: {
      api::QueryRequest m;
      m.set_query(e.query);
      return m.SerializeAsString();
    }
    case Request::kGetOrDelete: {
      api::GetOrDeleteRequest m;
      m.set_id(text(a.id));
      return m.SerializeAsString();
    }
    case Request::kUpdate: {
      api::UpdateRequest m;
      m.set_id(text(a.id));
      m.set_data(e.data);
      return m.SerializeAsString();
    }
    case Request::kCreate: {
      api::CreateRequest m;
      m.set_data(e.data);
      return m.SerializeAsString();
    }
    case Request::kEmpty:
      return api::EmptyRequest().SerializeAsString();
    // Left without fields: the user's token travels in the metadata, not in the message.
    case Request::kLoginUser:
      return core::LoginUserRequest().SerializeAsString();
    case Request::kUpdateFilter: {
      api::UpdateFilter m;
      m.set_query(e.query);
      m.set_data(e.data);
      return m.SerializeAsString();
    }
    case Request::kQueryData: {
      core::QueryDataRequest m;
      m.set_table(text(a.table));
      m.set_query(e.query);
      return m.SerializeAsString();
    }
    case Request::kGetOrDeleteData: {
      core::GetOrDeleteDataRequest m;
      m.set_table(text(a.table));
      m.set_id(text(a.id));
      return m.SerializeAsString();
    }
    case Request::kUpdateData: {
      core::UpdateDataRequest m;
      m.set_table(text(a.table));
      m.set_id(text(a.id));
      m.set_data(e.data);
      return m.SerializeAsString();
    }
    case Request::kCreateData: {
      core::CreateDataRequest m;
      m.set_table(text(a.table));
      m.set_data(e.data);
      return m.SerializeAsString();
    }
    case Request::kMultiUpdateData: {
      core::MultiUpdateDataRequest m;
      m.set_table(text(a.table));
      m.set_query(e.query);
      m.set_data(e.data);
      return m.SerializeAsString();
    }
    case Request::kQueryWarning: {
      warning::QueryWarningRequest m;
      m.set_query(e.query);
      m.set_archive(text(a.archive));
      return m.SerializeAsString();
    }
    case Request::kGetOrDeleteWarning: {
      warning::GetOrDeleteWarningRequest m;
      m.set_id(text(a.id));
      m.set_archive(text(a.archive));
      return m.SerializeAsString();
    }
  }
  return {};
}

// Being noreturn, it ends the step at once, so the checks in Run need no return after it.
[[noreturn]] void Refuse(const CheckedStep& s) { throw apierrors::Msg(s.message); }

}  // namespace

// The member pointer picks one service out of the set. A null entry fails like a failed connect,
// with "客户端是空" as the cause. The reference returned is to the set's own service, which the caller
// does not own.
client::Service& Connect(const client::Services& services, client::Service* client::Services::*service,
                         std::string_view stub_message) {
  client::Service* s = services.*service;
  if (s == nullptr) throw NewMsg(stub_message, "客户端是空");
  try {
    s->Connect();
  } catch (const std::exception& e) {
    throw NewMsg(stub_message, e.what());
  }
  return *s;
}

// Turns a TransportError into a step failure in the caller's format; other exceptions pass through
// unchanged.
std::string Call(const client::Services& services, client::Service& service, const char* method,
                 const ctx::Context& call_context, const std::string& request, std::string_view format) {
  try {
    return UnaryCall(service, services.token, method, call_context, request);
  } catch (const TransportError& e) {
    throw NewMsg(format, e.what());
  }
}

// A null pointer and an absent value both give "null". With with_detail the message is a format
// that takes the encoder's text, as in "序列化变量错误,%s"; without it the message is used word for word,
// as in "数据为空".
std::string Encode(const Value* value, std::string_view message, bool with_detail) {
  try {
    return value != nullptr && value->has_value() ? json::Marshal(**value) : std::string("null");
  } catch (const std::exception& e) {
    if (with_detail) throw NewMsg(message, e.what());
    throw apierrors::Msg(std::string(message));
  }
}

void DecodeResult(const Target& target, std::string_view bytes, std::string_view message) {
  try {
    target.Decode(bytes);
  } catch (const std::exception& e) {
    throw NewMsg(message, e.what());
  }
}

Outcome Run(const client::Services& services, const Operation& op, const ctx::Context& c, const Args& args) {
  client::Service* service = nullptr;
  Encoded encoded;
  // The order of the steps decides which error wins when several arguments are wrong. kEnd closes
  // the list early.
  for (const CheckedStep& s : op.steps) {
    if (s.step == Step::kEnd) break;
    switch (s.step) {
      case Step::kCheckTable:
        if (args.table.empty()) Refuse(s);
        break;
      case Step::kCheckId:
        if (args.id.empty()) Refuse(s);
        break;
      case Step::kCheckData:
        // A JSON null held in the value counts as present and passes; just a missing value is
        // refused.
        if (args.data == nullptr || !args.data->has_value()) Refuse(s);
        break;
      case Step::kCheckToken:
        if (args.token == nullptr || args.token->empty()) Refuse(s);
        break;
      case Step::kEncodeQuery:
        encoded.query = Encode(args.query, s.message, s.with_detail);
        break;
      case Step::kEncodeData:
        encoded.data = Encode(args.data, s.message, s.with_detail);
        break;
      case Step::kStub:
        // An explicit stub step connects at its place in the list, so a connection failure can
        // come before later checks.
        service = &Connect(services, op.service, s.message);
        break;
      case Step::kEnd:
        break;
    }
  }

  // Without a stub step the connection waits until the checks and encodings have passed, so a
  // refused call opens none.
  if (service == nullptr) service = &Connect(services, op.service);

  apicontext::Pairs extra;
  // A null token means the operation takes none. A given one goes into the metadata under the key
  // the client's own token would use.
  if (args.token != nullptr) extra["authorization"] = *args.token;
  const ctx::Context call_context = CallContext(c, op.header, std::string(args.project_id), std::move(extra));
  const std::string request = BuildRequest(op.request, args, encoded);
  Reply reply;
  try {
    reply = ParseReply(Call(services, *service, op.method, call_context, request));
  } catch (const TransportError& e) {
    // Call has already turned its own transport failures into step failures, so what arrives here
    // is a reply that ParseReply could not read.
    throw NewMsg("请求错误, %s", e.what());
  }
  if (!reply.status) throw StatusFailure(op.failure, {reply.code, reply.info, reply.detail});

  Outcome out;
  switch (op.gives) {
    case Gives::kDecode:
      DecodeResult(args.result, reply.result);
      break;
    case Gives::kDecodeCount:
      DecodeResult(args.result, reply.result);
      out.count = reply.count;
      break;
    case Gives::kDecodeCountTolerant:
      // The count is taken before the result is looked at: an empty result with count 7 answers 7
      // and leaves the target as it was.
      out.count = reply.count;
      if (reply.result.empty()) break;
      try {
        DecodeResult(args.result, reply.result);
      } catch (const errors::ResponseError& e) {
        // Adds the count to the decoding failure, so the caller can still read it.
        throw CountedFailure(e, reply.count);
      }
      break;
    case Gives::kRawLogged:
      // Logs just when a target is given, then goes on as kRaw.
      if (args.result.present()) logger::Infof("res.GetResult():%+v", reply.result);
      [[fallthrough]];
    case Gives::kRaw:
      // Decoding has to come before the move in the next line, which takes the text out of the
      // reply. A decoding failure throws, so no raw text is returned then.
      if (args.result.present()) DecodeResult(args.result, reply.result);
      out.raw = std::move(reply.result);
      break;
    case Gives::kText:
      out.raw = std::move(reply.result);
      break;
    case Gives::kCount:
      out.count = reply.count;
      break;
    case Gives::kNothing:
      break;
  }
  return out;
}

}  // namespace platform::ops::forms
