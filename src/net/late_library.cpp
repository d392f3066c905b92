// Opens a system library on first use (see late_library.h).
#include "net/late_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quorvel::net {

LateLibrary::LateLibrary(const char* soname, int dlopen_flags, std::string missing, std::string kind, SetUp set_up)
    : soname_(soname), flags_(dlopen_flags), missing_(std::move(missing)), kind_(std::move(kind)), set_up_(set_up) {}

void LateLibrary::open() {
  void* handle = ::dlopen(soname_, flags_);
  if (!handle) {
    const char* why = ::dlerror();
    error_ = missing_ + " (" + (why ? why : soname_) + ")";
    return;
  }
  if (set_up_) {
    if (auto unusable = set_up_(handle)) {
      error_ = *unusable;
      return;
    }
  }
  handle_ = handle;
}

bool LateLibrary::load(std::string& error) {
  std::call_once(opened_, [this] { open(); });
  if (!handle_) error = error_;
  return handle_ != nullptr;
}

void* LateLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] { open(); });
  void* f = handle_ ? ::dlsym(handle_, name) : nullptr;
  if (!f) {
    std::fprintf(stderr, "Quorvel.app: %s-Funktion %s fehlt\n", kind_.c_str(), name);
    std::abort();
  }
  return f;
}

}  // namespace quorvel::net
