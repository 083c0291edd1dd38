// The members of router::RecordGroup, for the one handler.cc of each domain that serves one.
#pragma once

#include <utility>

#include "core/router/record_group.h"
#include "core/router/request_kit.h"
#include "lib/http/helpers.h"
#include "lib/json/json.h"

namespace router {

// The id is read from doc after the logic has run, so one the logic writes into doc is the one
// answered. at throws if there is none by then.
template <class Records>
void RecordGroup<Records>::Create(http::Context& c) const {
  json::object doc = request::RecordBody(c, *kind_, false);
  records_->Create(request::Values(c), request::Project(c), doc);
  request::AnswerInserted(c, doc.at("id"));
}

// Answers OK whenever the logic returns; a failure has to arrive as an exception.
template <class Records>
void RecordGroup<Records>::Delete(http::Context& c) const {
  records_->Delete(request::Values(c), request::Project(c), request::Param(c));
  request::AnswerStatusOK(c);
}

// Passes true for a patch, so RecordBody merges nested updates before it filters the keys.
template <class Records>
void RecordGroup<Records>::Update(http::Context& c) const {
  records_->Update(request::Values(c), request::Project(c), request::Param(c),
                   request::RecordBody(c, *kind_, true));
  request::AnswerStatusOK(c);
}

// Passes false: the body is taken as sent, without the merge Update asks for.
template <class Records>
void RecordGroup<Records>::Replace(http::Context& c) const {
  records_->Replace(request::Values(c), request::Project(c), request::Param(c),
                    request::RecordBody(c, *kind_, false));
  request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Get(http::Context& c) const {
  http::ResJSON(c, 200, records_->Get(request::Values(c), request::Project(c), request::Param(c)));
}

// The count is sent in the Count header, apart from the documents, which are moved into the body.
template <class Records>
void RecordGroup<Records>::Query(http::Context& c) const {
  auto page = records_->Query(request::Values(c), request::Project(c), request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace router
