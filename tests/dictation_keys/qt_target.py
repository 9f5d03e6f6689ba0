#!/usr/bin/env python3
"""A Qt 5 application a person types into, for the dictation tests: a window with a line edit and a
password line edit. It logs on standard output, one line each:
  ready <window id>
  text <the line edit's whole text>
  password <length>
and reads commands on standard input: "clear", "focus text", "focus password", "marker <word>" (echoed
back once every earlier event is handled), "quit"."""
import os
import sys

from PyQt5.QtCore import QSocketNotifier, QTimer
from PyQt5.QtWidgets import QApplication, QLineEdit, QVBoxLayout, QWidget


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


app = QApplication(sys.argv)
app.setApplicationName("qt-target")
window = QWidget()
window.setWindowTitle("qt-target")
layout = QVBoxLayout(window)
text = QLineEdit()
text.setAccessibleName("text")
password = QLineEdit()
password.setEchoMode(QLineEdit.Password)
password.setAccessibleName("password")
layout.addWidget(text)
layout.addWidget(password)
text.textChanged.connect(lambda value: say("text " + value))
password.textChanged.connect(lambda value: say("password %d" % len(value)))


pending = b""


def on_command():
    # Reads what came without waiting: several commands may come at once, and a line-buffered read
    # would keep the later ones until more input arrives.
    global pending
    data = os.read(sys.stdin.fileno(), 4096)
    if not data:
        app.quit()
        return
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        run(line.decode("utf-8"))


def run(line):
    if line == "clear":
        text.clear()
    elif line == "focus text":
        text.setFocus()
    elif line == "focus password":
        password.setFocus()
    elif line.startswith("marker "):
        say(line)
    elif line == "quit":
        app.quit()


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(on_command)
window.resize(400, 120)
window.show()
text.setFocus()
QTimer.singleShot(0, lambda: say("ready %d" % int(window.winId())))
sys.exit(app.exec_())
