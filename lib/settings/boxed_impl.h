// The members of settings::Boxed, for the one file of a section's library that instantiates
// it (`template class settings::Boxed<Section>;`).
#pragma once

#include <memory>

#include "lib/settings/boxed.h"

namespace settings {

template <class T>
Boxed<T>::Boxed() : value_(std::make_unique<T>()) {}

template <class T>
Boxed<T>::Boxed(const Boxed& other) : value_(std::make_unique<T>(*other.value_)) {}

template <class T>
Boxed<T>& Boxed<T>::operator=(const Boxed& other) {
  *value_ = *other.value_;
  return *this;
}

template <class T>
Boxed<T>::~Boxed() = default;

}  // namespace settings
