// Request-scoped values carried from a server's entry to the code that logs, traces or
// acts for the caller: an immutable chain of typed key/value pairs. Copying is cheap
// (one shared pointer); With() returns a new context and leaves the receiver as it was.
#pragma once

#include <any>
#include <memory>
#include <string_view>

namespace ctx {

// A key is identified by its address; declare each key once, as an inline constant.
template <class T>
struct Key {
  std::string_view name;
};

class Context {
 public:
  Context() = default;

  template <class T>
  Context With(const Key<T>& key, T value) const {
    Context c;
    c.node_ = std::make_shared<const Node>(Node{&key, std::any(std::move(value)), node_});
    return c;
  }

  // The newest value stored under the key, or nullptr.
  template <class T>
  const T* Get(const Key<T>& key) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == &key) return std::any_cast<T>(&n->value);
    }
    return nullptr;
  }

  bool Empty() const { return node_ == nullptr; }

 private:
  struct Node {
    const void* key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
};

// The empty context, for code that runs outside any request.
inline Context Background() { return Context(); }

}  // namespace ctx
