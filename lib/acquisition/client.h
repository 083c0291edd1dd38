// The record-access service through which the library's caches, flow triggers and
// template expressions read and write platform records. Inside the core service it is
// answered in process (core/acquisition); other services answer it remotely.
//
// Conventions shared by every operation:
// - Kind name: the first text argument of Get, Query, Post, Update, Replace and Delete; it
//   names a kind of platform record ("user", "dept", "role", "table", "flow", ...), compared
//   exactly, case included. The operations ending in "Data" take the project, then the id of
//   a model (table id) whose records they read or write.
// - Query: the JSON form of db::QueryOption ("filter", "project", "sort", "limit", ...) as a
//   document. Data: the record or change to write, as a document.
// - Answer and result value: a read encodes what it read as JSON text; Get, GetData and
//   GetWarn return that text (the answer), and every read decodes the same text into the
//   caller's result value. A null result value leaves the caller only the answer.
// - Errors are thrown as errors::ResponseError. Failures of a collaborator are wrapped with
//   status 400 and code 120180001 (kResponseCodeWrapped), keeping the cause's text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace acquisition {

// The business code of a wrapped collaborator failure (status 400).
inline constexpr int64_t kResponseCodeWrapped = 120180001;

// Where a read puts what it read; null when the caller wants the answer alone.
using Result = json::value*;

// The answer of a data-source proxy call.
struct ProxyResult {
  int code = 0;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

// Decodes an answer into the result value: the document replaces *result; a null result
// keeps only the answer. Bad text throws std::invalid_argument.
inline void DecodeInto(std::string_view answer, Result result) {
  json::value decoded = json::Parse(answer);
  if (result != nullptr) *result = std::move(decoded);
}

// The 21 operations, in the order of the service's dispatch table. Implementations are
// called from request threads and background tasks at once.
class DataAquisitionClient {
 public:
  virtual ~DataAquisitionClient() = default;

  virtual void BatchCommand(const ctx::Context& c, std::string_view project, const json::value& data,
                            Result result) = 0;
  virtual void ChangeCommand(const ctx::Context& c, std::string_view project, std::string_view id,
                             const json::value& data, Result result) = 0;
  // An operation of a data source's proxy; nullopt when there is no proxy result.
  virtual std::optional<ProxyResult> DataSourceProxy(const ctx::Context& c, std::string_view project,
                                                     std::string_view operation, const json::object& data) = 0;
  virtual void Delete(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
                      Result result) = 0;
  virtual void DeleteData(const ctx::Context& c, std::string_view project, std::string_view table,
                          std::string_view id, Result result) = 0;
  virtual void DeleteManyData(const ctx::Context& c, std::string_view project, std::string_view table,
                              const json::value& query, Result result) = 0;
  // One record of a kind; the answer is its JSON text (empty for an unknown kind).
  virtual std::string Get(const ctx::Context& c, std::string_view kind, std::string_view project,
                          std::string_view id, Result result) = 0;
  // One record of a model with its derived keys; the answer is its JSON text.
  virtual std::string GetData(const ctx::Context& c, std::string_view project, std::string_view table,
                              std::string_view id, Result result) = 0;
  virtual void GetPermissionFilter(const ctx::Context& c, std::string_view permission_type,
                                   std::string_view project, std::string_view id, Result result) = 0;
  virtual std::string GetWarn(const ctx::Context& c, std::string_view project, std::string_view archive,
                              std::string_view id, Result result) = 0;
  virtual void Post(const ctx::Context& c, std::string_view kind, std::string_view project, const json::value& data,
                    Result result) = 0;
  virtual void PostData(const ctx::Context& c, std::string_view project, std::string_view table,
                        const json::value& data, Result result) = 0;
  // The records of a kind into the result value (a list); answers the total count.
  virtual int64_t Query(const ctx::Context& c, std::string_view kind, std::string_view project,
                        const json::value& query, Result result) = 0;
  // The records of a model into the result value (a list).
  virtual void QueryData(const ctx::Context& c, std::string_view project, std::string_view table,
                         const json::value& query, Result result) = 0;
  virtual int64_t QueryWarn(const ctx::Context& c, std::string_view project, std::string_view token,
                            std::string_view archive, const json::value& query, Result result) = 0;
  virtual void Replace(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
                       const json::value& data, Result result) = 0;
  virtual void ReplaceData(const ctx::Context& c, std::string_view project, std::string_view table,
                           std::string_view id, const json::value& data, Result result) = 0;
  virtual void SaveManyData(const ctx::Context& c, std::string_view project, std::string_view table,
                            const json::value& query, Result result) = 0;
  virtual void Update(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
                      const json::value& data, Result result) = 0;
  virtual void UpdateData(const ctx::Context& c, std::string_view project, std::string_view table,
                          std::string_view id, const json::value& data, Result result) = 0;
  virtual void UpdateManyData(const ctx::Context& c, std::string_view project, std::string_view table,
                              const json::value& query, const json::value& data, Result result) = 0;
};

}  // namespace acquisition
