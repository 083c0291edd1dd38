// The members of kit::RecordGroup, for the one handler.cc of each domain that serves one.
#pragma once

#include <utility>

#include "core/kit/record_group.h"
#include "core/router/request_kit.h"
#include "lib/http/helpers.h"
#include "lib/json/json.h"

namespace kit {

template <class Records>
void RecordGroup<Records>::Create(http::Context& c) const {
  // The document is a named local because the create call writes to it: RecordLogic::Create fills
  // a missing id in place, and the answer below reads that id back with at(), which throws if the
  // key is absent.
  json::object doc = router::request::RecordBody(c, *kind_, false);
  records_->Create(router::request::Values(c), router::request::Project(c), doc);
  router::request::AnswerInserted(c, doc.at("id"));
}

template <class Records>
void RecordGroup<Records>::Delete(http::Context& c) const {
  records_->Delete(router::request::Values(c), router::request::Project(c), router::request::Param(c));
  router::request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Update(http::Context& c) const {
  // Of the three body reads only this one passes true, for a partial document whose dotted keys
  // set nested paths.
  records_->Update(router::request::Values(c), router::request::Project(c), router::request::Param(c),
                   router::request::RecordBody(c, *kind_, true));
  router::request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Replace(http::Context& c) const {
  records_->Replace(router::request::Values(c), router::request::Project(c), router::request::Param(c),
                    router::request::RecordBody(c, *kind_, false));
  router::request::AnswerStatusOK(c);
}

template <class Records>
void RecordGroup<Records>::Get(http::Context& c) const {
  // With RecordLogic behind it, an unknown id answers 200 and {}, since its Get returns an empty
  // object and does not throw.
  http::ResJSON(c, 200, records_->Get(router::request::Values(c), router::request::Project(c), router::request::Param(c)));
}

template <class Records>
void RecordGroup<Records>::Query(http::Context& c) const {
  // The page is a local so that its documents can be moved into the answer; its count is 0 unless
  // the option asked for one.
  auto page = records_->Query(router::request::Values(c), router::request::Project(c), router::request::QueryOptionOf(c));
  router::request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace kit
