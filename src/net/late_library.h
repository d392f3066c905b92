#pragma once
// A system library that the program opens on first use instead of linking it
// (WebKitGTK for the gtk host, libcurl for HTTP), so a process that never
// needs it never pays for loading it. Each is opened once, by its soname, and
// its functions are looked up by name. It sits here, below the shell, because
// the shell and the network code both use it.
#include <mutex>
#include <optional>
#include <string>

// The function `fn` of a late library, looked up once through `lookup`
// (a `void* (const char*)` such as `curl_symbol`) with the header's own type.
#define QUORVEL_LATE_FUNCTION(lookup, fn)                                   \
  ([] {                                                                     \
    static const auto f = reinterpret_cast<decltype(&::fn)>(lookup(#fn));   \
    return f;                                                               \
  }())

namespace quorvel::net {

class LateLibrary {
 public:
  // `missing` starts the German reason given when the library cannot be
  // opened (the loader's own words follow in brackets); `kind` names its
  // functions in the message of a lookup that fails. `set_up`, when given,
  // runs once after the library opened and answers a German reason when the
  // library cannot be used.
  using SetUp = std::optional<std::string> (*)(void* handle);
  LateLibrary(const char* soname, int dlopen_flags, std::string missing, std::string kind, SetUp set_up = nullptr);

  // Opens the library (once); false with the German reason when it cannot.
  bool load(std::string& error);
  // The named function of the opened library; aborts when it is missing (the
  // soname fixes the interface, so that is a broken installation).
  void* symbol(const char* name);

 private:
  void open();

  const char* soname_;
  int flags_;
  std::string missing_, kind_;
  SetUp set_up_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace quorvel::net
