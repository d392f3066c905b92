// Opens WebKitGTK for the gtk host (see webkit_late.h for why it is not linked).
#include "shell/webkit_late.h"

#include <dlfcn.h>

#include "net/late_library.h"

namespace quorvel::shell {
namespace {
net::LateLibrary& webkit() {
  // The soname of WebKitGTK 4.1 (the GTK 3 build with libsoup 3); global, so
  // that libsoup's functions are found through it too.
  static net::LateLibrary library("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL,
                                  "WebKitGTK 4.1 ist nicht installiert", "WebKitGTK");
  return library;
}
}  // namespace

bool load_webkit(std::string& error) { return webkit().load(error); }

void* webkit_symbol(const char* name) { return webkit().symbol(name); }

}  // namespace quorvel::shell
