/*
 * Turns the bytes of an IMAP connection into typed records in three stages. Framer::feed()
 * collects bytes and Framer::next() cuts off one raw response at a time; parse_response() runs a
 * Parser over that text and fills a Response; the read_* functions pick the fields of one kind of
 * answer out of its value tree. Framer keeps its position between calls, while the later stages
 * hold no state beyond one response. Broken syntax and passed limits are thrown as ParseFailure.
 * Several readers answer none when the response is of another kind or shape, whereas the FETCH and
 * body structure readers throw.
 */
#include "mail/imap/parser.h"

#include <cctype>

#include "base/text.h"

namespace quorvel::mail::imap {

namespace {
// Touches ASCII letters only and ignores the locale, so protocol names compare the same everywhere
// and bytes above 127 pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string to_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = upper(c);
  return out;
}
// Being noreturn, these helpers let callers use a value right after the check, as number_of() does
// when it dereferences its optional.
[[noreturn]] void malformed(const char* what) { throw ParseFailure(ParseStatus::Malformed, what); }
[[noreturn]] void too_large(const char* what) { throw ParseFailure(ParseStatus::TooLarge, what); }

// A literal marker "{n}", "{n+}" or "~{n}" at the end of a line: its size, or none.
std::optional<uint64_t> trailing_literal(std::string_view line) {
  // For "X {12}" the brace is at index 2 and the size is 6, so two characters from index 3 are
  // taken: "12". A "~" before the brace needs no handling because only the text after the last "{"
  // is read.
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && (digits.back() == '+' || digits.back() == '-')) digits.remove_suffix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturates instead of wrapping: a wrapped size could look small and pass the limit check in
    // Framer::next().
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;  // far over any limit
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}
}  // namespace

// A quoted string with the same bytes does not match, since quoting makes it data and not a
// keyword.
bool Value::is_atom(std::string_view name) const { return kind == Kind::Atom && ascii_iequals(text, name); }

std::optional<std::string> Value::as_text() const {
  if (kind == Kind::Atom || kind == Kind::String) return text;
  return std::nullopt;
}

// The largest 64-bit value has 20 digits, so longer text is refused, even if it only has leading
// zeros. Quoted digits are not a number here.
std::optional<uint64_t> Value::as_number() const {
  if (kind != Kind::Atom || text.empty() || text.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying so that n cannot wrap. With n = 1844674407370955161 a last digit 5
    // still fits exactly, while 6 lowers the bound to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Compares exact upper case, which holds because parse_response() upper-cases the name before it
// asks.
bool Response::is_status() const {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

// ---- Framer ----

void Framer::feed(std::string_view bytes) {
  // Drops the bytes already handed out only once they make up at least half of the buffer, so the
  // cost of moving the rest stays in proportion to the input. All three offsets count from the
  // front of buf_ and must shift together; literal_left_ is a length and stays.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    line_start_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  // Checked before the append, so the buffer never grows past the bound. pending() counts every
  // response not yet handed out, so the caller should drain next() between feeds; otherwise many
  // small responses together can reach this limit.
  if (pending() + bytes.size() > limits_.max_response + limits_.max_line) too_large("response too large");
  buf_.append(bytes);
}

// None means that more bytes are needed. The offsets and the literal state survive that return, so
// the next call goes on where this one stopped. One call may pass several literals before it
// reaches the line end that closes the response.
std::optional<std::string> Framer::next() {
  for (;;) {
    if (in_literal_) {
      // Waits for the whole literal and steps over it unread, so a CRLF inside the literal is
      // never taken for the end of a line.
      if (buf_.size() - scan_ < literal_left_) return std::nullopt;
      scan_ += literal_left_;
      // The line length and the search for another literal marker restart behind the literal, so
      // its bytes count towards neither.
      line_start_ = scan_;
      literal_left_ = 0;
      in_literal_ = false;
    }
    size_t crlf = buf_.find("\r\n", scan_);
    if (crlf == std::string::npos) {
      // Limits a line whose end has not arrived yet; the check further down covers one that
      // arrives whole in a single feed.
      if (buf_.size() - line_start_ > limits_.max_line) too_large("line too long");
      // Keep scanning from the last byte, which may be the CR of a split CRLF.
      scan_ = buf_.size() > line_start_ ? buf_.size() - 1 : line_start_;
      if (scan_ < line_start_) scan_ = line_start_;
      return std::nullopt;
    }
    if (crlf - line_start_ > limits_.max_line) too_large("line too long");
    std::string_view line(buf_.data() + line_start_, crlf - line_start_);
    if (auto n = trailing_literal(line)) {
      if (*n > limits_.max_literal) too_large("literal too large");
      // Refuses an oversized response as soon as its size is announced, before its bytes are
      // collected. The sum covers everything since start_, including earlier literals and this
      // marker's CRLF.
      if ((crlf + 2 - start_) + *n > limits_.max_response) too_large("response too large");
      // For "* 1 FETCH (X {3}\r\nabc)\r\n" the first CRLF is at 16, so scan_ becomes 18 and three
      // bytes are skipped to 21. The next CRLF is at 22, and the raw response is the first 22
      // bytes.
      scan_ = crlf + 2;
      literal_left_ = static_cast<size_t>(*n);
      in_literal_ = true;
      continue;
    }
    // The CRLF behind each literal marker stays in the result, because Parser::literal() expects
    // it there; only the final one is left off.
    std::string raw = buf_.substr(start_, crlf - start_);
    start_ = line_start_ = scan_ = crlf + 2;
    if (start_ == buf_.size()) {
      // Everything handed out: start over, and give back the room a large
      // answer took, so a pooled session does not keep it between routes.
      if (buf_.capacity() > kRoomKept) std::string().swap(buf_);
      else buf_.clear();
      start_ = line_start_ = scan_ = 0;
    }
    return raw;
  }
}

// ---- Parser ----

namespace {
// A cursor that moves forward over one response, or over the arguments of a response code. It
// holds a view and a reference, so the text and the limits must outlive it, while the values it
// returns own their bytes.
class Parser {
 public:
  Parser(std::string_view s, const Limits& l) : s_(s), limits_(l) {}

  bool at_end() const { return pos_ >= s_.size(); }
  // Answers NUL at the end so that callers can compare without a bounds check. Where the end
  // itself matters they ask at_end().
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  size_t pos() const { return pos_; }
  std::string_view rest() const { return at_end() ? std::string_view{} : s_.substr(pos_); }

  void skip_spaces() {
    while (!at_end() && s_[pos_] == ' ') ++pos_;
  }
  // Requires one space but accepts a run of them.
  void expect_space() {
    if (peek() != ' ') malformed("space expected");
    skip_spaces();
  }

  // A word up to the next space (or end, or one of `stops`).
  std::string word(const char* stops = "") {
    // The stopping character is not consumed, and the word may be empty; parse_response() checks
    // for that after each word it needs.
    size_t b = pos_;
    while (!at_end() && s_[pos_] != ' ') {
      char c = s_[pos_];
      bool stop = false;
      for (const char* p = stops; *p; ++p) stop |= (c == *p);
      if (stop) break;
      if (c == '\r' || c == '\n' || c == '\0') malformed("control character in line");
      ++pos_;
    }
    return std::string(s_.substr(b, pos_ - b));
  }

  // Values until the end of the line, or until `close` at depth 0.
  std::vector<Value> values(char close = '\0') {
    std::vector<Value> out;
    for (;;) {
      // Spaces between values are optional: "(a)(b)" gives two lists. Multipart body structures
      // rely on this, as their parts follow each other without a space.
      skip_spaces();
      if (at_end()) {
        if (close) malformed("unbalanced parentheses");
        return out;
      }
      char c = peek();
      if (close && c == close) {
        ++pos_;
        return out;
      }
      // No value can start with a closing bracket, so one at this level has no partner.
      if (c == ')' || c == ']') malformed("unbalanced parentheses");
      out.push_back(value(0));
    }
  }

  Value value(unsigned depth) {
    // Lists count as well as their members, so a flood of empty lists also reaches the limit.
    count();
    char c = peek();
    if (c == '(') {
      // The top level is depth 0, so with a limit of 64 the 64th nested list is accepted and the
      // 65th refused. This bounds the recursion here and also that of read_body_structure(), which
      // walks the finished tree.
      if (depth + 1 > limits_.max_depth) throw ParseFailure(ParseStatus::TooDeep, "nesting too deep");
      ++pos_;
      Value v;
      v.kind = Value::Kind::List;
      for (;;) {
        skip_spaces();
        if (at_end()) malformed("unbalanced parentheses");
        if (peek() == ')') {
          ++pos_;
          return v;
        }
        v.items.push_back(value(depth + 1));
      }
    }
    if (c == '"') return quoted();
    // A "~" starts a literal only when "{" follows directly; otherwise it is an ordinary atom
    // character.
    if (c == '{' || (c == '~' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{')) return literal();
    return atom();
  }

 private:
  void count() {
    // The count runs over the whole life of the Parser and is not reset per list.
    if (++values_ > limits_.max_values) too_large("too many values");
  }

  Value quoted() {
    ++pos_;
    Value v;
    v.kind = Value::Kind::String;
    for (;;) {
      // The plain run up to the next quote, backslash or control byte, in one append.
      size_t b = pos_;
      while (pos_ < s_.size()) {
        char d = s_[pos_];
        if (d == '"' || d == '\\' || d == '\r' || d == '\n' || d == '\0') break;
        ++pos_;
      }
      v.text.append(s_.data() + b, pos_ - b);
      if (at_end()) malformed("unterminated string");
      // This is the byte that ended the plain run. Once the quote and the control bytes are dealt
      // with, only a backslash is left, so the next byte is taken literally: "a\"b" yields a"b.
      char c = s_[pos_++];
      if (c == '"') return v;
      if (c == '\r' || c == '\n' || c == '\0') malformed("control character in string");
      if (at_end()) malformed("unterminated string");
      v.text += s_[pos_++];  // the escaped byte
    }
  }

  Value literal() {
    if (peek() == '~') ++pos_;
    ++pos_;  // '{'
    uint64_t n = 0;
    size_t digits = 0;
    while (!at_end() && std::isdigit(static_cast<unsigned char>(peek()))) {
      if (++digits > 20) too_large("literal too large");
      n = n * 10 + static_cast<uint64_t>(peek() - '0');
      ++pos_;
    }
    if (digits == 0) malformed("literal size expected");
    if (peek() == '+' || peek() == '-') ++pos_;
    if (peek() != '}') malformed("literal marker expected");
    ++pos_;
    if (n > limits_.max_literal) too_large("literal too large");
    // Framer::next() leaves this CRLF in place; the literal's bytes start right behind it.
    if (s_.substr(pos_, 2) != "\r\n") malformed("line end after literal marker expected");
    pos_ += 2;
    // Compares with the bytes left instead of adding n to pos_, so the test itself cannot
    // overflow.
    if (s_.size() - pos_ < n) malformed("truncated literal");
    Value v;
    v.kind = Value::Kind::String;
    // Copied by length without looking at the content, so a literal may hold quotes, line ends and
    // NUL bytes that a quoted string may not.
    v.text = std::string(s_.substr(pos_, static_cast<size_t>(n)));
    pos_ += static_cast<size_t>(n);
    return v;
  }

  Value atom() {
    Value v;
    v.kind = Value::Kind::Atom;
    size_t b = pos_;
    while (!at_end()) {
      char c = s_[pos_];
      // The delimiter stays unread, so the enclosing list sees its own closing parenthesis.
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == ']') break;
      if (c == '\r' || c == '\n' || c == '\0' || c == '{') malformed("invalid character in atom");
      if (c == '[') {
        // A section such as BODY[HEADER.FIELDS (FROM TO)]: up to the matching bracket.
        int level = 0;
        while (!at_end()) {
          char d = s_[pos_];
          if (d == '\r' || d == '\n' || d == '\0') malformed("invalid character in section");
          if (d == '[') ++level;
          if (d == ']' && --level == 0) break;
          ++pos_;
        }
        if (at_end()) malformed("unterminated section");
        ++pos_;
        // The atom goes on after the bracket, so the origin in "BODY[]<0>" stays attached to the
        // name; read_fetch_items() splits it off.
        continue;
      }
      ++pos_;
    }
    // Reached for instance with "]" inside a list. Without the throw an empty value would be
    // returned and the caller's loop would never move on.
    if (pos_ == b) malformed("value expected");
    v.text = std::string(s_.substr(b, pos_ - b));
    // Only the bare word becomes Nil; the quoted string "NIL" is handled by quoted() and keeps its
    // text.
    if (ascii_iequals(v.text, "NIL")) {
      v.kind = Value::Kind::Nil;
      v.text.clear();
    }
    return v;
  }

  std::string_view s_;
  const Limits& limits_;
  size_t pos_ = 0;
  size_t values_ = 0;
};

// "[CODE args] text" after a status word.
void read_resp_text(Parser& p, Response& r, const Limits& limits) {
  // For "[UIDVALIDITY 7] ok" the closing bracket is found at 14, the code is UIDVALIDITY, the
  // arguments are parsed from "7" and the text starts at 16 with "ok".
  p.skip_spaces();
  if (p.peek() == '[') {
    std::string_view rest = p.rest();
    // Find the closing bracket outside quoted strings.
    size_t i = 1;
    bool quoted = false;
    for (; i < rest.size(); ++i) {
      char c = rest[i];
      if (quoted) {
        // Skips the escaped character, so an escaped quote does not end the string. If that runs
        // past the end, no bracket counts as found and the whole rest becomes plain text.
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ']') {
        break;
      }
    }
    if (i < rest.size()) {
      std::string_view inner = rest.substr(1, i - 1);
      size_t sp = inner.find(' ');
      // Without a space sp is npos, and the whole content of the brackets is the code.
      r.code = to_upper(inner.substr(0, sp));
      if (sp != std::string_view::npos) {
        // Arguments of unknown codes may be free text; keep what parses.
        try {
          Parser args(inner.substr(sp + 1), limits);
          r.code_args = args.values();
        } catch (const ParseFailure& f) {
          // Only bad syntax is forgiven here. A passed size or depth limit still fails the whole
          // response.
          if (f.status != ParseStatus::Malformed) throw;
          r.code_args.clear();
        }
      }
      r.text = std::string(rest.substr(i + 1 < rest.size() && rest[i + 1] == ' ' ? i + 2 : i + 1));
      return;
    }
  }
  r.text = std::string(p.rest());
}
}  // namespace

// The first byte decides the form: "+" is a continuation, "*" untagged, and the rest must start
// with a tag. An empty response falls into the tagged case and fails there.
Response parse_response(std::string_view raw, const Limits& limits) {
  if (raw.size() > limits.max_response) too_large("response too large");
  Response r;
  Parser p(raw, limits);
  if (p.peek() == '+') {
    r.type = Response::Type::Continuation;
    std::string_view rest = raw.substr(1);
    // A bare "+" without space or text is accepted and gives an empty text.
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    r.text = std::string(rest);
    return r;
  }
  if (p.peek() == '*') {
    r.type = Response::Type::Untagged;
    p.word();
    p.expect_space();
  } else {
    r.type = Response::Type::Tagged;
    // Characters that cannot belong to a tag stop the word, so either the tag is empty or the
    // space check behind it fails.
    r.tag = p.word("()[]{\"");
    if (r.tag.empty()) malformed("tag expected");
    p.expect_space();
  }
  // Stopping at "(" lets a list follow the name directly without a space.
  std::string first = p.word("(");
  if (first.empty()) malformed("response name expected");
  // In "* 3 FETCH (...)" the first word is the number 3, and the name is read from the second
  // word.
  if (r.type == Response::Type::Untagged && std::isdigit(static_cast<unsigned char>(first[0]))) {
    uint64_t n = 0;
    for (char c : first) {
      if (c < '0' || c > '9') malformed("number expected");
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so n is at most 32 bits wide before the next multiplication and
      // cannot wrap, however many digits follow.
      if (n > UINT32_MAX) malformed("number out of range");
    }
    r.number = static_cast<uint32_t>(n);
    p.expect_space();
    first = p.word("(");
    if (first.empty()) malformed("response name expected");
  }
  r.name = to_upper(first);
  if (r.type == Response::Type::Tagged) {
    if (r.name != "OK" && r.name != "NO" && r.name != "BAD") malformed("status expected");
    read_resp_text(p, r, limits);
    return r;
  }
  // With a number in front, even a status word is read as data, because status responses carry
  // none.
  if (r.is_status() && !r.number) {
    read_resp_text(p, r, limits);
    return r;
  }
  r.data = p.values();
  return r;
}

// ---- typed readers ----

std::vector<std::string> capability_names(const Response& r) {
  // The names can come as a response of their own or inside the response code of a status such as
  // OK. Any other response gives an empty list, and the names keep the case the server sent.
  const std::vector<Value>* values = nullptr;
  if (r.name == "CAPABILITY" && !r.number) values = &r.data;
  else if (r.code == "CAPABILITY") values = &r.code_args;
  std::vector<std::string> out;
  if (!values) return out;
  for (auto& v : *values)
    if (v.kind == Value::Kind::Atom) out.push_back(v.text);
  return out;
}

std::optional<ListEntry> read_list_entry(const Response& r) {
  // Expects flags, delimiter and name, as in (\HasNoChildren) "/" INBOX. Further values are
  // ignored.
  if ((r.name != "LIST" && r.name != "LSUB") || r.data.size() < 3 || !r.data[0].is_list()) return std::nullopt;
  ListEntry e;
  for (auto& f : r.data[0].items)
    if (f.kind == Value::Kind::Atom) e.flags.push_back(f.text);
  // A NIL delimiter leaves the field unset; a list in its place rejects the entry.
  if (!r.data[1].is_nil()) {
    auto d = r.data[1].as_text();
    if (!d) return std::nullopt;
    e.delimiter = *d;
  }
  auto name = r.data[2].as_text();
  if (!name) return std::nullopt;
  e.name = *name;
  return e;
}

std::optional<StatusEntry> read_status(const Response& r) {
  if (r.name != "STATUS" || r.data.size() < 2 || !r.data[1].is_list()) return std::nullopt;
  auto name = r.data[0].as_text();
  if (!name) return std::nullopt;
  StatusEntry e;
  e.mailbox = *name;
  auto& items = r.data[1].items;
  // Walks name and value pairs: (MESSAGES 4 UIDNEXT 9) gives two items. A name left over at the
  // end is ignored, but a value that is not a number rejects the whole answer.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    auto key = items[i].as_text();
    auto value = items[i + 1].as_number();
    if (!key || !value) return std::nullopt;
    e.items.emplace_back(to_upper(*key), *value);
  }
  return e;
}

std::optional<SearchResult> read_search(const Response& r) {
  if (r.name != "SEARCH" || r.number) return std::nullopt;
  SearchResult s;
  for (auto& v : r.data) {
    if (v.is_list()) {
      // In "* SEARCH 2 84 (MODSEQ 917)" the list supplies modseq and the plain atoms the numbers.
      // Lists of another form are skipped.
      if (v.items.size() == 2 && v.items[0].is_atom("MODSEQ")) s.modseq = v.items[1].as_number();
      continue;
    }
    auto n = v.as_number();
    // Message numbers and UIDs are non-zero 32-bit values, so one outside that range rejects the
    // result. An answer without numbers is still a valid, empty result.
    if (!n || *n == 0 || *n > UINT32_MAX) return std::nullopt;
    s.numbers.push_back(static_cast<uint32_t>(*n));
  }
  return s;
}

std::optional<std::string> read_esearch_all(const Response& r) {
  if (r.name != "ESEARCH" || r.number) return std::nullopt;
  size_t i = 0;
  if (i < r.data.size() && r.data[i].is_list()) ++i;  // the correlator (TAG "...")
  if (i >= r.data.size() || !r.data[i].is_atom("UID")) return std::nullopt;
  std::string all;
  // Steps past UID and then over name and value pairs, so others such as COUNT 3 are skipped. If
  // ALL does not occur, the empty string is returned and not none.
  for (++i; i + 1 < r.data.size(); i += 2) {
    if (!r.data[i].is_atom("ALL")) continue;
    if (r.data[i + 1].kind != Value::Kind::Atom) return std::nullopt;
    all = r.data[i + 1].text;
  }
  return all;
}

namespace {
// Keeps NIL apart from an empty string. Atoms are accepted in place of strings; a list throws.
std::optional<std::string> nstring(const Value& v) {
  if (v.is_nil()) return std::nullopt;
  if (v.kind != Value::Kind::String && v.kind != Value::Kind::Atom) malformed("string expected");
  return v.text;
}

std::vector<std::pair<std::string, std::string>> param_list(const Value& v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (v.is_nil()) return out;
  if (!v.is_list()) malformed("parameter list expected");
  // Names and values alternate; NIL in either place becomes an empty string, and an unpaired last
  // name is dropped.
  for (size_t i = 0; i + 1 < v.items.size(); i += 2) {
    auto k = nstring(v.items[i]);
    auto val = nstring(v.items[i + 1]);
    out.emplace_back(k.value_or(""), val.value_or(""));
  }
  return out;
}

uint64_t number_of(const Value& v) {
  auto n = v.as_number();
  if (!n) malformed("number expected");
  return *n;
}

// Extension data shared by both kinds of part: disposition, language, location.
void read_extension(const std::vector<Value>& items, size_t i, BodyStructure& b) {
  // The fields are found by position, and servers may end the list after any of them. The index
  // therefore moves on even when a field is absent, and it may already lie past the end on entry.
  if (i < items.size()) {
    const Value& d = items[i];
    if (d.is_list() && !d.items.empty()) {
      b.disposition = nstring(d.items[0]);
      if (d.items.size() > 1) b.disposition_params = param_list(d.items[1]);
    } else if (!d.is_nil() && !d.is_list()) {
      malformed("disposition expected");
    }
  }
  if (++i < items.size()) {
    const Value& l = items[i];
    // The language may be a single string or a list of them; both end up in the same vector.
    if (l.is_list()) {
      for (auto& x : l.items)
        if (auto t = nstring(x)) b.language.push_back(*t);
    } else if (auto t = nstring(l)) {
      b.language.push_back(*t);
    }
  }
  if (++i < items.size()) b.location = nstring(items[i]);
}
}  // namespace

BodyStructure read_body_structure(const Value& v) {
  if (!v.is_list() || v.items.empty()) malformed("body structure expected");
  const auto& items = v.items;
  BodyStructure b;
  // A multipart starts with its first child, which is a list, whereas a single part starts with
  // its type as a string.
  if (items[0].is_list()) {
    b.multipart = true;
    b.type = "MULTIPART";
    // With two children they fill items 0 and 1, the subtype is item 2, the parameters item 3, and
    // the extension data starts at item 4.
    size_t i = 0;
    while (i < items.size() && items[i].is_list()) b.parts.push_back(read_body_structure(items[i++]));
    if (i < items.size()) b.subtype = nstring(items[i++]).value_or("");
    if (i < items.size()) b.params = param_list(items[i++]);
    read_extension(items, i, b);
    return b;
  }
  // The seven fields read next, from type to size, are mandatory for a single part; the ones after
  // them depend on the type.
  if (items.size() < 7) malformed("body part too short");
  b.type = nstring(items[0]).value_or("");
  b.subtype = nstring(items[1]).value_or("");
  b.params = param_list(items[2]);
  b.id = nstring(items[3]);
  b.description = nstring(items[4]);
  b.encoding = nstring(items[5]).value_or("");
  b.size = number_of(items[6]);
  size_t i = 7;
  if (ascii_iequals(b.type, "MESSAGE") && (ascii_iequals(b.subtype, "RFC822") || ascii_iequals(b.subtype, "GLOBAL")) &&
      items.size() >= 10 && items[8].is_list()) {
    // An embedded message puts its envelope, its own body structure and its line count between the
    // size and the MD5 field. The inner structure becomes the only entry in parts.
    b.envelope = items[7];
    b.parts.push_back(read_body_structure(items[8]));
    b.lines = number_of(items[9]);
    i = 10;
  } else if (ascii_iequals(b.type, "TEXT") && items.size() > 7) {
    b.lines = number_of(items[7]);
    i = 8;
  }
  // Here i points at the MD5 field and the disposition follows it. A text part has its lines at 7,
  // MD5 at 8 and disposition at 9; a part without a line count has MD5 at 7 and disposition at 8.
  if (i < items.size()) b.md5 = nstring(items[i]);
  read_extension(items, i + 1, b);
  return b;
}

namespace {
// With `take`, the caller gave up the response: section bytes move out of it
// instead of being copied (they are most of a FETCH answer's size).
FetchRecord read_fetch_items(const Response& r, bool take) {
  if (r.name != "FETCH" || !r.number || r.data.size() != 1 || !r.data[0].is_list())
    malformed("fetch response expected");
  FetchRecord f;
  f.seq = *r.number;
  const auto& items = r.data[0].items;
  // Guarantees that items[i + 1] exists in the loop. Pairs with an unknown name are passed over,
  // so additional server data does no harm.
  if (items.size() % 2 != 0) malformed("fetch items come in pairs");
  for (size_t i = 0; i < items.size(); i += 2) {
    const Value& key = items[i];
    const Value& val = items[i + 1];
    if (key.kind != Value::Kind::Atom) malformed("fetch item name expected");
    std::string name = to_upper(key.text);
    if (name == "UID") {
      uint64_t n = number_of(val);
      if (n == 0 || n > UINT32_MAX) malformed("uid out of range");
      f.uid = static_cast<uint32_t>(n);
    } else if (name == "FLAGS") {
      if (!val.is_list()) malformed("flag list expected");
      // Built separately so that an empty list still sets the field: no flags on the message
      // differs from flags not sent.
      std::vector<std::string> flags;
      for (auto& x : val.items)
        if (x.kind == Value::Kind::Atom) flags.push_back(x.text);
      f.flags = std::move(flags);
    } else if (name == "MODSEQ") {
      if (!val.is_list() || val.items.size() != 1) malformed("modseq expected");
      f.modseq = number_of(val.items[0]);
    } else if (name == "INTERNALDATE") {
      f.internal_date = nstring(val);
    } else if (name == "RFC822.SIZE") {
      f.size = number_of(val);
    } else if (name == "ENVELOPE") {
      f.envelope = val;
    } else if (name == "BODYSTRUCTURE" || name == "BODY") {
      // A bare BODY is the structure without extension data; a name with a bracket, such as
      // BODY[1], is content and is handled further down.
      f.body_structure = read_body_structure(val);
    } else if (name.rfind("BINARY.SIZE[", 0) == 0 && name.back() == ']') {
      // RFC 3516: the decoded size of a part.
      f.binary_sizes.emplace_back(name.substr(12, name.size() - 13), number_of(val));
    } else if (name.rfind("BODY[", 0) == 0 || name.rfind("BINARY[", 0) == 0 || name.rfind("RFC822", 0) == 0) {
      // The test for the prefix RFC822 must stay behind the exact one for RFC822.SIZE, which would
      // otherwise be taken for a section.
      Section s;
      std::string full = key.text;
      // "BODY[]<0>" has its last bracket at 5, which gives the name "BODY[]" and the tail "<0>",
      // so the origin is 0.
      size_t close = full.rfind(']');
      std::string tail = close == std::string::npos ? "" : full.substr(close + 1);
      s.name = close == std::string::npos ? to_upper(full) : to_upper(full.substr(0, close + 1));
      if (!tail.empty()) {
        if (tail.size() < 3 || tail.front() != '<' || tail.back() != '>') malformed("origin expected");
        // Wraps the digits in an atom so that number_of() applies its usual checks for digits and
        // overflow.
        Value n;
        n.kind = Value::Kind::Atom;
        n.text = tail.substr(1, tail.size() - 2);
        uint64_t o = number_of(n);
        if (o > UINT32_MAX) malformed("origin out of range");
        s.origin = static_cast<uint32_t>(o);
      }
      // The const_cast is valid because take is set only by the overload for Response&&, whose
      // object is not const. Other kinds go through nstring(), so NIL leaves the bytes unset.
      if (take && val.kind == Value::Kind::String) s.bytes = std::move(const_cast<Value&>(val).text);
      else s.bytes = nstring(val);
      f.sections.push_back(std::move(s));
    }
  }
  return f;
}
}  // namespace

FetchRecord read_fetch(const Response& r) { return read_fetch_items(r, false); }
// Afterwards the section strings in r are moved from and must not be read, even if a later item
// makes the call throw.
FetchRecord read_fetch(Response&& r) { return read_fetch_items(r, true); }

std::optional<QuotaEntry> read_quota(const Response& r) {
  if (r.name != "QUOTA" || r.data.size() < 2 || !r.data[1].is_list()) return std::nullopt;
  auto root = r.data[0].as_text();
  if (!root) return std::nullopt;
  QuotaEntry q;
  q.root = *root;
  auto& items = r.data[1].items;
  // Resources come as name, usage and limit: (STORAGE 10 512) is one entry. An incomplete group at
  // the end is ignored, while a wrong type within a group rejects the whole answer.
  for (size_t i = 0; i + 3 <= items.size(); i += 3) {
    auto name = items[i].as_text();
    auto usage = items[i + 1].as_number();
    auto limit = items[i + 2].as_number();
    if (!name || !usage || !limit) return std::nullopt;
    q.resources.push_back({to_upper(*name), *usage, *limit});
  }
  return q;
}

}  // namespace quorvel::mail::imap
