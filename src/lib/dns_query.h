#pragma once
// The DNS query command: MX, SRV and TXT records of one name through the C
// library's resolver (res_nquery, ns_parse), run on the runtime's blocking
// pool because the resolver call blocks until it has an answer.
//
// Test override: when the environment variable QUORVEL_DNS_SERVER is set, the
// resolver asks only that server ("IPv4:PORT", or an IPv4 address for port
// 53) instead of the servers of /etc/resolv.conf. A value that cannot be read
// makes every query answer the empty list without asking anyone, so a typo
// never sends a test's queries to the machine's own resolver. Nothing else
// reads the variable; without it the system's configuration holds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/shell.h"

namespace quorvel {

struct DnsRecord {
  std::string name;
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
};

inline constexpr const char* TEXT_DNS_BAD_NAME = "Ungültiger Name";
inline constexpr const char* TEXT_DNS_BAD_KIND = "Unbekannte Abfrage";

// 1 to 253 bytes, each an ASCII letter, digit, "-", "." or "_".
bool dns_name_valid(const std::string& name);

// The record type of "MX", "SRV" or "TXT" (exact, upper case), or nothing.
std::optional<int> dns_record_type(const std::string& kind);

// Reads one resolver answer (a DNS message as res_nquery returns it): the
// answer records of `type` in their order; anything unreadable gives what was
// read up to there. Texts that are no valid UTF-8 get U+FFFD for each bad byte.
std::vector<DnsRecord> parse_dns_answer(const unsigned char* msg, int len, int type);

// Asks the resolver (blocking); a failed lookup is the empty list.
std::vector<DnsRecord> dns_lookup(const std::string& name, int type);

shell::json write_dns_records(const std::vector<DnsRecord>& records);

// The command body: checks the name, then on the blocking pool the kind, then asks.
boost::asio::awaitable<shell::Answer> dns_query_command(shell::App& app, std::string name, std::string kind);

}  // namespace quorvel
