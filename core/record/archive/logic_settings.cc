// The settings operations: the id of a new setting, the name check, the day counts.
#include <boost/algorithm/string/trim.hpp>

#include "core/record/archive/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"

namespace record::archive::logic {

namespace {

std::optional<int64_t> Whole(const json::value* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<int64_t>(v->get_double());
  return std::nullopt;
}

}  // namespace

bool RunnableSetting(const json::object& setting) {
  const std::optional<int64_t> interval = Whole(setting.if_contains("interval"));
  const std::optional<int64_t> duration = Whole(setting.if_contains("duration"));
  return interval && *interval >= 1 && (!duration || *duration >= 0);
}

Settings::Settings(std::shared_ptr<const store::Settings> store) : store_(std::move(store)) {}

void Settings::Check(const ctx::Context& c, const std::string& project, const std::string& id,
                     const json::object& doc, bool name_required) const {
  const json::value* name = doc.if_contains("name");
  if (name_required || (name && !name->is_null())) {
    const std::string text = name && name->is_string() ? boost::trim_copy(std::string(name->get_string())) : "";
    if (text.empty()) throw errors::NewResponseWithField(400, "name", 120010002, nullptr, "%s", "名称为空");
    if (store_->CountNameHolders(c, project, id, std::string(name->get_string())) > 0) {
      throw errors::NewResponseWithField(400, "name", 120010003, nullptr, "名称[%s]已被占用",
                                         std::string(name->get_string()));
    }
  }
  // A day count below these would divide by zero or put the cut-off in the future.
  if (const json::value* interval = doc.if_contains("interval"); interval && !interval->is_null()) {
    const std::optional<int64_t> n = Whole(interval);
    if (!n || *n < 1) throw errors::NewResponseWithField(400, "interval", 400, nullptr, "%s", "interval 应为不小于1的整数");
  }
  if (const json::value* duration = doc.if_contains("duration"); duration && !duration->is_null()) {
    const std::optional<int64_t> n = Whole(duration);
    if (!n || *n < 0) throw errors::NewResponseWithField(400, "duration", 400, nullptr, "%s", "duration 应为不小于0的整数");
  }
}

void Settings::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  const json::value* id = doc.if_contains("id");
  if (!id || !id->is_string() || id->get_string().empty()) doc["id"] = crypto::NewObjectID();
  Check(c, project, std::string(doc.at("id").get_string()), doc, true);
  store_->Create(c, project, doc);
}

void Settings::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const {
  doc["id"] = id;
  Check(c, project, id, doc, false);
  store_->Update(c, project, id, doc);
}

void Settings::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const {
  doc["id"] = id;
  Check(c, project, id, doc, false);
  store_->Replace(c, project, id, doc);
}

json::object Settings::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return store_->Get(c, project, id).value_or(json::object());
}

Page Settings::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  store::Found found = store_->Query(c, project, std::move(option));
  return Page{found.count, std::move(found.docs)};
}

void Settings::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  store_->Get(c, project, id);
  store_->Delete(c, project, id);
}

}  // namespace record::archive::logic
