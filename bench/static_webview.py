#!/usr/bin/python3
"""The floor of the frame benchmark: the plainest WebKitGTK program, one window showing one static
page, which WebKitWebDriver can drive the way it drives the real program (--automation)."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Static</title></head>
<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#F8F6F1">
<div data-testid="screen-static" style="width:460px;padding:32px;border-radius:16px;background:#fff">
<div style="font:600 22px/28px system-ui">Family vault</div>
<label>Master password <input type="password"></label><button>Unlock</button></div></body></html>"""


def main():
    context = WebKit2.WebContext.new_ephemeral()
    # Served from the program's own scheme, as the real program serves its page, so a reload works.
    body = GLib.Bytes.new(PAGE.encode())
    context.register_uri_scheme(
        "static", lambda request: request.finish(Gio.MemoryInputStream.new_from_bytes(body), body.get_size(), "text/html"))
    view = WebKit2.WebView(web_context=context, is_controlled_by_automation="--automation" in sys.argv)
    if "--automation" in sys.argv:
        context.set_automation_allowed(True)
        context.connect("automation-started",
                        lambda _c, session: session.connect("create-web-view", lambda _s: view))
    window = Gtk.Window(title="Static")
    window.set_default_size(1200, 800)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    view.connect("close", lambda _v: window.destroy())
    view.load_uri("static://page/")
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
