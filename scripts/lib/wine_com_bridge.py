#!/usr/bin/env python3
"""Serial lines for the Windows tests under Wine: each COM port is a pseudo-terminal held by this bridge.

    wine_com_bridge.py FOLDER FIRST-COM COUNT

For COM<FIRST> to COM<FIRST+COUNT-1> it makes a pseudo-terminal and a link FOLDER/comN to its port side
(Wine's HKLM\\Software\\Wine\\Ports maps COMn to that link; scripts/windows writes the entries), then prints
the TCP port it listens on (127.0.0.1) and serves there. A test's indicator side (PseudoTerminal on Windows,
tools/serial_test) sends one line first:

    open            the next free line: answers "COMn", then the connection is the line (bytes both ways)
    open COMn       that line if it is free ("busy" otherwise), then the same
    isopen COMn     "yes" while some process holds the port open, "no" otherwise; then the bridge hangs up

When an indicator side hangs up, its line's pseudo-terminal is closed (the cable is pulled: the reader of the
port gets an error) and a fresh one takes the link, so the port can be opened again.
"""
import os
import select
import socket
import sys
import termios
import tty


def write_to_port(master, data):
    """Writes what the indicator side sent into the line; what the port's buffer cannot take within a second
    (nobody reads the port) is dropped, as a real line drops what nobody reads."""
    while data:
        try:
            data = data[os.write(master, data):]
        except BlockingIOError:
            if not select.select([], [master], [], 1.0)[1]:
                return
        except OSError:
            return


class Line:
    def __init__(self, folder, number):
        self.name = "COM%d" % number
        self.link = os.path.join(folder, "com%d" % number)
        self.master = -1
        self.client = None
        self.renew()

    def renew(self):
        if self.master >= 0:
            os.close(self.master)
        self.master, port = os.openpty()
        tty.setraw(self.master, termios.TCSANOW)
        # select() reports a master readable while nobody holds the port (the hang-up), and the port may be
        # opened before the read that follows: a blocking read would then wait for the port's first byte, and
        # the whole bridge with it.
        os.set_blocking(self.master, False)
        path = os.ttyname(port)
        # Closing our own port side once makes the master report a hang-up while nobody holds the port.
        os.close(port)
        temporary = self.link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(path, temporary)
        os.replace(temporary, self.link)

    def port_is_open(self):
        poller = select.poll()
        poller.register(self.master, select.POLLOUT)
        for _, events in poller.poll(0):
            if events & select.POLLHUP:
                return False
        return True


def main():
    folder, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    lines = [Line(folder, first + i) for i in range(count)]
    by_name = {line.name.upper(): line for line in lines}
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    pending = {}  # socket -> bytes of its first line so far
    while True:
        readers = [listener] + list(pending)
        for line in lines:
            if line.client is not None:
                readers += [line.client, line.master]
        ready, _, _ = select.select(readers, [], [], 1.0)
        for source in ready:
            if source is listener:
                client, _ = listener.accept()
                pending[client] = b""
                continue
            if source in pending:
                data = source.recv(256)
                if not data:
                    del pending[source]
                    source.close()
                    continue
                pending[source] += data
                if b"\n" not in pending[source]:
                    continue
                request, rest = pending.pop(source).split(b"\n", 1)
                words = request.decode("ascii", "replace").split()
                if words[:1] == ["isopen"] and len(words) == 2 and words[1].upper() in by_name:
                    source.sendall(b"yes\n" if by_name[words[1].upper()].port_is_open() else b"no\n")
                    source.close()
                elif words[:1] == ["open"] and len(words) <= 2:
                    wanted = [by_name.get(words[1].upper())] if len(words) == 2 else lines
                    free = [line for line in wanted if line is not None and line.client is None]
                    if not free:
                        source.sendall(b"busy\n")
                        source.close()
                        continue
                    line = free[0]
                    line.client = source
                    source.sendall(line.name.encode() + b"\n")
                    if rest:
                        write_to_port(line.master, rest)
                else:
                    source.sendall(b"unknown request\n")
                    source.close()
                continue
            for line in lines:
                if source is line.client:
                    data = source.recv(4096)
                    if data:
                        write_to_port(line.master, data)
                    else:
                        source.close()
                        line.client = None
                        line.renew()
                    break
                if source == line.master and line.client is not None:
                    try:
                        data = os.read(line.master, 4096)
                    except BlockingIOError:
                        break
                    except OSError:
                        data = b""
                    if data:
                        line.client.sendall(data)
                    break


if __name__ == "__main__":
    main()
