/*
 * Answers the page's DNS question for MX, SRV or TXT records with a JSON list. dns_query_command
 * checks the name and moves the work to the blocking pool, where the kind is mapped to a type,
 * dns_lookup asks the resolver and parse_dns_answer picks the matching records. Only a bad name or
 * kind is rejected; a failed lookup looks the same as one without records, an empty list.
 */
#include "lib/dns_query.h"
#include "base/text.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel {
namespace asio = boost::asio;
using shell::Answer;
using shell::json;

namespace {
constexpr int kTypeMx = 15;
constexpr int kTypeTxt = 16;
constexpr int kTypeSrv = 33;

// A host name at `at` inside the message, or nothing when it cannot be read.
std::optional<std::string> expand_name(const ns_msg& msg, const unsigned char* at) {
  char buf[NS_MAXDNAME];
  // Names may be compressed, with pointers back to earlier parts of the message, so dn_expand
  // needs the bounds of the whole message and not just of the record.
  if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, buf, sizeof buf) < 0) return std::nullopt;
  return scrub_utf8_bytewise(buf);
}

// `set` without `usable` means that the variable exists but cannot be understood. dns_lookup then
// returns nothing and does not fall back to the system's servers.
struct ServerOverride {
  bool set = false;
  bool usable = false;
  sockaddr_in addr{};
};

ServerOverride server_override() {
  ServerOverride o;
  const char* value = std::getenv("QUORVEL_DNS_SERVER");
  if (!value) return o;
  o.set = true;
  std::string text = value;
  std::string host = text;
  unsigned long port = 53;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    // Five digits at most keep stoul from overflowing, and the digit test rules out signs and
    // blanks. "5353" passes; "0" and "65536" fail the range check below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return o;
    port = std::stoul(digits);
    if (port == 0 || port > 65535) return o;
  }
  o.addr.sin_family = AF_INET;
  o.addr.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes a numeric IPv4 address only, so a host name leaves `usable` false.
  if (inet_pton(AF_INET, host.c_str(), &o.addr.sin_addr) != 1) return o;
  o.usable = true;
  return o;
}

asio::awaitable<Answer> query_on_pool(std::string name, std::string kind) {
  auto type = dns_record_type(kind);
  if (!type) co_return Answer::reject(TEXT_DNS_BAD_KIND);
  co_return Answer::of(write_dns_records(dns_lookup(name, *type)));
}
}  // namespace

bool dns_name_valid(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<int> dns_record_type(const std::string& kind) {
  if (kind == "MX") return kTypeMx;
  if (kind == "SRV") return kTypeSrv;
  if (kind == "TXT") return kTypeTxt;
  return std::nullopt;
}

std::vector<DnsRecord> parse_dns_answer(const unsigned char* data, int len, int type) {
  std::vector<DnsRecord> out;
  ns_msg msg;
  if (len <= 0 || ns_initparse(data, len, &msg) < 0) return out;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    // After a record that cannot be parsed the start of the next is unknown, so the loop stops and
    // keeps what it has. A record of another type, such as a CNAME on the way, is merely skipped.
    if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) break;
    if (ns_rr_type(rr) != type) continue;
    const unsigned char* rd = ns_rr_rdata(rr);
    int rdlen = ns_rr_rdlen(rr);
    DnsRecord rec;
    if (type == kTypeMx) {
      // Two bytes of preference plus at least one byte of name; SRV below needs 6 + 1 in the same
      // way.
      if (rdlen < 3) continue;
      rec.priority = static_cast<uint16_t>(ns_get16(rd));
      auto host = expand_name(msg, rd + 2);
      if (!host) continue;
      rec.name = std::move(*host);
    } else if (type == kTypeSrv) {
      if (rdlen < 7) continue;
      rec.priority = static_cast<uint16_t>(ns_get16(rd));
      rec.weight = static_cast<uint16_t>(ns_get16(rd + 2));
      rec.port = static_cast<uint16_t>(ns_get16(rd + 4));
      auto host = expand_name(msg, rd + 6);
      if (!host) continue;
      rec.name = std::move(*host);
    } else {
      // Character strings, each with a length byte; joined without separator.
      std::string text;
      int at = 0;
      // With rdlen 7 and the bytes 2 a b 3 c d e, `at` goes 0, 3, 7 and the text is "abcde". A
      // length reaching past the record ends the loop, keeping the text so far.
      while (at < rdlen) {
        int n = rd[at];
        if (at + 1 + n > rdlen) break;
        text.append(reinterpret_cast<const char*>(rd + at + 1), static_cast<size_t>(n));
        at += 1 + n;
      }
      rec.name = scrub_utf8_bytewise(text);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<DnsRecord> dns_lookup(const std::string& name, int type) {
  ServerOverride o = server_override();
  if (o.set && !o.usable) return {};
  // A resolver state of its own for each lookup, because several pool threads may be asking at
  // once. It must be zeroed before res_ninit.
  auto state = std::make_unique<struct __res_state>();
  std::memset(state.get(), 0, sizeof(struct __res_state));
  if (res_ninit(state.get()) != 0) {
    res_nclose(state.get());
    return {};
  }
  // Comes after res_ninit, which fills in the system's servers; this replaces them with the single
  // override.
  if (o.set) {
    state->nscount = 1;
    state->nsaddr_list[0] = o.addr;
  }
  std::vector<unsigned char> buf(65535);
  int n = res_nquery(state.get(), name.c_str(), ns_c_in, type, buf.data(), static_cast<int>(buf.size()));
  res_nclose(state.get());
  if (n < 0) return {};
  // The resolver may report the full length of an answer that did not fit, so the length is capped
  // before parsing to stay inside the buffer.
  if (n > static_cast<int>(buf.size())) n = static_cast<int>(buf.size());
  return parse_dns_answer(buf.data(), n, type);
}

json write_dns_records(const std::vector<DnsRecord>& records) {
  json list = json::array();
  for (const auto& r : records)
    list.push_back(json{{"name", r.name}, {"priority", r.priority}, {"weight", r.weight}, {"port", r.port}});
  return list;
}

asio::awaitable<Answer> dns_query_command(shell::App& app, std::string name, std::string kind) {
  if (!dns_name_valid(name)) co_return Answer::reject(TEXT_DNS_BAD_NAME);
  co_return co_await asio::co_spawn(app.runtime().blocking(), query_on_pool(std::move(name), std::move(kind)),
                                    asio::use_awaitable);
}

}  // namespace quorvel
