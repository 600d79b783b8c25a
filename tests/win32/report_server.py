#!/usr/bin/env python3
"""A scripted update server that asks for reports, for the dialog's report
scenario: each connection's request line goes to LOG, an /update.php?id=ID
request gets RECORDS/ID.txt with the header x-vmc-report: /report, and a
/report request gets 204. One request per connection, closed after the
reply, as the updater reads replies.

    report_server.py PORT RECORDS LOG
"""
import os
import re
import socket
import sys

port, records, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
with open(log, "a") as f:
    f.write("listening\n")

while True:
    client, _ = listener.accept()
    with client:
        client.settimeout(10)
        request = b""
        try:
            while b"\r\n\r\n" not in request:
                chunk = client.recv(4096)
                if not chunk:
                    break
                request += chunk
        except socket.timeout:
            continue
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        with open(log, "a") as f:
            f.write(line + "\n")
        parts = line.split(" ")
        path = parts[1] if len(parts) == 3 else ""
        found = re.fullmatch(r"/update\.php\?id=([0-9A-F]{118})", path)
        if found and os.path.exists(os.path.join(records, found.group(1) + ".txt")):
            with open(os.path.join(records, found.group(1) + ".txt"), "rb") as f:
                body = f.read()
            reply = (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nx-vmc-report: /report\r\n"
                     b"Connection: close\r\n\r\n" % len(body)) + body
        elif path.startswith("/report?"):
            reply = b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
        else:
            reply = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        try:
            client.sendall(reply)
        except OSError:
            pass
