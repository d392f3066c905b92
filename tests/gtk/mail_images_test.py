#!/usr/bin/python3
"""Remote images of a hostile mail in the real window's WebKitGTK view.

The body of tests/fixtures/mail/hidden_pixels.html holds a hidden pixel of
every kind of image a mail can load (images, srcset, picture, poster,
backgrounds of tables and their sections, CSS url(), image-set(),
-webkit-image-set(), SVG images, filter images and presentation attributes),
one visible photo and an image address whose attribute never closes. It is
shown in the real reading pane (the page's reader test hook, switched on
through the program's test control), and a loopback server records every
request: nothing before "Bilder anzeigen"; after it the photo, and still no
hidden pixel and nothing of the text behind the open attribute.

The program runs with its test control: calls as JSON lines on standard
input, answers as JSON lines on standard output (see background_test.py).
"""
import base64
import http.server
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "fixtures", "mail", "hidden_pixels.html")
# A 1 x 1 transparent PNG.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=")


class Probe:
    """A loopback HTTP server that records the path of every request."""

    def __init__(self):
        self.paths = []
        probe = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                probe.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(PNG)))
                self.end_headers()
                self.wfile.write(PNG)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class Program:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.stderr = []
        self.ready = threading.Event()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.next_id = 1

    def _read_out(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)
            if "page ready (main)" in line:
                self.ready.set()

    def call(self, command, args=None, timeout=30):
        cid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": cid, "command": command, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                msg = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if msg.get("id") == cid:
                return msg
        raise AssertionError("no answer to %s; stderr %s" % (command, "".join(self.stderr)[-2000:]))

    def script(self, text):
        answer = self.call("__eval", {"script": text})
        assert "reject" not in answer, answer
        return answer.get("answer")


def wait_until(pred, what, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return
        time.sleep(0.1)
    raise AssertionError(what)


FRAME_READY = """(() => {
  const frame = document.querySelector('iframe.mail-frame');
  const doc = frame && frame.contentDocument;
  if (!doc || doc.readyState !== 'complete' || !doc.getElementById('text')) return false;
  return [...doc.images].every((img) => img.complete);
})()"""

PHOTO_LOADED = """(() => {
  const frame = document.querySelector('iframe.mail-frame');
  const photo = frame && frame.contentDocument && frame.contentDocument.getElementById('shown');
  return !!photo && photo.complete && photo.naturalWidth === 1;
})()"""

SHOW_IMAGES = """(() => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Bilder anzeigen');
  if (!button) return false;
  button.click();
  return true;
})()"""


def main():
    binary = os.path.abspath(os.path.join(sys.argv[1], "quorvel"))
    probe = Probe()
    with open(FIXTURE, encoding="utf-8") as f:
        body = f.read().replace("{probe}", probe.origin)
    work = tempfile.mkdtemp(prefix="quorvel-images-")
    env = dict(os.environ)
    for name in ("data", "config", "runtime", "tmp"):
        os.makedirs(os.path.join(work, name), mode=0o700)
    env.update(XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config", XDG_RUNTIME_DIR=work + "/runtime",
               TMPDIR=work + "/tmp", QUORVEL_PROGRAMDATA=work + "/pd", QUORVEL_TEST_HOOKS="1",
               QUORVEL_TEST_STDIN="1", NO_AT_BRIDGE="1")
    prog = Program(binary, env)
    try:
        assert prog.ready.wait(60), "page not ready: " + "".join(prog.stderr)
        # The page's own test hooks load on a page of this session that asks for them; German texts.
        prog.script("sessionStorage.setItem('qvl-test-hooks', '1'); localStorage.setItem('quorvel.language', 'de');"
                    " location.reload(); true")
        wait_until(lambda: prog.script("typeof window.__quorvelReader") == "object",
                   "the reader test hook did not load")
        prog.script("window.__qvlShown = false; window.__quorvelReader.show({ content: %s })"
                    ".then(() => { window.__qvlShown = true; }); true" % json.dumps(body))
        wait_until(lambda: prog.script("window.__qvlShown === true") and prog.script(FRAME_READY),
                   "the mail did not show")
        assert probe.paths == [], "loaded before consent: %s" % probe.paths
        assert prog.script("document.body.textContent.includes('Externe Bilder blockiert')"), \
            "no notice of blocked images"
        assert prog.script("document.body.textContent.includes('17 Zählpixel blockiert')"), \
            "the hidden pixels were not all named as trackers"

        assert prog.script(SHOW_IMAGES), "no button \"Bilder anzeigen\""
        # The photo loading shows that loads happen; by then the frame has asked for all it will.
        wait_until(lambda: prog.script(PHOTO_LOADED), "the photo did not load after \"Bilder anzeigen\"")
        wait_until(lambda: prog.script(FRAME_READY), "the frame did not finish loading")
        assert "/shown/photo.png" in probe.paths, probe.paths
        hidden = [p for p in probe.paths if p.startswith("/hidden/")]
        assert hidden == [], "hidden pixels loaded: %s" % hidden
        leaked = [p for p in probe.paths if p.startswith("/collect") or "Kontonummer" in p]
        assert leaked == [], "the dangling address sent the mail's text: %s" % leaked
        print("gtk mail images: ok (%d requests: %s)" % (len(probe.paths), ", ".join(sorted(set(probe.paths)))))
    finally:
        if prog.proc.poll() is None:
            prog.proc.terminate()
            try:
                prog.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                prog.proc.kill()
        probe.server.shutdown()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
