#pragma once
// IMAP modified UTF-7 mailbox names (RFC 3501, 5.1.3) to and from UTF-8.
#include <string>

namespace quorvel::mail {

// A UTF-8 path to the encoded name for commands. Never fails; invalid UTF-8
// bytes are carried as U+FFFD.
std::string utf7_path(const std::string& utf8);
// An encoded name from a server to UTF-8. Never fails: sections it cannot
// decode stay as they are.
std::string utf7_decode(const std::string& name);

}  // namespace quorvel::mail
