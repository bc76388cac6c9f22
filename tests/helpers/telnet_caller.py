#!/usr/bin/env python3
"""A caller that speaks telnet as a binary client does: connects to a port,
runs a program on the connection's data, and between the two takes the
host's commands out (answering none: the host's offers are taken as they
come), turns IAC IAC into 255, and doubles every 255 it sends.

    telnet_caller.py PORT COMMAND [ARGUMENTS...]
"""
import socket
import subprocess
import sys
import threading

IAC, SB, SE = 255, 250, 240


def from_host(sock, out):
    state = "data"
    while True:
        piece = sock.recv(65536)
        if not piece:
            break
        data = bytearray()
        for b in piece:
            if state == "data":
                if b == IAC:
                    state = "command"
                else:
                    data.append(b)
            elif state == "command":
                if b == IAC:
                    data.append(IAC)
                    state = "data"
                elif 251 <= b <= 254:
                    state = "option"
                elif b == SB:
                    state = "sub"
                else:
                    state = "data"
            elif state == "option":
                state = "data"
            elif state == "sub":
                if b == IAC:
                    state = "subcommand"
            elif state == "subcommand":
                state = "data" if b == SE else "sub"
        if data:
            out.write(data)
            out.flush()
    out.close()


def main():
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port))
    child = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    reader = threading.Thread(target=from_host, args=(sock, child.stdin), daemon=True)
    reader.start()
    while True:
        piece = child.stdout.read1(65536)
        if not piece:
            break
        try:
            sock.sendall(piece.replace(b"\xff", b"\xff\xff"))
        except (BrokenPipeError, ConnectionResetError):
            # The host hung up once its door ended: what the program still
            # says (a last acknowledgement) has nobody to go to.
            break
    status = child.wait()
    sock.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
