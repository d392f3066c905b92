#pragma once
// The name this machine gives itself in EHLO and in the right-hand side of
// the Message-IDs it makes (the host name when it is a valid server name,
// else "localhost"). Internal to src/mail/smtp/: the builder and the client
// both need it.
#include <string>

namespace quorvel::mail {

std::string local_host_name();

}  // namespace quorvel::mail
