#!/usr/bin/python3
"""Background mode in a real window: close-to-tray, the tray menu, desktop
notifications and their clicks, the unread badge.

Runs inside a private D-Bus session (see background.sh) with Xvfb. This script
plays the desktop: it owns the notification service and the notification-area
watcher on the session bus, records what the program sends, and clicks a
notification the way a notification server does (signal ActionInvoked).
The program runs with its test control: calls as JSON lines on standard input,
answers and events as JSON lines on standard output.
"""
import os
import subprocess
import sys
import threading

from gi.repository import Gio, GLib

from test_control import Program, fresh_env, wait_until

NOTIFY_XML = """
<node>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 </interface>
</node>"""

WATCHER_XML = """
<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 </interface>
</node>"""


class Desktop:
    def __init__(self):
        self.notifications = []
        self.items = []
        self.conn = None
        self.ready = threading.Event()
        self.loop = GLib.MainLoop()
        threading.Thread(target=self._run, daemon=True).start()
        assert self.ready.wait(10), "session bus not reachable"

    def _run(self):
        ctx = GLib.MainContext.default()
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        notify = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML).interfaces[0]
        watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.conn.register_object("/org/freedesktop/Notifications", notify, self._notify_call, None, None)
        self.conn.register_object("/StatusNotifierWatcher", watcher, self._watcher_call, self._watcher_prop, None)
        for name in ("org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"):
            reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", GLib.Variant("(su)", (name, 4)), None, 0, -1, None)
            assert reply.unpack()[0] == 1, name
        self.ready.set()
        self.loop.run()

    def _notify_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = len(self.notifications) + 1
            self.notifications.append({"id": nid, "app": app, "summary": summary, "body": body,
                                       "actions": actions, "hints": hints})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "sound"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "quorvel-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def _watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append(params.unpack()[0])
        invocation.return_value(None)

    def _watcher_prop(self, conn, sender, path, iface, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[prop]

    def click(self, nid):
        GLib.idle_add(lambda: self.conn.emit_signal(None, "/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications", "ActionInvoked",
                                                    GLib.Variant("(us)", (nid, "default"))) and False)


def visible_main():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", r"^Quorvel\.app$"],
                         capture_output=True, text=True)
    return out.stdout.strip() != ""


def main():
    binary = os.path.abspath(os.path.join(sys.argv[1], "quorvel"))
    desktop = Desktop()
    work, env = fresh_env("quorvel-bg-")
    prog = Program(binary, env)
    try:
        assert prog.ready.wait(30), "page not ready: " + "".join(prog.stderr)
        # The indicator library registers once it has seen the watcher on the
        # bus; beside the end-to-end tests on two cores that can take a while.
        try:
            wait_until(lambda: desktop.items, "the tray icon did not register with the notification area", timeout=90)
        except AssertionError as e:
            raise AssertionError("%s; stderr %s" % (e, "".join(prog.stderr)[-3000:]))
        wait_until(visible_main, "window main not shown")

        # Closing before the page configured anything hides the window.
        assert prog.call("__close", {"label": "main"}).get("answer", 0) is None
        prog.expect(lambda m: m.get("event") == "hidden-to-tray" and m["payload"] is None, "hidden-to-tray")
        wait_until(lambda: not visible_main(), "window still visible after closing to the tray")
        assert prog.proc.poll() is None, "the program ended instead of hiding"

        # The tray's compose entry brings the window back, then tells the page.
        assert prog.call("background_configure", {"closeToTray": True, "open": "Open", "compose": "Write",
                                                  "quit": "Quit"})["answer"] is None
        prog.call("__tray", {"item": "tray-compose"})
        ev = prog.expect(lambda m: m.get("event") == "tray-compose", "tray-compose")
        assert ev.get("target") == "main" and ev["payload"] is None, ev
        wait_until(visible_main, "tray-compose did not show the window")

        # A notification reaches the service with title, body and the silent hint; its click comes back.
        ans = prog.call("notify_show", {"title": "Neue E-Mail", "body": "Von Anna", "tag": "m-1", "silent": True})
        assert ans.get("answer", 0) is None, ans
        prog.call("notify_show", {"title": "Zweite", "body": "", "tag": "", "silent": False})
        wait_until(lambda: len(desktop.notifications) == 2, "notifications did not arrive")
        first, second = desktop.notifications
        assert (first["summary"], first["body"]) == ("Neue E-Mail", "Von Anna"), first
        assert first["hints"].get("suppress-sound") is True, first
        assert "suppress-sound" not in second["hints"], second
        assert "default" in first["actions"], first
        prog.call("__close", {"label": "main"})
        prog.expect(lambda m: m.get("event") == "hidden-to-tray", "hidden-to-tray again")
        desktop.click(first["id"])
        clicked = prog.expect(lambda m: m.get("event") == "notification-clicked", "notification-clicked")
        assert clicked["payload"] == "m-1", clicked
        wait_until(visible_main, "the click did not show the window")
        desktop.click(second["id"])
        assert prog.expect(lambda m: m.get("event") == "notification-clicked", "second click")["payload"] == ""

        # Badge: accepted sizes draw it, anything else clears it; the answer is null either way.
        for args in ({"count": 3, "tooltip": "3 ungelesen", "overlay": [200] * 4096, "size": 32},
                     {"count": 3, "tooltip": "", "overlay": [1] * 4095, "size": 32},
                     {"count": 0, "tooltip": "", "overlay": [1] * 4096, "size": 32},
                     {"count": 3, "tooltip": "", "overlay": None, "size": 257}):
            assert prog.call("background_unread", args).get("answer", 0) is None, args
        assert "reject" in prog.call("background_unread", {"count": -1, "tooltip": "", "size": 32})

        # With close-to-tray off, closing ends the program with status 0.
        prog.call("background_configure", {"closeToTray": False, "open": "a", "compose": "b", "quit": "c"})
        prog.call("__close", {"label": "main"})
        assert prog.proc.wait(timeout=15) == 0
        print("gtk background: ok")
    finally:
        if prog.proc.poll() is None:
            prog.proc.kill()
        desktop.loop.quit()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
