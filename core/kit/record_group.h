// The six routes of a record group whose logic has the six plain operations (create,
// delete, update, replace, get, list): each route reads the request, calls one operation
// and answers. A PATCH body's dotted keys set their nested path; bodies are read as
// documents of the group's record kind.
//
// A domain names its handler `using Records = kit::RecordGroup<logic::Records>;` and
// instantiates it once in its handler.cc over core/kit/record_group_impl.h.
#pragma once

#include <memory>
#include <utility>

#include "lib/http/handlers.h"

namespace entity {
class Schema;
}

namespace kit {

template <class Records>
class RecordGroup {
 public:
  RecordGroup(std::shared_ptr<const Records> records, const entity::Schema& kind)
      : records_(std::move(records)), kind_(&kind) {}

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;

 private:
  std::shared_ptr<const Records> records_;
  const entity::Schema* kind_;
};

}  // namespace kit
