/*
 * Turns HTTP requests for a model's records into calls on the shared record reader and writes its
 * results back as answers. Both handlers first gather the project, the caller's id, worked out
 * with the token checker, and the unescaped table name. A malformed escape therefore throws before
 * any record is read. The handlers are const and keep nothing between requests.
 */
#include "core/record/query/handler.h"

#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/query_escape.h"

namespace record::query::handler {

namespace request = router::request;

TableData::TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens)
    : records_(std::move(records)), tokens_(std::move(tokens)) {}

std::string TableOf(const http::Context& c) {
  const std::string raw = request::Param(c, "table");
  std::optional<std::string> table = http::QueryUnescape(raw);
  if (!table) {
    throw errors::New400ErrResponse(100020001, nullptr, "url解码表表名失败:%s", "invalid URL escape \"" + raw + "\"");
  }
  // The move is spelled out because returning a dereferenced optional would otherwise copy the
  // string.
  return std::move(*table);
}

void TableData::Query(http::Context& c) const {
  logic::QueryParam in;
  in.project = request::Project(c);
  in.query_string = c.Query("query");
  in.query = request::QueryOptionOf(c);
  in.user_id = request::CallerId(c, *tokens_);
  in.table_id = TableOf(c);
  in.archive = c.Query("archive");
  // The reader takes the parameters by reference and may change the parsed option, so they are
  // built afresh for each request.
  logic::Page page = records_->Query(c.Values(), in);
  request::AnswerList(c, page.count, std::move(page.records));
}

void TableData::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  const std::string table = TableOf(c);
  http::ResJSON(c, 200, records_->Get(c.Values(), project, c.Query("archive"), request::Param(c), user_id, table));
}

}  // namespace record::query::handler
