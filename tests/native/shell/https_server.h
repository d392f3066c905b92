#pragma once
// A local HTTPS server for the native tests: a test certificate authority and
// a certificate for 127.0.0.1 made for each run (the test points SSL_CERT_FILE
// at <dir>/ca.pem), and a Python server script that the test chooses, so each
// test serves exactly the answers its peer would give.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {
namespace fs = std::filesystem;

// ---- a test certificate authority and a server certificate for 127.0.0.1 ----

inline X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  long serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial & 0x7fffffff);
  X509_gmtime_adj(X509_getm_notBefore(x), -600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  std::vector<std::pair<int, const char*>> exts;
  if (!issuer)
    exts = {{NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,keyCertSign,cRLSign"},
            {NID_subject_key_identifier, "hash"}};
  else
    exts = {{NID_basic_constraints, "CA:FALSE"},
            {NID_subject_alt_name, "IP:127.0.0.1"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_authority_key_identifier, "keyid"}};
  for (auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
  return x;
}

inline void write_pem(const fs::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "w");
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// Serves the files of the root given as its third argument.
inline const char* kFileServerScript = R"PY(
import functools, http.server, os, ssl, sys, threading
cert, key, root = sys.argv[1:4]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
# Ends with the test: standard input closes when the test process goes away.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A local HTTPS server on 127.0.0.1 that runs `script` (Python) with the
// certificate file, key file and `root`; the script prints its port first.
struct HttpsServer {
  pid_t pid = -1;
  int stdin_fd = -1;
  int port = 0;
  HttpsServer(const fs::path& dir, const fs::path& root, const char* script_text = kFileServerScript) {
    EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* leaf_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* ca = make_cert(ca_key, "Quorvel Test CA", nullptr, nullptr);
    X509* leaf = make_cert(leaf_key, "127.0.0.1", ca, ca_key);
    write_pem(dir / "ca.pem", ca, nullptr);
    write_pem(dir / "server.pem", leaf, leaf_key);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(leaf_key);
    {
      std::ofstream out(dir / "server.py", std::ios::trunc);
      out << script_text;
    }

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string script = (dir / "server.py").string(), pem = (dir / "server.pem").string(), r = root.string();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execlp("python3", "python3", script.c_str(), pem.c_str(), pem.c_str(), r.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_fd = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port = line.empty() ? 0 : std::stoi(line);
    if (port == 0) throw std::runtime_error("the HTTPS test server did not start (python3 with ssl needed)");
  }
  ~HttpsServer() {
    if (stdin_fd >= 0) close(stdin_fd);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace quorvel::test
