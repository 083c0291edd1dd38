/*
 * Builds one tree from etcd entries in the order given: a key whose last segment has an extension
 * holds a whole document, a key without one a single text value.
 */
#include "lib/config/document.h"
#include "lib/config/sources.h"

namespace config {

Tree EtcdTree(const KeyValues& entries) {
  Tree tree;
  for (const auto& [key, text] : entries) {
    const size_t slash = key.rfind('/');
    const std::string_view last = std::string_view(key).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string_view extension = ExtensionOf(last);
    if (extension.empty()) {
      SetPath(tree, SplitAll(key, '.'), boost::json::string(text));
    } else {
      MergeInto(tree, DecodeDocument(extension, text, "etcd key " + key));
    }
  }
  return tree;
}

}  // namespace config
