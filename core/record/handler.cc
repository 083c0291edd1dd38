/*
 * Turns requests on model records into parameter structs for the reads, writes, permissions and
 * import objects held in one Deps, and writes their results back as JSON. Create, SaveMany,
 * Replace, Delete and the batch routes fill a write InputParam through InputOf; the other handlers
 * gather their values one by one. Steps run in reading order, so the first one that throws decides
 * the answer and nothing after it runs. The handlers are const and keep no state between requests.
 * PATCH has a single wildcard route, which Patch splits into update, batch update and id change.
 */
#include "core/record/handler.h"

#include <cctype>
#include <stdexcept>

#include <boost/algorithm/string/trim.hpp>

#include "core/permission/face/node_filters.h"
#include "core/router/request_kit.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/request.h"
#include "lib/http/query_escape.h"
#include "lib/util/loose_values.h"

namespace record::handler {

namespace request = router::request;

namespace {

// Both constants keep their leading slash because Patch compares them with the wildcard parameter,
// which carries its slash too.
constexpr std::string_view kMany = "/many";
constexpr std::string_view kChange = "/change/";

// The number goes out twice, as header text and as a JSON number, so a client may read either one.
void AnswerCount(http::Context& c, int64_t n) {
  request::SetHeader(c, "Count", std::to_string(n));
  http::ResJSON(c, 200, json::object{{"count", n}});
}

// The query parameter "query" as a condition document; with `required` an absent one
// fails as an empty text does not decode.
json::object FilterOf(const http::Context& c, bool required) {
  const std::string text = request::Query(c, "query");
  if (text.empty() && !required) return {};
  return request::DocOf(json::Parse(text));
}

std::string Trimmed(std::string s) {
  boost::algorithm::trim(s);
  return s;
}

}  // namespace

// The two failure forms differ in type: by default a response error with the 400 code, with `bare`
// a plain std::invalid_argument that the caller lets through. Drop and Change ask for the bare
// form. For example "a%2Fb" becomes "a/b", while "%zz" fails in one of the two ways.
std::string TableOf(const http::Context& c, bool bare) {
  const std::string raw = request::Param(c, "table");
  std::optional<std::string> table = http::QueryUnescape(raw);
  if (table) return std::move(*table);
  const std::string why = "invalid URL escape \"" + raw + "\"";
  if (bare) throw std::invalid_argument(why);
  throw errors::New400ErrResponse(errors::codes::kBadRequest, nullptr, "url解码表表名失败:%s", why);
}

// The body is read last, so a failure over the caller or the model id comes before one over the
// document. Pass false for routes without a document, and where the body was already taken as a
// list, as in SaveMany.
write::logic::InputParam TableData::InputOf(http::Context& c, bool body) const {
  write::logic::InputParam in;
  in.project = request::Project(c);
  request::Caller caller = request::CallerOf(c, *d_.tokens);
  in.user_id = std::move(caller.user_id);
  in.remote_addr = std::move(caller.remote_addr);
  in.request_type = std::move(caller.request_type);
  in.table_id = TableOf(c);
  if (body) in.doc = request::BodyDoc(c);
  return in;
}

// Both data point routes take their reader from here, so one id and a list of ids are read under
// the same user.
std::string TableData::PointReader(const http::Context& c) const {
  request::Caller caller = request::CallerOf(c, *d_.tokens);
  return caller.request_type == "service" ? d_.root_user : std::move(caller.user_id);
}

void TableData::GetWarningFilterIDs(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *d_.tokens);
  http::ResJSON(c, 200,
                permission::logic::ToJson(d_.permissions->GetWarningFilterIDs(request::Values(c), project, user_id)));
}

void TableData::FindTableDataDeptByDeptIDs(http::Context& c) const {
  const std::string project = request::Project(c);
  const json::object body = request::BodyDoc(c);
  const json::value* table = body.if_contains("table");
  const json::value* ids = body.if_contains("data");
  if (ids == nullptr || !ids->is_array()) throw errors::New400Response(400, "未传入需要过滤的部门ID");
  // The returned id is not needed, but the call has to stay ahead of the query: if resolving the
  // caller throws, no filters are read.
  request::CallerId(c, *d_.tokens);
  // A missing or non-text "table" is not refused here; it reaches the query as an empty model id.
  const std::string model = table && table->is_string() ? std::string(table->get_string()) : "";
  http::ResJSON(c, 200,
                permission::logic::ToJson(
                    d_.permissions->QueryTableDataDeptByDept(request::Values(c), project, model, ids->get_array())));
}

void TableData::Query(http::Context& c) const {
  query::logic::QueryParam in;
  in.project = request::Project(c);
  // The condition travels both as the raw text and, on the next line, in its decoded form.
  in.query_string = request::Query(c, "query");
  in.query = request::QueryOptionOf(c);
  in.user_id = request::CallerId(c, *d_.tokens);
  in.table_id = TableOf(c);
  in.archive = request::Query(c, "archive");
  query::logic::Page page = d_.reads->Query(request::Values(c), in);
  request::AnswerList(c, page.count, std::move(page.records));
}

void TableData::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *d_.tokens);
  const std::string table = TableOf(c);
  http::ResJSON(c, 200, d_.reads->Get(request::Values(c), project, request::Query(c, "archive"), request::Param(c),
                                      user_id, table));
}

void TableData::CheckAdd(http::Context& c) const {
  const write::logic::InputParam in = InputOf(c, false);
  const json::object answer = d_.writes->CheckAdd(request::Values(c), in.project, in.table_id, in.user_id);
  request::SetHeader(c, "Count", "0");
  http::ResJSON(c, 200, answer);
}

// The archived records are read through the record list with the archive flag: the
// caller is sent on to it. The model id goes in as one percent-encoded path segment, so
// that nothing of the path can add a header line or another path.
void TableData::Archive(http::Context& c) const {
  request::CallerId(c, *d_.tokens);
  std::string segment;
  // The bytes must be unsigned: std::isalnum is undefined for negative values, and the shift below
  // would give a negative index into kHex.
  for (unsigned char ch : request::Param(c, "table")) {
    // These are the unreserved URL characters, which may stand as they are; every other byte is
    // written as "%" and two hex digits.
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      segment += static_cast<char>(ch);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      segment += '%';
      // The high half of the byte comes first: "/" is 0x2F, so kHex[2] and kHex[15] give "%2F".
      segment += kHex[ch >> 4];
      segment += kHex[ch & 15];
    }
  }
  // Escaping the condition keeps an "&" or "=" inside it from starting another parameter, so the
  // fixed archive=true stays as written. A request without a query is sent on with an empty one.
  c.Header("Location", "/rest/core/t/" + segment + "/d?archive=true&query=" + http::QueryEscape(request::Query(c, "query")));
  c.Data(302, "text/plain; charset=utf-8", "");
}

void TableData::FindQueryTagByID(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string id = request::Param(c);
  request::QueryOptionOf(c);  // a "query" that does not decode is 400
  const std::string table = TableOf(c);
  const json::array points = d_.reads->FindTagByID(request::Values(c), project, table, id, PointReader(c));
  request::SetHeader(c, "Count", std::to_string(points.size()));
  http::ResJSON(c, 200, points);
}

void TableData::FindQueryCommandsByID(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string id = request::Param(c);
  const std::string table = TableOf(c);
  const std::string user_id = request::CallerId(c, *d_.tokens);
  http::ResJSON(c, 200, d_.reads->FindQueryCommandsByID(request::Values(c), project, table, user_id, id));
}

void TableData::FindQueryTagByIDs(http::Context& c) const {
  const std::string project = request::Project(c);
  const json::array ids = request::BodyList(c);
  const std::string table = TableOf(c);
  const std::string reader = PointReader(c);
  json::object out;
  // One lookup is made per list element, and an exception from one of them ends the whole request.
  // Ids with the same text share a key, so the answer can have fewer entries than the list; an
  // empty list gives an empty object.
  for (const auto& id : ids) {
    const std::string text = util::loose::InterfaceTypeToString(id);
    out[text] = d_.reads->FindTagByID(request::Values(c), project, table, text, reader);
  }
  http::ResJSON(c, 200, out);
}

void TableData::Create(http::Context& c) const {
  write::logic::InputParam in = InputOf(c);
  // Only the presence of the key counts: a body with "id": null keeps its null and gets no new id.
  if (!in.doc.contains("id")) in.doc["id"] = crypto::NewObjectID();
  http::ResJSON(c, 200, d_.writes->Create(request::Values(c), in));
}

void TableData::SaveMany(http::Context& c) const {
  json::array docs = request::BodyList(c);
  // The body was already read as a list above, so InputOf is told not to read it as a document.
  write::logic::InputParam in = InputOf(c, false);
  for (auto& e : docs) {
    // Each element is moved out of the list, which must not be read again after this loop.
    json::object doc = request::DocOf(std::move(e));
    if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
    in.docs.push_back(std::move(doc));
  }
  http::ResJSON(c, 200, d_.writes->SaveMany(request::Values(c), in));
}

void TableData::ImportExcel(http::Context& c) const {
  import::logic::ImportParam in;
  in.project = request::Project(c);
  in.table_id = TableOf(c);
  request::Caller caller = request::CallerOf(c, *d_.tokens);
  // The test comes after the model id and the caller, so errors in those are reported first, and
  // before the form, so no upload is parsed when there is nothing to import it.
  if (!d_.importer) throw errors::NewResponse(501, 501, nullptr, "%s", "工作簿导入尚未实现");
  in.user_id = std::move(caller.user_id);
  in.remote_addr = std::move(caller.remote_addr);
  in.request_type = std::move(caller.request_type);
  in.not_skip = Trimmed(request::Param(c, "notSkip"));
  in.replace_all = Trimmed(request::Param(c, "replaceAll"));
  // The path value wins; the query parameter counts only when the path value is blank after
  // trimming.
  if (in.replace_all.empty()) in.replace_all = Trimmed(request::Query(c, "replaceAll"));
  // The parameter is taken as one field name and is not split; a blank one leaves the list empty.
  if (std::string repeat = Trimmed(request::Query(c, "repeatField")); !repeat.empty()) {
    in.repeat_field.push_back(repeat);
  }
  // The file belongs to the request's form and is only pointed to, so the request has to outlive
  // the import call below.
  const http::FormFile* file = nullptr;
  try {
    http::MultipartForm& form = request::RawRequest(c).Form();
    // Presence decides, not content: "columns" given empty in the URL still hides the form value.
    in.columns = request::RawRequest(c).HasQuery("columns") ? request::Query(c, "columns") : form.Value("columns");
    file = form.File("file");
  } catch (const std::invalid_argument& e) {
    throw errors::New400Response(errors::codes::kBadRequest, "%s", e.what());
  }
  if (file == nullptr) throw errors::New400Response(errors::codes::kBadRequest, "%s", "http: no such file");
  in.file = file;
  http::ResJSON(c, 200, d_.importer->ImportExcel(request::Values(c), in));
}

void TableData::Replace(http::Context& c) const {
  write::logic::InputParam in = InputOf(c);
  in.id = request::Param(c);
  d_.writes->Replace(request::Values(c), in);
  request::AnswerStatusOK(c);
}

void TableData::Delete(http::Context& c) const {
  write::logic::InputParam in = InputOf(c, false);
  in.id = request::Param(c);
  in.archive = request::Query(c, "archive") == "true";
  in.attachment = request::Query(c, "attachment") == "true";
  d_.writes->Delete(request::Values(c), in);
  request::AnswerStatusOK(c);
}

void TableData::DeleteMany(http::Context& c) const {
  db::QueryOption option;
  // The condition is decoded before the caller is resolved, so a malformed one fails first.
  option.filter = FilterOf(c, false);
  const write::logic::InputParam in = InputOf(c, false);
  AnswerCount(c, d_.writes->DeleteMany(request::Values(c), in.project, in.table_id, in.user_id, std::move(option)));
}

void TableData::Drop(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string table = TableOf(c, true);
  request::CallerId(c, *d_.tokens);
  d_.writes->Drop(request::Values(c), project, table);
  request::AnswerStatusOK(c);
}

void TableData::Patch(http::Context& c) const {
  const std::string target = request::Param(c);
  // The fixed forms are tested before the value is taken as a record id, so a record named "many"
  // cannot be reached by this route. Only the exact text matches: "/many/x" updates the record
  // "many/x".
  if (target == kMany) return UpdateMany(c);
  // The prefix is 8 characters long, so "/change/42" hands "42" to Change.
  if (target.starts_with(kChange)) return Change(c, target.substr(kChange.size()));
  write::logic::InputParam in = InputOf(c);
  in.id = target.starts_with('/') ? target.substr(1) : target;
  d_.writes->Update(request::Values(c), in);
  request::AnswerStatusOK(c);
}

void TableData::UpdateMany(http::Context& c) const {
  write::logic::InputParam in = InputOf(c);
  // The condition is required here, so a request without one fails before any record is updated.
  in.query.filter = FilterOf(c, true);
  // The caller's address and request type, filled in by InputOf, are emptied on purpose of this
  // route: the batch update gets only the user id.
  in.remote_addr.clear();
  in.request_type.clear();
  AnswerCount(c, d_.writes->UpdateMany(request::Values(c), in));
}

void TableData::Change(http::Context& c, const std::string& id) const {
  const std::string project = request::Project(c);
  const json::object doc = request::BodyDoc(c);
  const std::string user_id = request::CallerId(c, *d_.tokens);
  const std::string table = TableOf(c, true);
  d_.writes->Change(request::Values(c), project, table, id, user_id, doc);
  request::AnswerStatusOK(c);
}

}  // namespace record::handler
