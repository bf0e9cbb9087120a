#!/usr/bin/env python3
"""A file manager on the session bus for tests: records ShowItems and ShowFolders calls."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

RECORD = sys.argv[1]


class FileManager(dbus.service.Object):
    def _record(self, method, uris):
        with open(RECORD, "a", encoding="utf-8") as f:
            f.write(method + " " + " ".join(str(u) for u in uris) + "\n")

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self._record("ShowItems", uris)

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self._record("ShowFolders", uris)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FileManager(bus, "/org/freedesktop/FileManager1")
GLib.MainLoop().run()
