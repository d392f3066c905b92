#!/usr/bin/python3
"""The undo loop in the real window: an IMAP account on the project's Dovecot
(300 mails), signed in through the sign-in screen, then ten rounds of the
keys a user presses: "e" archives the selected mail, Strg+Z takes it back,
Down steps to the next mail and Entf deletes it. After every step an IMAP
connection of the test's own reads the server: the archived mail is back in
INBOX and nowhere else, the deleted one is in the trash; and the page shows
the mail back in the list, selected, with its text in the reader.

Keys go to the window through xdotool (GTK and WebKit see them as a user's);
the page's state is read by a script the test control runs in the page,
which reports back on the control's output. Runs inside a private D-Bus
session (undo_loop.sh) with Xvfb.
"""
import imaplib
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_control import Program, wait_until  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ADDRESS = "anna@e2e.quorvel.test"
PASSWORD = "geheim-e2e"
MAILS = 300
ROUNDS = 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_dovecot(work):
    folder = os.path.join(work, "dovecot")
    os.makedirs(folder)
    os.chmod(folder, 0o755)
    plain, tls = free_port(), free_port()
    subprocess.run(["bash", os.path.join(REPO, "tests/fixtures/mail/dovecot.sh"), "start", folder, str(plain), str(tls)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A user whose login name is the address, as the sign-in form sends it.
    with open(os.path.join(folder, "users")) as f:
        alice = next(line for line in f if line.startswith("alice:")).strip().split(":")
    home = os.path.join(folder, "mail", "anna")
    alice[0], alice[1], alice[5] = ADDRESS, "{PLAIN}" + PASSWORD, home
    with open(os.path.join(folder, "users"), "a") as f:
        f.write(":".join(alice) + "\n")
    maildir = os.path.join(home, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub))
    for n in range(1, MAILS + 1):
        text = ("From: Kunde %d <kunde%d@example.org>\r\nTo: %s\r\nSubject: Vorgang %04d\r\nMessage-ID: <gtk-%d@example.org>\r\n"
                "Date: %s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHallo, das ist Vorgang %d.\r\n"
                % (n % 7, n % 7, ADDRESS, n, n, time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(1_700_000_000 + n * 3600)), n))
        with open(os.path.join(maildir, "new", "%d.M%dP1.gtk" % (1_700_000_000 + n, n)), "w") as f:
            f.write(text)
    subprocess.run(["chown", "-R", "%s:%s" % (alice[2], alice[3]), home], check=True)
    return folder, tls


def start_smtp(folder):
    """A TLS SMTP sink that accepts the test account and keeps nothing."""
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            return "250 OK"

    def auth(server, session, envelope, mechanism, data):
        ok = data.login.decode() == ADDRESS and data.password.decode() == PASSWORD
        return AuthResult(success=ok)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(folder, "pki", "server.pem"), os.path.join(folder, "pki", "server.key"))
    port = free_port()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context, authenticator=auth,
                            auth_require_tls=False)
    controller.start()
    return controller, port


class Mailbox:
    """The test's own IMAP connection: where the mail with a Message-ID lies on the server."""

    def __init__(self, folder, port):
        context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))
        context.check_hostname = False
        self.imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context)
        self.imap.login(ADDRESS, PASSWORD)

    def mailboxes_of(self, n):
        found = []
        for box in ("INBOX", "Archive", "Trash"):
            self.imap.select(box, readonly=True)
            typ, data = self.imap.uid("SEARCH", None, "UNDELETED", "HEADER", "Message-ID", "<gtk-%d@example.org>" % n)
            if typ == "OK" and data[0].split():
                found.append(box)
        return found


class Page:
    """Scripts in the window's page, their reports read from the control's output."""

    def __init__(self, prog):
        self.prog = prog
        self.tag = 0

    def run(self, body, timeout=30):
        self.tag += 1
        tag = self.tag
        script = ("(async () => { const report = (value) => fetch('/ipc/__report', {method: 'POST', "
                  "headers: {'content-type': 'application/json'}, body: JSON.stringify({tag: %d, value})}); "
                  "try { report(await (async () => { %s })()); } catch (err) { report({error: String(err)}); } })();"
                  % (tag, body))
        self.prog.call("__eval", {"script": script})
        msg = self.prog.expect(lambda m: isinstance(m.get("report"), dict) and m["report"].get("tag") == tag,
                               "report %d" % tag, timeout=timeout)
        value = msg["report"].get("value")
        if isinstance(value, dict) and "error" in value:
            raise AssertionError("page script failed: " + value["error"])
        return value

    def state(self):
        return self.run("""
          const row = document.querySelector('.message-list [role="option"][aria-selected="true"] .msg-subject-text');
          const subjects = [...document.querySelectorAll('.message-list [role="option"] .msg-subject-text')].map((e) => e.textContent);
          const pane = document.querySelector('[aria-label="Lesebereich"]');
          return { selected: row ? row.textContent : null, subjects, reader: pane ? pane.innerText : '',
                   focus: document.activeElement ? document.activeElement.tagName : null };
        """)


SIGN_IN = r"""
  const until = async (test, what, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error(what + ' (shown: ' + document.body.innerText.slice(0, 600).replace(/\s+/g, ' ') + ')');
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const field = (label) => [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === label)?.control
    ?? document.querySelector(`[aria-label="${label}"]`);
  const fill = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name && !b.disabled);
  await until(() => window.__quorvelImap, 'no IMAP test hook');
  await window.__quorvelImap.loadSecrets();
  window.__quorvelImap.useNativeDnsOnly();
  fill(await until(() => field('Ihre E-Mail-Adresse'), 'no address field'), '%(address)s');
  (await until(() => button('Weiter'), 'no Weiter')).click();
  await until(() => document.body.innerText.includes('127.0.0.1:993 · 127.0.0.1:465'), 'no discovered servers');
  const details = document.querySelector('details');
  if (details && !details.open) details.querySelector('summary').click();
  fill(await until(() => field('Posteingang (IMAP): Port'), 'no IMAP port field'), '%(imap)d');
  fill(await until(() => field('Postausgang (SMTP): Port'), 'no SMTP port field'), '%(smtp)d');
  fill(await until(() => field('Passwort'), 'no password field'), '%(password)s');
  (await until(() => button('Anmelden'), 'no Anmelden')).click();
  (await until(() => button('Passwort senden'), 'no confirmation')).click();
  await until(() => document.querySelector('.message-list [role="option"]'), 'no mail list', 60000);
  return true;
"""


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="quorvel-undo-")
    os.chmod(work, 0o755)  # Dovecot's processes reach their folder below it
    folder, imap_port = start_dovecot(work)
    smtp, smtp_port = start_smtp(folder)
    dns_port = free_port()
    dns = subprocess.Popen(["bash", os.path.join(REPO, "tests/fixtures/dns/dnsmasq.sh"), str(dns_port),
                            # The usual ports, as a provider publishes them; the form then gets the test's.
                            "--srv-host=_imaps._tcp.e2e.quorvel.test,127.0.0.1,993,0,1",
                            "--srv-host=_submissions._tcp.e2e.quorvel.test,127.0.0.1,465,0,1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The records are there before the program asks.
    wait_until(lambda: subprocess.run([os.path.join(build, "quorvel-invoke"), "dns_query",
                                       json.dumps({"name": "_imaps._tcp.e2e.quorvel.test", "kind": "SRV"})],
                                      capture_output=True, text=True,
                                      env=dict(os.environ, QUORVEL_TEST_HOOKS="1", QUORVEL_DNS_SERVER="127.0.0.1:%d" % dns_port)
                                      ).stdout.find("993") >= 0, "dnsmasq did not answer", 15)
    env = dict(os.environ)
    for name in ("data", "config", "runtime", "tmp"):
        os.makedirs(os.path.join(work, name), mode=0o700)
    env.update(XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config", XDG_RUNTIME_DIR=work + "/runtime",
               TMPDIR=work + "/tmp", QUORVEL_PROGRAMDATA=work + "/pd", QUORVEL_TEST_HOOKS="1", QUORVEL_TEST_STDIN="1",
               NO_AT_BRIDGE="1", SSL_CERT_FILE=os.path.join(folder, "ca.pem"), QUORVEL_DNS_SERVER="127.0.0.1:%d" % dns_port)
    prog = Program(os.path.join(build, "quorvel"), env)
    try:
        assert prog.ready.wait(30), "page not ready: " + "".join(prog.stderr)
        page = Page(prog)
        # The page's own test hooks, then a fresh load with them.
        page.run("sessionStorage.setItem('qvl-test-hooks', '1'); localStorage.setItem('quorvel.language', 'de');"
                 "localStorage.setItem('tarvik-mail.setting.sender-screening', 'off'); setTimeout(() => location.reload(), 50); return true;")
        wait_until(lambda: sum("page ready (main)" in line for line in prog.stderr) >= 2, "the page did not come back")
        page.run(SIGN_IN % {"address": ADDRESS, "password": PASSWORD, "imap": imap_port, "smtp": smtp_port}, timeout=120)
        server = Mailbox(folder, imap_port)
        win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", r"^Quorvel\.app$"],
                             capture_output=True, text=True).stdout.split()[0]

        geometry = dict(line.split("=", 1) for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", win], capture_output=True, text=True).stdout.split())

        def click_row(index):
            # A real click on the row (the pointer through X), which also gives the window the keyboard.
            rect = page.run("const r = document.querySelectorAll('.message-list [role=\"option\"]')[%d].getBoundingClientRect();"
                            "return [r.left + 40, r.top + r.height / 2];" % index)
            subprocess.run(["xdotool", "mousemove", "--sync", str(int(geometry["X"]) + int(rect[0])),
                            str(int(geometry["Y"]) + int(rect[1])), "click", "1"], check=True)

        def key(name):
            subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)

        def number(subject):
            return int(subject.split()[-1]) if subject else 0

        # Start on the third mail from the top.
        click_row(2)
        wait_until(lambda: page.state()["selected"], "no mail selected")
        for round_no in range(1, ROUNDS + 1):
            a = number(page.state()["selected"])
            assert a > 0, "round %d: nothing selected" % round_no
            key("e")
            wait_until(lambda: "Vorgang %04d" % a not in page.state()["subjects"], "round %d: %d stayed in the list" % (round_no, a), 10)
            if round_no % 3 == 0:
                # The undo comes after the server moved the mail: a move back.
                wait_until(lambda: server.mailboxes_of(a) == ["Archive"], "round %d: %d not archived" % (round_no, a), 20)
            key("ctrl+z")
            try:
                wait_until(lambda: page.state()["selected"] == "Vorgang %04d" % a, "round %d: %d not back and selected" % (round_no, a), 5)
            except AssertionError:
                st = page.state()
                raise AssertionError("round %d: %d not back and selected; selected %s, in list %s, focus %s" % (
                    round_no, a, st["selected"], "Vorgang %04d" % a in st["subjects"], st["focus"]))
            wait_until(lambda: "Hallo, das ist Vorgang %d." % a in page.state()["reader"], "round %d: reader of %d" % (round_no, a), 5)
            wait_until(lambda: server.mailboxes_of(a) == ["INBOX"], "round %d: %d not back in INBOX" % (round_no, a), 20)
            key("Down")
            try:
                wait_until(lambda: number(page.state()["selected"]) not in (0, a), "round %d: no next mail" % round_no, 5)
            except AssertionError:
                st = page.state()
                raise AssertionError("round %d: no next mail after %d: selected %s, focus %s, first rows %s" % (
                    round_no, a, st["selected"], st["focus"], st["subjects"][:6]))
            b = number(page.state()["selected"])
            key("Delete")
            try:
                wait_until(lambda: server.mailboxes_of(b) == ["Trash"], "round %d: %d not in the trash" % (round_no, b), 20)
            except AssertionError:
                st = page.state()
                raise AssertionError("round %d: %d not in the trash: on the server in %s; selected %s, in list %s" % (
                    round_no, b, server.mailboxes_of(b), st["selected"], "Vorgang %04d" % b in st["subjects"]))
            assert server.mailboxes_of(a) == ["INBOX"], "round %d: %d left INBOX" % (round_no, a)
            assert "Vorgang %04d" % a in page.state()["subjects"], "round %d: %d missing from the list" % (round_no, a)
        print("gtk undo loop: ok (%d rounds)" % ROUNDS)
    finally:
        if prog.proc.poll() is None:
            prog.proc.kill()
        dns.terminate()
        smtp.stop()
        subprocess.run(["bash", os.path.join(REPO, "tests/fixtures/mail/dovecot.sh"), "stop", folder], check=False)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
