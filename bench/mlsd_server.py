#!/usr/bin/python3
"""Anonymous, read-only FTP server with MLSD for the benchmarks.

usage: mlsd_server.py ROOT PORT PASV_FIRST PASV_LAST [--address A] [--announce B]
                     [--certificate PEM --key PEM]

Listens on 127.0.0.1 (or A) only, serves ROOT to the anonymous user with list
and retrieve rights and nothing else, and runs until it is terminated.
--announce gives another address for PASV replies (for bench/slowlink.py).
With a certificate and key it offers explicit FTPS (AUTH TLS, PROT P) besides
plain FTP.
"""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("root")
    parser.add_argument("port", type=int)
    parser.add_argument("first", type=int)
    parser.add_argument("last", type=int)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--announce")
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    args = parser.parse_args()
    root, port, first, last = args.root, args.port, args.first, args.last

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    # e: change directory, l: list, r: retrieve. No write right of any kind.
    authorizer.add_anonymous(root, perm="elr")

    if args.certificate:
        handler = TLS_FTPHandler
        handler.certfile = args.certificate
        handler.keyfile = args.key
    else:
        handler = FTPHandler
    if args.announce:
        handler.masquerade_address = args.announce
    handler.authorizer = authorizer
    handler.passive_ports = range(first, last + 1)
    handler.banner = "skerrypull benchmark server"

    server = FTPServer((args.address, port), handler)
    server.max_cons = 64
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
