#pragma once
// libcurl, opened on the first HTTP request rather than when the program
// starts. Linked directly, the library and what only it brings along (GnuTLS,
// LDAP, SASL, libssh2, librtmp, p11-kit) are loaded and initialised before
// main() in every start, about 20 ms before the window can even begin, for
// a facility that most starts never use.
//
// Include instead of <curl/curl.h>. Each libcurl function the program calls
// is a macro here that looks the function up once (with the header's own
// type) and calls it. Call `load_curl` first: it answers a German reason when
// the library is missing; after it, a missing function is a broken
// installation and aborts. libcurl's compile-time option checks (its
// function-like macros) give way to these plain calls.
#include <curl/curl.h>

#include <string>

#include "net/late_library.h"

namespace quorvel::net {
// Opens the library; false with a German reason when it is missing.
bool load_curl(std::string& error);
// The named function of the opened library (aborts on a missing one).
void* curl_symbol(const char* name);
}  // namespace quorvel::net

#define QUORVEL_CURL(fn) QUORVEL_LATE_FUNCTION(::quorvel::net::curl_symbol, fn)

#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_easy_cleanup QUORVEL_CURL(curl_easy_cleanup)
#define curl_easy_getinfo QUORVEL_CURL(curl_easy_getinfo)
#define curl_easy_init QUORVEL_CURL(curl_easy_init)
#define curl_easy_perform QUORVEL_CURL(curl_easy_perform)
#define curl_easy_setopt QUORVEL_CURL(curl_easy_setopt)
#define curl_easy_strerror QUORVEL_CURL(curl_easy_strerror)
#define curl_slist_append QUORVEL_CURL(curl_slist_append)
#define curl_slist_free_all QUORVEL_CURL(curl_slist_free_all)
