#!/usr/bin/env python3
"""TLS 1.2 test server on 127.0.0.1: one listening socket per certificate.

Arguments: NAME=CHAIN_PEM:KEY_PEM[:CIPHERS[:GROUP]] ... (CIPHERS separated by commas)
Prints "NAME PORT" for each, then "ready". Every connection is handshaken,
read until the client closes, and closed with a close_notify.
"""
import os
import socket
import ssl
import sys
import threading
import time


def serve_conn(ctx, conn):
    try:
        conn.settimeout(10)
        with ctx.wrap_socket(conn, server_side=True) as tls:
            while tls.recv(4096):
                pass
            try:
                tls.unwrap()
            except (OSError, ssl.SSLError):
                pass
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def serve(ctx, listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_conn, args=(ctx, conn), daemon=True).start()


def main():
    servers = []
    for arg in sys.argv[1:]:
        name, rest = arg.split("=", 1)
        parts = rest.split(":")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        # The cipher string first: a security level in it decides which
        # keys and signatures the chain may have.
        if len(parts) > 2 and parts[2]:
            ctx.set_ciphers(parts[2])
        ctx.load_cert_chain(parts[0], parts[1])
        if len(parts) > 3 and parts[3]:
            ctx.set_ecdh_curve(parts[3])
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        servers.append((ctx, listener))
        print(name, listener.getsockname()[1], flush=True)
    for ctx, listener in servers:
        threading.Thread(target=serve, args=(ctx, listener), daemon=True).start()
    print("ready", flush=True)
    # Ends with the test process that started it, even when that crashed.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
