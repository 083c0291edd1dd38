// The members of router::RecordGroup, for the one handler.cc of each domain that serves one.
#pragma once

#include <utility>

#include "core/router/record_group.h"
#include "core/router/request_kit.h"
#include "lib/entity/schema.h"
#include "lib/http/helpers.h"
#include "lib/json/json.h"
#include "lib/util/loose_values.h"

namespace router {

namespace record_group {

// The body as a record document; a PATCH body's dotted keys set their nested path first.
inline json::object DocOf(json::value body, const entity::Schema& kind, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return request::KindDocOf(std::move(body), kind, {});
}

}  // namespace record_group

template <class Records>
void RecordGroup<Records>::Create(http::Context& c) const {
  json::object doc = record_group::DocOf(request::Body(c), *kind_, false);
  records_->Create(request::Values(c), request::Project(c), doc);
  request::AnswerInserted(c, doc.at("id"));
}

template <class Records>
void RecordGroup<Records>::Delete(http::Context& c) const {
  records_->Delete(request::Values(c), request::Project(c), request::Param(c));
  request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Update(http::Context& c) const {
  records_->Update(request::Values(c), request::Project(c), request::Param(c),
                   record_group::DocOf(request::Body(c), *kind_, true));
  request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Replace(http::Context& c) const {
  records_->Replace(request::Values(c), request::Project(c), request::Param(c),
                    record_group::DocOf(request::Body(c), *kind_, false));
  request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Get(http::Context& c) const {
  http::ResJSON(c, 200, records_->Get(request::Values(c), request::Project(c), request::Param(c)));
}

template <class Records>
void RecordGroup<Records>::Query(http::Context& c) const {
  auto page = records_->Query(request::Values(c), request::Project(c), request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace router
