#pragma once
// The IMAP response reader: a framer that cuts the server's byte stream into
// whole responses (lines with their literals), a parser that turns one response
// into a tree of values, and typed readers for the responses the mail routes
// use. Pure code without I/O, so the fuzz driver can run it alone. Every input
// is bounded: literal sizes, line and response lengths, nesting depth and the
// number of values in one response.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::mail::imap {

struct Limits {
  size_t max_literal = 64u << 20;   // one literal
  size_t max_line = 16u << 20;      // one line, literals not counted
  size_t max_response = 96u << 20;  // one response with its literals
  unsigned max_depth = 64;          // parenthesised nesting
  size_t max_values = 4'000'000;    // values in one response
};

enum class ParseStatus : uint8_t { Malformed, TooLarge, TooDeep };

struct ParseFailure : std::runtime_error {
  ParseStatus status;
  ParseFailure(ParseStatus s, const char* what) : std::runtime_error(what), status(s) {}
};

struct Value {
  enum class Kind : uint8_t { Atom, String, Nil, List };
  Kind kind = Kind::Nil;
  std::string text;          // atom or string bytes
  std::vector<Value> items;  // list members
  bool is_list() const { return kind == Kind::List; }
  bool is_nil() const { return kind == Kind::Nil; }
  // Atom equal to `upper` ignoring ASCII case.
  bool is_atom(std::string_view upper) const;
  // Atom or string text; none for NIL and lists.
  std::optional<std::string> as_text() const;
  std::optional<uint64_t> as_number() const;  // an atom of decimal digits
};

struct Response {
  enum class Type : uint8_t { Tagged, Untagged, Continuation };
  Type type = Type::Untagged;
  std::string tag;                 // tagged only
  std::string name;                // upper case: OK, NO, BAD, BYE, PREAUTH, FETCH, LIST, ...
  std::optional<uint32_t> number;  // "* 5 EXISTS", "* 3 FETCH (...)"
  std::string code;                // upper-case response code name, e.g. UIDVALIDITY
  std::vector<Value> code_args;    // its arguments
  std::string text;                // human-readable rest of a status or continuation
  std::vector<Value> data;         // values after the name of a data response
  bool is_status() const;
};

// Cuts the stream into raw responses. feed() appends bytes, next() answers the
// next whole response without its final CRLF. Both throw ParseFailure when a
// limit is passed; the framer is unusable afterwards.
class Framer {
 public:
  explicit Framer(Limits limits = {}) : limits_(limits) {}
  void feed(std::string_view bytes);
  std::optional<std::string> next();
  // Bytes received but not yet handed out as a response.
  size_t pending() const { return buf_.size() - start_; }

 private:
  static constexpr size_t kRoomKept = 64 * 1024;  // buffer capacity kept once drained
  Limits limits_;
  std::string buf_;
  size_t start_ = 0;       // start of the current response
  size_t line_start_ = 0;  // start of the current line within it
  size_t scan_ = 0;        // where to look for the next CRLF
  size_t literal_left_ = 0;
  bool in_literal_ = false;
};

// Parses one raw response as next() gives it. Throws ParseFailure.
Response parse_response(std::string_view raw, const Limits& limits = {});

// ---- typed readers ----

std::vector<std::string> capability_names(const Response& r);  // CAPABILITY data or [CAPABILITY ...]

struct ListEntry {
  std::vector<std::string> flags;
  std::optional<std::string> delimiter;  // none for NIL
  std::string name;                      // raw (modified UTF-7) name as the server sent it
};
std::optional<ListEntry> read_list_entry(const Response& r);

struct StatusEntry {
  std::string mailbox;
  std::vector<std::pair<std::string, uint64_t>> items;  // upper-case names
};
std::optional<StatusEntry> read_status(const Response& r);

struct SearchResult {
  std::vector<uint32_t> numbers;
  std::optional<uint64_t> modseq;
};
std::optional<SearchResult> read_search(const Response& r);
// The ALL set of a UID ESEARCH answer (RFC 4731), "* ESEARCH (TAG "q5") UID ALL 1:9,12",
// as sent; "" when nothing matched. None for any other response.
std::optional<std::string> read_esearch_all(const Response& r);

struct BodyStructure {
  bool multipart = false;
  std::string type, subtype;  // as sent
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> id, description;
  std::string encoding;
  uint64_t size = 0;
  std::optional<uint64_t> lines;
  std::vector<BodyStructure> parts;  // multipart children, or the body of message/rfc822
  std::optional<Value> envelope;     // message/rfc822
  std::optional<std::string> md5;
  std::optional<std::string> disposition;
  std::vector<std::pair<std::string, std::string>> disposition_params;
  std::vector<std::string> language;
  std::optional<std::string> location;
};

struct Section {
  std::string name;               // e.g. "BODY[HEADER.FIELDS (FROM)]" without the origin
  std::optional<uint32_t> origin; // "<n>" of a partial answer
  std::optional<std::string> bytes;  // none for NIL
};

struct FetchRecord {
  uint32_t seq = 0;
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<uint64_t> modseq;
  std::optional<std::string> internal_date;
  std::optional<uint64_t> size;
  std::optional<Value> envelope;
  std::optional<BodyStructure> body_structure;
  std::vector<Section> sections;
  // BINARY.SIZE[part] answers (RFC 3516): part number, decoded size in bytes.
  std::vector<std::pair<std::string, uint64_t>> binary_sizes;
};
// Throws ParseFailure(Malformed) for a FETCH whose items do not fit.
FetchRecord read_fetch(const Response& r);
FetchRecord read_fetch(Response&& r);  // the same, moving the section bytes out of `r`
BodyStructure read_body_structure(const Value& v);

struct QuotaResource {
  std::string name;  // upper case, e.g. STORAGE
  uint64_t usage = 0, limit = 0;
};
struct QuotaEntry {
  std::string root;
  std::vector<QuotaResource> resources;
};
std::optional<QuotaEntry> read_quota(const Response& r);

}  // namespace quorvel::mail::imap
