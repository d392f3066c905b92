// Opens libcurl for the HTTP facility and the updater (see curl_late.h for why it is not linked).
#include "net/curl_late.h"

#include <dlfcn.h>

#include "net/late_library.h"

namespace quorvel::net {
namespace {
// Once, before any transfer and from one thread: libcurl's global set-up is
// not safe to run from two threads at once in every build.
std::optional<std::string> set_up(void* handle) {
  auto global_init = reinterpret_cast<decltype(&::curl_global_init)>(::dlsym(handle, "curl_global_init"));
  if (!global_init || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::string("HTTP-Abruf nicht möglich: libcurl ließ sich nicht einrichten");
  return std::nullopt;
}

LateLibrary& curl() {
  // The soname of libcurl 4, the library the headers describe.
  static LateLibrary library("libcurl.so.4", RTLD_NOW | RTLD_LOCAL,
                             "HTTP-Abruf nicht möglich: libcurl ist nicht installiert", "libcurl", set_up);
  return library;
}
}  // namespace

bool load_curl(std::string& error) { return curl().load(error); }

void* curl_symbol(const char* name) { return curl().symbol(name); }

}  // namespace quorvel::net
