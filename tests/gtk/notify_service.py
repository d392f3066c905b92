#!/usr/bin/python3
"""The fake notification service of background_test.py on its own, for tests
that start the program themselves. Run it inside a private session bus
(dbus-run-session). It prints one JSON line {"bus": ADDRESS} when it owns the
service name, then one JSON line per notification it receives; a line
"click ID" on standard input activates that notification the way a
notification server does. With --markup it announces the capability
"body-markup", so the program must write mail text as plain text.
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from background_test import Desktop  # noqa: E402
from gi.repository import GLib  # noqa: E402


class MarkupDesktop(Desktop):
    def _notify_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup", "sound"],)))
            return
        super()._notify_call(conn, sender, path, iface, method, params, invocation)


def main():
    desktop = MarkupDesktop() if "--markup" in sys.argv else Desktop()
    print(json.dumps({"bus": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}), flush=True)

    def report():
        sent = 0
        while True:
            while sent < len(desktop.notifications):
                print(json.dumps(desktop.notifications[sent], default=str), flush=True)
                sent += 1
            time.sleep(0.05)

    threading.Thread(target=report, daemon=True).start()
    for line in sys.stdin:
        parts = line.split()
        if len(parts) == 2 and parts[0] == "click":
            desktop.click(int(parts[1]))


if __name__ == "__main__":
    main()
