// The settings as the modules read them: each key of the loaded record by its path of
// `Fields` keys ("Crypto", "App.Root", "FileServer"), with the type its section declares.
//
// The composition root loads and checks the whole record once (a bad value stops start-up
// there, and the printed lines keep their order); a domain's module takes only its own
// section, declared beside the domain (core/crypto/settings.h), and never sees the record
// or the headers of the other sections.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/frame/module/type_key.h"

namespace frame {

class Sections {
 public:
  // Every key of `record` and of its sections, nested at any depth; the record lives as
  // long as the index does.
  template <class Record>
  static std::shared_ptr<const Sections> Of(std::shared_ptr<Record> record) {
    auto sections = std::make_shared<Sections>();
    if (!record) return sections;
    Indexer indexer{*sections, ""};
    const_cast<std::remove_const_t<Record>&>(*record).Fields(indexer);
    sections->record_ = std::move(record);
    return sections;
  }

  // The key at `path`, as the T its section declares; throws std::logic_error when no key
  // has that path or its type is another (a module that asks wrongly fails at start-up).
  template <class T>
  const T& Get(std::string_view path) const {
    auto it = keys_.find(std::string(path));
    if (it == keys_.end()) throw std::logic_error("no settings key " + std::string(path));
    if (it->second.type != TypeKeyOf<T>()) {
      throw std::logic_error("settings key " + std::string(path) + " is " + std::string(it->second.type_name) +
                             ", not " + std::string(TypeNameOf<T>()));
    }
    return *static_cast<const T*>(it->second.value);
  }

 private:
  struct Key {
    TypeKey type;
    std::string_view type_name;
    const void* value;
  };

  // Walks a section's Fields list, as the decoder and the printers do.
  struct Indexer {
    Sections& into;
    std::string prefix;

    template <class T>
    void operator()(std::string_view key, T& field, std::string_view /*json_key*/ = {}) {
      std::string path = prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
      if constexpr (requires(T& t, Indexer& i) { t.Fields(i); }) {
        Indexer nested{into, path};
        field.Fields(nested);
      }
      into.keys_[std::move(path)] = Key{TypeKeyOf<T>(), TypeNameOf<T>(), &field};
    }
    template <class T>
    void Secret(std::string_view key, T& field, std::string_view /*json_key*/ = {}) {
      (*this)(key, field);
    }
  };

  std::unordered_map<std::string, Key> keys_;
  std::shared_ptr<const void> record_;
};

}  // namespace frame
