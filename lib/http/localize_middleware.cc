/*
 * The localisers are all built when the middleware is made; the returned handler only picks one
 * per request and puts it in the context before the rest of the chain runs. The map and the
 * fallback are held by shared pointer, so copies of the handler use the same set, which is not
 * changed after set-up.
 */
#include "lib/http/localize_middleware.h"

#include <memory>

#include "lib/http/context.h"
#include "lib/http/localizer.h"
#include "lib/i18n/bundle.h"

namespace http {

namespace localize_detail {

class BundleLocalizer : public Localizer {
 public:
  BundleLocalizer(std::shared_ptr<const i18n::Bundle> bundle, i18n::Localizer localizer)
      : bundle_(std::move(bundle)), localizer_(std::move(localizer)) {}
  std::string Localize(std::string_view id, const boost::json::value& data) const override {
    return localizer_.Message(id, data);
  }

 private:
  std::shared_ptr<const i18n::Bundle> bundle_;  // keeps the messages alive
  i18n::Localizer localizer_;
};

}  // namespace localize_detail

HandlerFunc LocalizeMiddleware(const std::string& locale_dir) {
  std::shared_ptr<const i18n::Bundle> bundle = i18n::Bundle::LoadDir(locale_dir);
  // One localiser per loaded language and one for the default, built before serving.
  auto by_language = std::make_shared<std::map<std::string, std::shared_ptr<const Localizer>, std::less<>>>();
  for (const auto& tag : bundle->Languages()) {
    (*by_language)[tag.String()] =
        std::make_shared<localize_detail::BundleLocalizer>(bundle, bundle->ForLanguage(tag.String()));
  }
  // Kept beside the map, so a language without an entry still gets a localiser and the context key
  // is never set to null.
  auto fallback = std::make_shared<const localize_detail::BundleLocalizer>(bundle, bundle->ForLanguage(""));
  return [bundle, by_language, fallback](Context& c) {
    std::string lang =
        bundle->RequestLanguage(c.Query("lang"), c.GetHeader("x-request-locale"), c.GetHeader("Accept-Language"));
    auto it = by_language->find(lang);
    // Must come before Next(), or later handlers would run without a localiser.
    c.Set(kLocalizerKey, it != by_language->end() ? it->second : std::shared_ptr<const Localizer>(fallback));
    c.Next();
  };
}

}  // namespace http
