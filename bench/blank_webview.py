#!/usr/bin/env python3
"""The anchor of the start benchmark: a bare WebKitGTK 4.1 window that loads
a blank page. Prints "loaded" once the page has finished loading and ends."""
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

window = Gtk.Window(title="blank")
window.set_default_size(1200, 800)
view = WebKit2.WebView()
window.add(view)


def changed(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        print("loaded", flush=True)
        Gtk.main_quit()


view.connect("load-changed", changed)
view.load_html("<!doctype html><title>blank</title>", "about:blank")
window.show_all()
Gtk.main()
