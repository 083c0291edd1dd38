// The host of the precompiled test headers (cmake/Precompiled.cmake): a unit of its own.
