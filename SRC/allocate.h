// Allocation with the system's failure report: "cannot alloc. <what>", then
// the process ends, so no operation goes on without the storage it needs.
#pragma once

#include <memory>
#include <new>

#include "die.h"

// A record, default-initialised: every record of the system gives its fields
// their initial values, except a key buffer, which its user fills.
template <class T>
std::unique_ptr<T> allocate(const char* what) {
  try {
    return std::make_unique_for_overwrite<T>();
  } catch (const std::bad_alloc&) {
    cannotAlloc(what);
  }
}

template <class T>
std::unique_ptr<T[]> allocateArray(const char* what, size_t n) {
  try {
    return std::make_unique_for_overwrite<T[]>(n);
  } catch (const std::bad_alloc&) {
    cannotAlloc(what);
  }
}
