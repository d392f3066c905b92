/*
 * Turns the proxy command's JSON argument into an EwsRequest, and separately finds repeated keys
 * in the raw argument text. read_ews_request works on an already parsed value, checking one field
 * after another and stopping at the first that does not fit. doubled_key needs the original text,
 * since a parsed object no longer shows repeats; it feeds the text to a SAX handler that keeps one
 * frame of seen keys per open object or array. The first repeat stops the parse and becomes the
 * answer.
 */
#include "ews/request.h"

#include <set>
#include <vector>

namespace quorvel::ews {
using json = nlohmann::ordered_json;

std::optional<EwsRequest> read_ews_request(const json& v, std::string& error) {
  // The refusals here use the comma operator: the message goes into `error`, then std::nullopt is
  // returned. Success leaves `error` untouched, so test the returned optional, not the text.
  if (!v.is_object()) return error = "Anfrage: Objekt erwartet", std::nullopt;
  EwsRequest r;
  for (const char* field : {"url", "method"}) {
    auto it = v.find(field);
    if (it == v.end()) return error = std::string("Feld `") + field + "` fehlt", std::nullopt;
    if (!it->is_string()) return error = std::string("Feld `") + field + "`: Text erwartet", std::nullopt;
    (std::string(field) == "url" ? r.url : r.method) = it->get<std::string>();
  }
  if (auto it = v.find("headers"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return error = "Feld `headers`: Objekt erwartet", std::nullopt;
    for (auto& [k, val] : it->items()) {
      if (!val.is_string()) return error = "Feld `headers`: Texte erwartet", std::nullopt;
      r.headers[k] = val.get<std::string>();
    }
  }
  // A missing field and a JSON null both leave the optional unset, while an empty string is kept
  // as a set value. `url` and `method` are stricter: null fails there.
  for (auto [field, target] : {std::pair{"body", &r.body}, {"connection", &r.connection}, {"pin", &r.pin}}) {
    auto it = v.find(field);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return error = std::string("Feld `") + field + "`: Text erwartet", std::nullopt;
    *target = it->get<std::string>();
  }
  return r;
}

namespace {
// Walks the argument text with the SAX reader, which sees every key as it
// stands, before any merging.
class DoubledKeys : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DoubledKeys(std::string arg) : arg_(std::move(arg)) {}
  std::optional<std::string> found;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Keys are compared within one object only: inside the argument, {"x":1,"y":{"x":2}} repeats
  // nothing, while {"x":1,"x":2} sets `found` to "x". Returning false makes the parser stop there,
  // so a later repeat cannot overwrite it.
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    bool top = frames_.size() == 1;
    if (top && k != arg_) return true;
    if (!f.keys.insert(k).second) {
      found = k;
      return false;
    }
    if (top) next_is_target_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool target;
    std::set<std::string> keys;
  };
  bool scalar() {
    next_is_target_ = false;
    return true;
  }
  bool open() {
    bool target = next_is_target_ || (!frames_.empty() && frames_.back().target);
    next_is_target_ = false;
    frames_.push_back({target, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  std::string arg_;
  std::vector<Frame> frames_;
  bool next_is_target_ = false;
};
}  // namespace

std::optional<std::string> doubled_key(const std::string& args_text, const std::string& arg) {
  DoubledKeys sax(arg);
  // The result is ignored because it is false both for a repeated key and for a syntax error; only
  // `found` tells them apart.
  nlohmann::json::sax_parse(args_text, &sax);
  return sax.found;
}

}  // namespace quorvel::ews
