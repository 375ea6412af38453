#!/usr/bin/python3
"""A small stand-in for the modem service on a private bus of its own: the
object manager, one modem with the messaging interface, and the messages it
creates. Each sent message is appended to RECORD as one JSON line. A message
whose text starts with "FAIL:" is refused on Send with the D-Bus error named
after it.

usage: fake-modemmanager.py RECORD [--no-modem] [--no-service]
Starts the bus, prints its address once the service owns its name (or, with
--no-service, at once), and ends the bus and itself when its standard input
closes, so nothing outlives the test that started it, even one that died."""

import json
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.ModemManager1"
ROOT = "/org/freedesktop/ModemManager1"
MODEM = ROOT + "/Modem/0"
MODEM_IFACE = SERVICE + ".Modem"
MESSAGING_IFACE = SERVICE + ".Modem.Messaging"
SMS_IFACE = SERVICE + ".Sms"
PROPS = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"


class Failure(dbus.DBusException):
    def __init__(self, name, text):
        super().__init__(text)
        self._dbus_error_name = name


class PropertiesObject(dbus.service.Object):
    """An object whose interfaces' properties are plain dictionaries."""

    def __init__(self, bus, path, interfaces):
        super().__init__(bus, path)
        self.interfaces = interfaces

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.interfaces.get(interface, {})[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.interfaces.get(interface, {}), signature="sv")


class Sms(PropertiesObject):
    def __init__(self, bus, path, number, text, record):
        super().__init__(bus, path, {
            SMS_IFACE: {"Number": dbus.String(number), "Text": dbus.String(text), "State": dbus.UInt32(0),
                        "PduType": dbus.UInt32(2), "Storage": dbus.UInt32(0)}})
        self.record = record

    @dbus.service.method(SMS_IFACE, in_signature="", out_signature="")
    def Send(self):
        props = self.interfaces[SMS_IFACE]
        text = str(props["Text"])
        if text.startswith("FAIL:"):
            raise Failure(text[5:], "refused by the fake modem")
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"number": str(props["Number"]), "text": text}) + "\n")


class Modem(PropertiesObject):
    def __init__(self, bus, record):
        super().__init__(bus, MODEM, {
            MODEM_IFACE: {"State": dbus.Int32(8), "Manufacturer": dbus.String("Fake"),
                          "Model": dbus.String("Modem")},
            MESSAGING_IFACE: {"Messages": dbus.Array([], signature="o"),
                              "SupportedStorages": dbus.Array([], signature="u"),
                              "DefaultStorage": dbus.UInt32(0)}})
        self.bus = bus
        self.record = record
        self.messages = []

    @dbus.service.method(MESSAGING_IFACE, in_signature="a{sv}", out_signature="o")
    def Create(self, properties):
        if "number" not in properties or "text" not in properties:
            raise Failure(SERVICE + ".Error.Core.InvalidArgs", "number and text are needed")
        path = "%s/SMS/%d" % (ROOT, len(self.messages))
        self.messages.append(Sms(self.bus, path, properties["number"], properties["text"], self.record))
        return dbus.ObjectPath(path)


class Manager(dbus.service.Object):
    def __init__(self, bus, modem):
        super().__init__(bus, ROOT)
        self.modem = modem

    @dbus.service.method(OBJECT_MANAGER, in_signature="", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        if not self.modem:
            return dbus.Dictionary({}, signature="oa{sa{sv}}")
        return dbus.Dictionary({MODEM: self.modem.interfaces}, signature="oa{sa{sv}}")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({}, signature="sv")


def main():
    record = sys.argv[1]
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    address = daemon.stdout.readline().strip()
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    service = None
    if "--no-service" not in sys.argv[2:]:
        bus = dbus.bus.BusConnection(address)
        modem = None if "--no-modem" in sys.argv[2:] else Modem(bus, record)
        service = (Manager(bus, modem), dbus.service.BusName(SERVICE, bus))
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, lambda *_: loop.quit())
    print(address, flush=True)
    try:
        loop.run()
    finally:
        service = None  # gives the name back while the bus still runs
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    main()
