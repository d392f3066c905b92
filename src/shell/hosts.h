#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace quorvel::shell {
// The product's host: GTK window with a WebKitGTK web view. Null when there is no display.
std::unique_ptr<Host> make_gtk_host(const std::string& data_dir, std::string& error);
// True where GL would be Mesa's emulation on the processor: no GPU render
// node ("renderD*") in `dri_dir`, or LIBGL_ALWAYS_SOFTWARE set (its value is
// `always_software`). The gtk host then paints its web views without compositing
// and without WebKit's DMA-BUF renderer.
bool gl_is_emulated(const std::filesystem::path& dri_dir, const char* always_software);
// Loopback HTTP host for tests and machines without a display.
std::unique_ptr<Host> make_bridge_host(unsigned short port);
// No page: events are printed as JSON lines (quorvel-invoke).
std::unique_ptr<Host> make_invoke_host();

// Shared by the page hosts: a call built from an IPC request.
struct IpcRequest {
  std::string command;
  std::string content_type;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};
Call make_call(IpcRequest req);
// IPC bodies are JSON argument objects or raw bytes; every other type is refused.
bool ipc_content_type_ok(const std::string& content_type);
// The IPC answer: status, body and the x-quorvel-answer header value.
struct IpcResponse {
  int status;
  std::string answer_kind;  // json | raw | reject
  std::string content_type;
  std::string body;
};
IpcResponse encode_answer(const Answer& a);
std::string percent_decode(const std::string& s);
}  // namespace quorvel::shell
