#!/usr/bin/python3
"""Anonymous, read-only FTP server with MLSD for the benchmarks.

usage: mlsd_server.py ROOT PORT PASV_FIRST PASV_LAST

Listens on 127.0.0.1 only, serves ROOT to the anonymous user with list and
retrieve rights and nothing else, and runs until it is terminated.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    root, port, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    # e: change directory, l: list, r: retrieve. No write right of any kind.
    authorizer.add_anonymous(root, perm="elr")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = range(first, last + 1)
    handler.banner = "skerrypull benchmark server"

    server = FTPServer(("127.0.0.1", port), handler)
    server.max_cons = 64
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
