"""Runs pyftpdlib read-only over one folder on 127.0.0.1 (or ::1) for the tests.

Binds a free port and prints "PORT <n>" on its first line of output, so the
test knows where to connect without racing for a port number.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password-file")
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    parser.add_argument("--banner", default="pyftpdlib test server ready.")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--sessions-per-address", type=int, default=0)
    parser.add_argument("--transfer-log")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    # Read-only: change directory, list, retrieve.
    authorizer.add_anonymous(args.root, perm="elr")
    if args.user:
        with open(args.password_file, encoding="utf-8") as f:
            password = f.read()
        authorizer.add_user(args.user, password, args.root, perm="elr")

    handler = FTPHandler
    if args.certificate:
        handler = TLS_FTPHandler
        handler.certfile = args.certificate
        handler.keyfile = args.key
    handler.authorizer = authorizer
    handler.banner = args.banner

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    if args.transfer_log:
        # Each file sent ("RETR <path> completed=1 bytes=<n> seconds=<s>")
        # is told at INFO level.
        # The rest of what it says at that level stays out of the output.
        pyftpdlib_log = logging.getLogger("pyftpdlib")
        pyftpdlib_log.setLevel(logging.INFO)
        pyftpdlib_log.propagate = False
        pyftpdlib_log.addHandler(logging.FileHandler(args.transfer_log, encoding="utf-8"))
        warnings = logging.StreamHandler(sys.stderr)
        warnings.setLevel(logging.WARNING)
        pyftpdlib_log.addHandler(warnings)
    server = FTPServer((args.address, args.port), handler)
    server.max_cons_per_ip = args.sessions_per_address
    print("PORT", server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
