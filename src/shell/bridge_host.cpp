// The bridge host: the same page and the same IPC protocol as the window,
// served over HTTP on 127.0.0.1 only. Every request must name this server as
// its Host; a request that carries an Origin must come from this server's own
// origin; IPC calls and the event stream need the per-launch token that only
// the printed address carries (in its fragment, which no request sends).
#include <glib.h>
#include <openssl/crypto.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <iostream>
#include <set>
#include <thread>

#include "config/assets.h"
#include "base/text.h"
#include "shell/hosts.h"

namespace quorvel::shell {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kMaxBody = 512u << 20;

class BridgeHost;

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  explicit EventStream(tcp::socket s) : socket_(std::move(s)) {}
  void start() {
    auto self = shared_from_this();
    auto head = std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\n\r\n: ready\n\n");
    asio::async_write(socket_, asio::buffer(*head), [self, head](beast::error_code ec, size_t) {
      if (ec) self->closed_ = true;
    });
  }
  void send(const std::string& data) {
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self, data] {
      self->queue_.push_back("data: " + data + "\n\n");
      if (self->queue_.size() == 1) self->write_next();
    });
  }
  bool closed() const { return closed_; }

 private:
  void write_next() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(queue_.front()), [self](beast::error_code ec, size_t) {
      if (ec) {
        self->closed_ = true;
        self->queue_.clear();
        return;
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }
  tcp::socket socket_;
  std::deque<std::string> queue_;
  std::atomic<bool> closed_{false};
};

class BridgeHost : public Host {
 public:
  explicit BridgeHost(unsigned short port) : port_(port), token_(random_hex(32)) {}

  std::string kind() const override { return "bridge"; }

  std::optional<std::string> create_window(App& app, const WindowConfig& config) override {
    app_ = &app;
    std::lock_guard lock(mutex_);
    windows_[config.label] = WindowState{config.title, config.visible};
    return std::nullopt;
  }
  bool has_window(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
  }
  void window_unminimize(const std::string&) override {}
  void window_show(const std::string& label) override { set_visible(label, true); }
  void window_hide(const std::string& label) override { set_visible(label, false); }
  void window_focus(const std::string&) override {}
  std::optional<bool> window_visible(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.visible;
  }
  std::optional<std::string> window_title(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.title;
  }
  void clear_webview_caches(const std::string&) override {}  // the browser keeps its own profile

  void emit(const std::string& event, const json& payload, const std::optional<std::string>&) override {
    json msg = {{"event", event}, {"payload", payload}};
    std::string data = msg.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    prune();
    if (streams_.empty()) {
      queued_.push_back(data);
      return;
    }
    for (auto& s : streams_) s->send(data);
  }

  void page_ready(const std::string& label) override {
    std::cerr << "quorvel: page ready (" << label << ")" << std::endl;
  }

  int run(App& app) override {
    app_ = &app;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port_);
    acceptor_ = std::make_unique<tcp::acceptor>(io_);
    beast::error_code ec;
    acceptor_->open(ep.protocol(), ec);
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(ep, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::cerr << "Quorvel.app konnte nicht gestartet werden: Port " << port_ << " ist nicht frei (" << ec.message()
                << ")" << std::endl;
      return 101;
    }
    port_ = acceptor_->local_endpoint().port();
    std::cout << "bridge: http://127.0.0.1:" << port_ << "/#token=" << token_ << std::endl;
    accept();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    return status_;
  }

  void quit(int status) override {
    status_ = status;
    if (loop_) g_main_loop_quit(loop_);
  }

  // ---- request handling (on the server's threads) ----
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  bool host_ok(const Request& req) const {
    std::string host(req[http::field::host]);
    return host == "127.0.0.1:" + std::to_string(port_) || host == "localhost:" + std::to_string(port_);
  }
  bool origin_ok(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return true;
    std::string origin(it->value());
    return origin == "http://127.0.0.1:" + std::to_string(port_) || origin == "http://localhost:" + std::to_string(port_);
  }
  bool token_ok(const std::string& given) const {
    return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
  }

  void handle(tcp::socket& socket, Request req, std::function<void(Response)> reply,
              std::function<void()> upgrade_to_stream) {
    auto forbidden = [&] {
      Response r{http::status::forbidden, req.version()};
      r.set(http::field::content_type, "text/plain");
      r.body() = "forbidden";
      r.prepare_payload();
      reply(std::move(r));
    };
    if (!host_ok(req) || !origin_ok(req)) return forbidden();
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    if (path == "/events") {
      std::string query = target.size() > path.size() ? target.substr(path.size() + 1) : "";
      std::string given;
      for (size_t pos = 0; pos < query.size();) {
        size_t amp = query.find('&', pos);
        std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.rfind("token=", 0) == 0) given = percent_decode(part.substr(6));
        if (amp == std::string::npos) break;
        pos = amp + 1;
      }
      if (req.method() != http::verb::get || !token_ok(given)) return forbidden();
      return upgrade_to_stream();
    }
    if (path.rfind("/ipc/", 0) == 0) {
      if (req.method() != http::verb::post || !token_ok(std::string(req["x-quorvel-token"])) ||
          !ipc_content_type_ok(std::string(req[http::field::content_type])))
        return forbidden();
      IpcRequest ipc;
      ipc.command = path.substr(5);
      ipc.content_type = std::string(req[http::field::content_type]);
      ipc.body = std::move(req.body());
      for (auto& f : req) {
        std::string n = ascii_lower(std::string_view(f.name_string()));
        if (n == "x-quorvel-token") continue;
        ipc.headers[n] = std::string(f.value());
      }
      Call call = make_call(std::move(ipc));
      call.window = "main";
      call.local_page = true;
      unsigned version = req.version();
      call.respond = [reply, version](Answer a) {
        IpcResponse r = encode_answer(a);
        Response res{static_cast<http::status>(r.status), version};
        res.set(http::field::content_type, r.content_type);
        res.set("x-quorvel-answer", r.answer_kind);
        res.set(http::field::cache_control, "no-store");
        res.body() = std::move(r.body);
        res.prepare_payload();
        reply(std::move(res));
      };
      auto shared = std::make_shared<Call>(std::move(call));
      app_->post_main([app = app_, shared] { app->handle_call(std::move(*shared)); });
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) return forbidden();
    auto served = assets::serve(path, app_->context().csp);
    if (!served) {
      Response r{http::status::not_found, req.version()};
      r.set(http::field::content_type, "text/plain");
      r.body() = "not found";
      r.prepare_payload();
      return reply(std::move(r));
    }
    Response r{http::status::ok, req.version()};
    r.set(http::field::content_type, served->content_type);
    if (served->csp) r.set("Content-Security-Policy", *served->csp);
    r.set(http::field::cache_control, "no-cache");
    r.body() = req.method() == http::verb::head ? std::string() : std::move(served->bytes);
    r.prepare_payload();
    if (req.method() == http::verb::head) r.content_length(served->bytes.size());
    reply(std::move(r));
  }

  void add_stream(std::shared_ptr<EventStream> s) {
    std::lock_guard lock(mutex_);
    prune();
    streams_.push_back(s);
    for (auto& d : queued_) s->send(d);
    queued_.clear();
  }

 private:
  struct WindowState {
    std::string title;
    bool visible = true;
  };
  void set_visible(const std::string& label, bool v) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second.visible = v;
  }
  void prune() {
    std::erase_if(streams_, [](auto& s) { return s->closed(); });
  }
  void accept();

  asio::io_context io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::vector<std::thread> threads_;
  unsigned short port_;
  std::string token_;
  App* app_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int status_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, WindowState> windows_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::vector<std::string> queued_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, BridgeHost& host) : socket_(std::move(s)), host_(host) {}
  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(64 * 1024);
    auto self = shared_from_this();
    http::async_read(socket_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->on_request(self->parser_->release());
    });
  }
  void on_request(BridgeHost::Request req) {
    auto self = shared_from_this();
    bool keep = req.keep_alive();
    auto reply = [self, keep](BridgeHost::Response res) {
      auto r = std::make_shared<BridgeHost::Response>(std::move(res));
      r->keep_alive(keep);
      asio::post(self->socket_.get_executor(), [self, r] {
        http::async_write(self->socket_, *r, [self, r](beast::error_code ec, size_t) {
          if (ec || !r->keep_alive()) return self->close();
          self->read();
        });
      });
    };
    auto upgrade = [self] {
      auto stream = std::make_shared<EventStream>(std::move(self->socket_));
      stream->start();
      self->host_.add_stream(stream);
    };
    host_.handle(socket_, std::move(req), reply, upgrade);
  }
  void close() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
  tcp::socket socket_;
  BridgeHost& host_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void BridgeHost::accept() {
  acceptor_->async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), *this)->start();
    accept();
  });
}

}  // namespace

std::unique_ptr<Host> make_bridge_host(unsigned short port) { return std::make_unique<BridgeHost>(port); }

}  // namespace quorvel::shell
