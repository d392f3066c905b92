// Opens WebKitGTK for the gtk host (see webkit_late.h for why it is not linked).
#include "shell/webkit_late.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvel::shell {
namespace {
// The soname of WebKitGTK 4.1 (the GTK 3 build with libsoup 3).
constexpr const char* kLibrary = "libwebkit2gtk-4.1.so.0";

void* library = nullptr;
std::string load_error;

void open_library() {
  library = ::dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    const char* why = ::dlerror();
    load_error = std::string("WebKitGTK 4.1 ist nicht installiert (") + (why ? why : kLibrary) + ")";
  }
}
std::once_flag opened;
}  // namespace

bool load_webkit(std::string& error) {
  std::call_once(opened, open_library);
  if (!library) error = load_error;
  return library != nullptr;
}

void* webkit_symbol(const char* name) {
  std::call_once(opened, open_library);
  void* f = library ? ::dlsym(library, name) : nullptr;
  if (!f) {
    std::fprintf(stderr, "Quorvel.app: WebKitGTK-Funktion %s fehlt\n", name);
    std::abort();
  }
  return f;
}

}  // namespace quorvel::shell
