/*
 * Translates between the page hosts' IPC and the shell's own types: a request becomes a Call with
 * parsed JSON arguments or raw bytes, and an Answer becomes a status, a kind and a body. The rest
 * is a host without windows, whose window operations do nothing and whose events go to standard
 * output as JSON lines.
 */
#include <cstdio>
#include <iostream>

#include "config/assets.h"
#include "base/text.h"
#include "shell/hosts.h"

namespace quorvel::shell {

std::string percent_decode(const std::string& s) { return assets::percent_decode(s); }

namespace {
std::string media_type(const std::string& content_type) {
  // Parameters go first, then the spaces before the semicolon: "Application/JSON ; charset=utf-8"
  // gives "application/json".
  std::string t = content_type.substr(0, content_type.find(';'));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return ascii_lower(t);
}
}  // namespace

bool ipc_content_type_ok(const std::string& content_type) {
  auto t = media_type(content_type);
  return t == "application/json" || t == "application/octet-stream";
}

Call make_call(IpcRequest req) {
  Call call;
  call.command = percent_decode(req.command);
  call.headers = std::move(req.headers);
  bool json_body = media_type(req.content_type) == "application/json";
  if (json_body) {
    // An empty JSON body counts as an empty argument object. A body such as "[1,2]" or broken JSON
    // yields no arguments and falls through to the raw path, so req.body may be moved from only
    // after parsing has succeeded.
    if (auto args = parse_args(req.body)) {
      call.args = std::move(*args);
      call.text = std::move(req.body);
      return call;
    }
  }
  // Anything that is not an argument object is a raw body.
  call.raw = true;
  call.body = std::move(req.body);
  call.args = json::object();
  return call;
}

IpcResponse encode_answer(const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::Json:
      // The replace handler writes U+FFFD for invalid UTF-8; the default one would throw.
      return {200, "json", "application/json", a.value.dump(-1, ' ', false, json::error_handler_t::replace)};
    case Answer::Kind::Raw:
      return {200, "raw", "application/octet-stream", a.bytes};
    case Answer::Kind::Reject:
    default:
      return {400, "reject", "application/json", a.value.dump(-1, ' ', false, json::error_handler_t::replace)};
  }
}

// ---- invoke host -------------------------------------------------------------

namespace {
class InvokeHost : public Host {
 public:
  std::string kind() const override { return "invoke"; }
  std::optional<std::string> create_window(App&, const WindowConfig&) override { return std::nullopt; }
  bool has_window(const std::string&) const override { return false; }
  void window_unminimize(const std::string&) override {}
  void window_show(const std::string&) override {}
  void window_hide(const std::string&) override {}
  void window_focus(const std::string&) override {}
  std::optional<bool> window_visible(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> window_title(const std::string&) const override { return std::nullopt; }
  void clear_webview_caches(const std::string&) override {}
  void emit(const std::string& event, const json& payload, const std::optional<std::string>&) override {
    json line = {{"event", event}, {"payload", payload}};
    // Events may come from several threads; the lock keeps each line whole.
    std::lock_guard lock(mutex_);
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  void page_ready(const std::string&) override {}
  int run(App&) override { return 0; }
  void quit(int) override {}

 private:
  std::mutex mutex_;
};
}  // namespace

std::unique_ptr<Host> make_invoke_host() { return std::make_unique<InvokeHost>(); }

}  // namespace quorvel::shell
