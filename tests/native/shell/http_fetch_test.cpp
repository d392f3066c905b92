// The page's HTTP fetch facility against a local HTTPS server that echoes
// what it received: a request body handed over as raw bytes leaves the
// program byte for byte (zero bytes and every other value included), with the
// configuration read from the "x-client-config" header.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "https_server.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
using testing::HasSubstr;

namespace {

// Answers every POST and PUT with the body it read and, in headers, the
// method and content type it saw.
const char* kEchoScript = R"PY(
import http.server, os, ssl, sys, threading
cert, key = sys.argv[1:3]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def echo(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("X-Method", self.command)
        self.send_header("X-Received-Type", self.headers.get("Content-Type", ""))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_POST = echo
    do_PUT = echo
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

std::string every_byte_value(size_t rounds) {
  std::string bytes;
  for (size_t r = 0; r < rounds; ++r)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

struct HttpFetch : testing::Test {
  test::TempDir tmp;
  std::unique_ptr<test::HttpsServer> server;
  std::unique_ptr<shell::App> app;
  void SetUp() override {
    server = std::make_unique<test::HttpsServer>(tmp.path, tmp.path, kEchoScript);
    setenv("SSL_CERT_FILE", (tmp.path / "ca.pem").c_str(), 1);
    app = test::make_test_app();
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Sends a prepared request and reads its whole answer.
  struct Echo {
    json head;
    std::string body;
  };
  Echo send(const Answer& prepared) {
    EXPECT_EQ(prepared.kind, Answer::Kind::Json) << prepared.value.dump();
    Answer sent = test::call(*app, "plugin:http|fetch_send", {{"rid", prepared.value}});
    EXPECT_EQ(sent.kind, Answer::Kind::Json) << sent.value.dump();
    Answer body = test::call(*app, "plugin:http|fetch_read_body", {{"rid", sent.value["rid"]}});
    EXPECT_EQ(body.kind, Answer::Kind::Raw);
    return {sent.value, body.bytes};
  }
  static std::string header(const json& head, const std::string& name) {
    for (auto& pair : head["headers"])
      if (pair[0] == name) return pair[1].get<std::string>();
    return "";
  }
};

}  // namespace

TEST_F(HttpFetch, RawBodiesLeaveByteForByteWithTheConfiguredMethodAndHeaders) {
  struct Case {
    const char* method;
    std::string body;
    const char* type;
  };
  const Case cases[] = {
      {"POST", every_byte_value(1), "application/octet-stream"},
      {"PUT", every_byte_value(4096), "multipart/form-data; boundary=x"},  // 1 MiB
      {"POST", std::string("\0\0\0", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    json config = {{"method", c.method}, {"url", server->url("/upload")}, {"headers", json::array({json::array({"Content-Type", c.type})})}};
    Answer prepared = test::call_raw(*app, "plugin:http|fetch", c.body, {{"x-client-config", percent_encode(config.dump())}});
    Echo echo = send(prepared);
    EXPECT_EQ(echo.head["status"], 200) << c.method;
    EXPECT_EQ(header(echo.head, "x-method"), c.method);
    EXPECT_EQ(header(echo.head, "x-received-type"), c.type);
    EXPECT_EQ(echo.body.size(), c.body.size());
    EXPECT_TRUE(echo.body == c.body) << "the body arrived changed";
  }
  // The older form, text inside the JSON call, still goes out as it was.
  Answer prepared = test::call(*app, "plugin:http|fetch",
                               {{"clientConfig", {{"method", "POST"}, {"url", server->url("/t")}, {"data", "Grüße"}}}});
  EXPECT_EQ(send(prepared).body, "Grüße");
}

TEST_F(HttpFetch, RawCallsWithoutAUsableConfigurationAreRefusedBeforeAnyConnection) {
  struct Case {
    std::map<std::string, std::string> headers;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Ungültige Anfrage"},
      {{{"x-client-config", "%7Bkein%20JSON"}}, "Ungültige Anfrage"},
      {{{"x-client-config", percent_encode(json{{"method", "POST"}}.dump())}}, "Ungültige Anfrage"},
      {{{"x-client-config", percent_encode(json{{"url", "http://127.0.0.1:1/"}}.dump())}}, "Adresse nicht erlaubt: nur https"},
  };
  for (const auto& c : cases) {
    Answer a = test::call_raw(*app, "plugin:http|fetch", every_byte_value(1), c.headers);
    EXPECT_EQ(a.kind, Answer::Kind::Reject);
    EXPECT_THAT(a.value.get<std::string>(), HasSubstr(c.text));
  }
}
