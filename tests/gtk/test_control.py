"""The program under its test control, for the window tests written in Python.

With QUORVEL_TEST_STDIN=1 the program reads calls as JSON lines on standard
input and writes answers and events as JSON lines on standard output; its log
on standard error says when a window's page is ready. `Program` starts it and
speaks that protocol: `call` waits for the answer with the call's id, and
`expect` for any message that matches, keeping the others for later waits.
`wait_until` polls a condition, since a window test waits on things (a window
mapped, an icon registered) that send no message.
"""
import json
import os
import queue
import subprocess
import tempfile
import threading
import time


def fresh_env(prefix):
    """A private data, config, runtime and temporary folder and the program's
    environment over them, with the test control switched on."""
    work = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    for name in ("data", "config", "runtime", "tmp"):
        os.makedirs(os.path.join(work, name), mode=0o700)
    env.update(XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config", XDG_RUNTIME_DIR=work + "/runtime",
               TMPDIR=work + "/tmp", QUORVEL_PROGRAMDATA=work + "/pd", QUORVEL_TEST_HOOKS="1",
               QUORVEL_TEST_STDIN="1", NO_AT_BRIDGE="1")
    return work, env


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
        self.backlog = []  # messages that arrived while waiting for something else

    def _read_out(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)
            if "page ready (main)" in line:
                self.ready.set()

    def call(self, command, args=None, timeout=15):
        cid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": cid, "command": command, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        return self.expect(lambda m: m.get("id") == cid, "answer to " + command, timeout)

    def expect(self, match, what, timeout=15):
        for i, msg in enumerate(self.backlog):
            if match(msg):
                return self.backlog.pop(i)
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                msg = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if match(msg):
                return msg
            self.backlog.append(msg)
        raise AssertionError("missing %s; saw %s; stderr %s" % (what, self.backlog, "".join(self.stderr)[-2000:]))


def wait_until(pred, what, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return
        time.sleep(0.1)
    raise AssertionError(what)
