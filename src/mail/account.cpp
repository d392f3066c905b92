/*
 * Turns JSON values into typed mail records and reports the first problem as a text. Each public
 * reader fills a local record through a table of fields, whose closures write into that record,
 * and hands the table to read_record, which applies the same rules to every record. Nested records
 * and lists call further readers from inside those closures, so an error text travels outwards
 * through the same string and gains its field path on the way. A record is handed out only when
 * the whole value was read.
 */
#include "mail/account.h"

#include <functional>

#include "base/json_kind.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

namespace {

// Always answers false, so a reader can set the message and fail in one return statement. Only the
// kind of the JSON value enters the text.
bool type_error(const json& v, const std::string& expected, std::string& error) {
  error = std::string("invalid type: ") + json_kind_name(v) + ", expected " + expected;
  return false;
}

bool read_text(const json& v, std::string& out, std::string& error) {
  if (!v.is_string()) return type_error(v, "a string", error);
  out = v.get<std::string>();
  return true;
}

// An explicit null clears the field, so in an object null and a left-out key both end as none. An
// empty string is kept as a present value.
bool read_opt_text(const json& v, std::optional<std::string>& out, std::string& error) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return type_error(v, "a string", error);
  out = v.get<std::string>();
  return true;
}

bool read_bool(const json& v, bool& out, std::string& error) {
  if (!v.is_boolean()) return type_error(v, "a boolean", error);
  out = v.get<bool>();
  return true;
}

// The JSON library keeps unsigned and signed integers apart, so both forms are range-checked
// before narrowing. 65535 passes, 65536 and -1 are an invalid value, and 993.0 or "993" is an
// invalid type.
bool read_u16(const json& v, uint16_t& out, std::string& error) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > 65535) return error = "invalid value: integer, expected u16", false;
    out = static_cast<uint16_t>(v.get<uint64_t>());
    return true;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0 || n > 65535) return error = "invalid value: integer, expected u16", false;
    out = static_cast<uint16_t>(n);
    return true;
  }
  return type_error(v, "u16", error);
}

// Elements are collected in a local list and `out` is replaced only after the last one succeeded,
// so a bad element leaves it as it was. The error does not tell the element's position. Null is
// not taken as an empty list.
template <class T>
bool read_list(const json& v, std::vector<T>& out,
               std::optional<T> (*element)(const json&, std::string&), std::string& error) {
  if (!v.is_array()) return type_error(v, "a sequence", error);
  std::vector<T> items;
  items.reserve(v.size());
  for (auto& e : v) {
    auto item = element(e, error);
    if (!item) return false;
    items.push_back(std::move(*item));
  }
  out = std::move(items);
  return true;
}

// What a missing field means depends on the form. In an object only Required must be there; in an
// array only Defaulted may be missing, so an Optional field needs at least a null in its place.
enum class Presence { Required, Optional, Defaulted };

// One row of a record's table. The closure refers to the record being filled, so a table must not
// outlive the reader that built it.
struct Field {
  const char* key;
  Presence presence;
  std::function<bool(const json&, std::string&)> read;
};

// Type and value errors name the field they met (never its value), with the
// path through nested records: "... for field `imap.port`".
bool field_failed(const char* key, std::string& error) {
  // Only type and value errors get a path; missing or duplicate fields and wrong lengths pass
  // through unchanged.
  if (error.rfind("invalid type", 0) != 0 && error.rfind("invalid value", 0) != 0) return false;
  const std::string marker = " for field `";
  // The innermost record appends the marker and each outer one inserts its key right behind it. A
  // bad port first yields `port`, and the account reader then turns it into `imap.port`.
  size_t at = error.find(marker);
  if (at == std::string::npos) error += marker + key + "`";
  else error.insert(at + marker.size(), std::string(key) + ".");
  return false;
}

// The shared rules of every record: object or array form, duplicate and
// missing fields, array lengths.
bool read_record(const json& v, const char* record, const std::vector<Field>& fields, std::string& error) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].key) continue;
        if (seen[i]) return error = std::string("duplicate field `") + fields[i].key + "`", false;
        seen[i] = true;
        if (!fields[i].read(it.value(), error)) return field_failed(fields[i].key, error);
        break;
      }
    }
    // Checked only after the whole object was walked, so a bad value is reported before a missing
    // field. Fields that are not required keep the value the record was created with.
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].presence == Presence::Required)
        return error = std::string("missing field `") + fields[i].key + "`", false;
    return true;
  }
  if (v.is_array()) {
    // Too many elements are refused before any is read; too few are noticed only when the loop
    // reaches the gap.
    if (v.size() > fields.size())
      return error = "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array", false;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size()) {
        // The length reported below is the index of the first gap that may not stay empty, not
        // always the array's size. A mail given as 9 elements lacks readReceipt at index 9, which
        // is skipped, and then fails at messageId with "invalid length 10".
        if (fields[i].presence == Presence::Defaulted) continue;
        error = "invalid length " + std::to_string(i) + ", expected struct " + record + " with " +
                std::to_string(fields.size()) + " elements";
        return false;
      }
      // Elements are matched by position alone, so the order of a table's rows is part of the
      // accepted format: moving a row changes what existing arrays mean.
      if (!fields[i].read(v[i], error)) return field_failed(fields[i].key, error);
    }
    return true;
  }
  return type_error(v, std::string("struct ") + record, error);
}

}  // namespace

std::optional<ServerSettings> read_server_settings(const json& v, std::string& error) {
  ServerSettings s;
  std::vector<Field> fields{
      {"host", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, s.host, e); }},
      {"port", Presence::Required, [&](const json& x, std::string& e) { return read_u16(x, s.port, e); }},
      {"secure", Presence::Required, [&](const json& x, std::string& e) { return read_bool(x, s.secure, e); }},
  };
  if (!read_record(v, "ServerSettings", fields, error)) return std::nullopt;
  return s;
}

std::optional<Account> read_account(const json& v, std::string& error) {
  Account a;
  // Makes the closure for a nested server record. It captures the account's own member rather than
  // the helper's parameter, so it stays valid after the helper returns, and it assigns only a
  // completely read record.
  auto server = [](ServerSettings& out) {
    return [&out](const json& x, std::string& e) {
      auto s = read_server_settings(x, e);
      if (!s) return false;
      out = std::move(*s);
      return true;
    };
  };
  std::vector<Field> fields{
      {"user", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, a.user, e); }},
      {"pass", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, a.pass, e); }},
      {"imap", Presence::Required, server(a.imap)},
      {"smtp", Presence::Required, server(a.smtp)},
      {"name", Presence::Optional, [&](const json& x, std::string& e) { return read_opt_text(x, a.name, e); }},
      {"email", Presence::Optional, [&](const json& x, std::string& e) { return read_opt_text(x, a.email, e); }},
  };
  if (!read_record(v, "Account", fields, error)) return std::nullopt;
  return a;
}

std::optional<WireAddress> read_wire_address(const json& v, std::string& error) {
  WireAddress w;
  std::vector<Field> fields{
      {"name", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, w.name, e); }},
      {"address", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, w.address, e); }},
  };
  if (!read_record(v, "WireAddress", fields, error)) return std::nullopt;
  return w;
}

// The content is taken as text here; whether it is valid Base64 is not checked.
std::optional<OutAttachment> read_out_attachment(const json& v, std::string& error) {
  OutAttachment o;
  std::vector<Field> fields{
      {"name", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, o.name, e); }},
      {"contentType", Presence::Optional,
       [&](const json& x, std::string& e) { return read_opt_text(x, o.content_type, e); }},
      {"contentBase64", Presence::Required,
       [&](const json& x, std::string& e) { return read_text(x, o.content_base64, e); }},
      {"contentId", Presence::Optional,
       [&](const json& x, std::string& e) { return read_opt_text(x, o.content_id, e); }},
  };
  if (!read_record(v, "OutAttachment", fields, error)) return std::nullopt;
  return o;
}

// Address lists, attachments and the receipt flag may be left out of an object and then stay empty
// or false. Subject and body must be present but may be empty strings.
std::optional<OutgoingMail> read_outgoing_mail(const json& v, std::string& error) {
  OutgoingMail m;
  auto addresses = [](std::vector<WireAddress>& out) {
    return [&out](const json& x, std::string& e) { return read_list(x, out, read_wire_address, e); };
  };
  std::vector<Field> fields{
      {"to", Presence::Defaulted, addresses(m.to)},
      {"cc", Presence::Defaulted, addresses(m.cc)},
      {"bcc", Presence::Defaulted, addresses(m.bcc)},
      {"subject", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, m.subject, e); }},
      {"body", Presence::Required, [&](const json& x, std::string& e) { return read_text(x, m.body, e); }},
      {"bodyHtml", Presence::Optional,
       [&](const json& x, std::string& e) { return read_opt_text(x, m.body_html, e); }},
      {"inReplyTo", Presence::Optional,
       [&](const json& x, std::string& e) { return read_opt_text(x, m.in_reply_to, e); }},
      {"references", Presence::Optional,
       [&](const json& x, std::string& e) { return read_opt_text(x, m.references, e); }},
      {"attachments", Presence::Defaulted,
       [&](const json& x, std::string& e) { return read_list(x, m.attachments, read_out_attachment, e); }},
      {"readReceipt", Presence::Defaulted,
       [&](const json& x, std::string& e) { return read_bool(x, m.read_receipt, e); }},
      {"messageId", Presence::Optional,
       [&](const json& x, std::string& e) { return read_opt_text(x, m.message_id, e); }},
  };
  if (!read_record(v, "OutgoingMail", fields, error)) return std::nullopt;
  // An empty HTML body counts as none.
  if (m.body_html && m.body_html->empty()) m.body_html.reset();
  return m;
}

}  // namespace quorvel::mail
