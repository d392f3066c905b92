// Opens libcurl for the HTTP facility and the updater (see curl_late.h for why it is not linked).
#include "net/curl_late.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvel::net {
namespace {
// The soname of libcurl 4, the library the headers describe.
constexpr const char* kLibrary = "libcurl.so.4";

void* library = nullptr;
std::string load_error;

void open_library() {
  library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    load_error = std::string("HTTP-Abruf nicht möglich: libcurl ist nicht installiert (") + (why ? why : kLibrary) + ")";
    return;
  }
  // Once, before any transfer and from one thread: its global set-up is not
  // safe to run from two threads at once in every build.
  auto global_init = reinterpret_cast<decltype(&::curl_global_init)>(::dlsym(library, "curl_global_init"));
  if (!global_init || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    load_error = "HTTP-Abruf nicht möglich: libcurl ließ sich nicht einrichten";
    library = nullptr;
  }
}
std::once_flag opened;
}  // namespace

bool load_curl(std::string& error) {
  std::call_once(opened, open_library);
  if (!library) error = load_error;
  return library != nullptr;
}

void* curl_symbol(const char* name) {
  std::call_once(opened, open_library);
  void* f = library ? ::dlsym(library, name) : nullptr;
  if (!f) {
    std::fprintf(stderr, "Quorvel.app: libcurl-Funktion %s fehlt\n", name);
    std::abort();
  }
  return f;
}

}  // namespace quorvel::net
