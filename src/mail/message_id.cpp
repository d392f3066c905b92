// Message-IDs and Content-IDs: checking an id the page sends, reading the ids
// of a References or In-Reply-To value, cleaning a Content-ID. Shared by the
// message builder, the summaries and the drafts, so it sits beside the wire
// records rather than in the SMTP or MIME folder.
#include "mail/message_id.h"

#include "mail/mime/text.h"

namespace quorvel::mail {

bool is_valid_message_id(std::string_view t) {
  if (t.size() < 1 || t.size() > 250 || t.front() != '<' || t.back() != '>') return false;
  if (t.size() < 2) return false;
  for (char c : t)
    if (c == '"' || c == ',' || c == '\\') return false;
  std::string_view inner = t.substr(1, t.size() - 2);
  size_t at = inner.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == inner.size()) return false;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (i == at) continue;
    char c = inner[i];
    if (c < '!' || c > '~' || c == '<' || c == '>' || c == '@') return false;
  }
  return true;
}

namespace {
using mime_text::is_space_at;

bool has_space(std::string_view s) {
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len)
    if (is_space_at(s, i, len)) return true;
  return false;
}
}  // namespace

std::vector<std::string> message_id_list(std::string_view v) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t open = v.find('<', pos);
    if (open == std::string_view::npos) break;
    size_t scan = open + 1;
    bool done = false;
    for (;;) {
      size_t next = v.find_first_of("<>", scan);
      if (next == std::string_view::npos) {
        done = true;
        break;
      }
      if (v[next] == '<') {
        open = next;
        scan = next + 1;
        continue;
      }
      std::string_view inner = v.substr(open + 1, next - open - 1);
      if (!inner.empty() && !has_space(inner)) out.push_back("<" + std::string(inner) + ">");
      pos = next + 1;
      break;
    }
    if (done) break;
  }
  return out;
}

std::string clean_content_id(std::string_view t) {
  std::string out;
  size_t len = 0;
  for (size_t i = 0; i < t.size(); i += len) {
    bool sp = is_space_at(t, i, len);
    if (sp || t[i] == '<' || t[i] == '>') continue;
    out.append(t.substr(i, len));
  }
  return out;
}

}  // namespace quorvel::mail
