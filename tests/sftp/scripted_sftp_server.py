#!/usr/bin/python3
"""An SFTP server for Skerrypull's tests that misbehaves on purpose.

It serves one folder read-only on a free 127.0.0.1 port, printing
"listening on port N" on stdout once it accepts connections, and writes one
line per thing it saw or did to a log file, so that a test can tell what the
client tried and when a fault began. What it does wrong comes from a JSON
scenario given on the command line (every key optional):

  user, password     the one account (default "mirror" / "secret")
  offer              login methods offered: "password", "keyboard-interactive"
                     (default both)
  refuse_all         refuse every login, whatever is given
  stall              "banner"  accept the connection and never greet;
                     "kex"     greet, then never answer the key exchange;
                     "auth"    never answer a login attempt;
                     "opendir" never answer the opening of a listing;
                     "readdir" open a listing, never send its entries;
                     "read"    never answer a read at or past stall_after bytes
  stall_after        the byte a "read" stall begins at (default 0)
  drop_after         end the connection abruptly once this many bytes of a file
                     went out on it...
  drop_every_time    ...on every connection, not only the first one
  short_reads        answer every read with at most this many bytes
  extra_entries      names listed in the served root on top of what is there;
                     opening one serves the bytes "hostile entry\\n"
  size_lies          {"name": delta}: the size a listing or stat gives for a
                     file of the served root is off by delta bytes

Host keys are ECDSA (quick to make, and every client takes them). The key is
read from the given file, or made and written there, so that a restarted
server presents the same key.
"""

import argparse
import json
import os
import posixpath
import socket
import stat
import sys
import threading
import time

import paramiko
from paramiko.sftp import SFTP_EOF, SFTP_PERMISSION_DENIED

HOSTILE_CONTENT = b"hostile entry\n"
# A stalled phase gives up after this long; the test has long ended by then.
STALL_LIMIT_SECONDS = 300


class EventLog:
    """One line per event, flushed at once: the test reads it while we run."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8", errors="backslashreplace")
        self._lock = threading.Lock()

    def write(self, *words):
        line = " ".join(str(word) for word in words)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


class Scenario:
    def __init__(self, settings):
        self.user = settings.get("user", "mirror")
        self.password = settings.get("password", "secret")
        self.offer = settings.get("offer", ["password", "keyboard-interactive"])
        self.refuse_all = settings.get("refuse_all", False)
        self.stall = settings.get("stall", "")
        self.stall_after = settings.get("stall_after", 0)
        self.drop_after = settings.get("drop_after", -1)
        self.drop_every_time = settings.get("drop_every_time", False)
        self.short_reads = settings.get("short_reads", 0)
        self.extra_entries = settings.get("extra_entries", [])
        self.size_lies = settings.get("size_lies", {})
        self._dropped_once = False
        self._lock = threading.Lock()

    def may_drop(self):
        """Whether a connection may still be dropped: a one-time fault is
        claimed by the first connection that reaches it."""
        with self._lock:
            if self.drop_after < 0 or (self._dropped_once and not self.drop_every_time):
                return False
            self._dropped_once = True
            return True


def clean_path(path):
    """A client's path made absolute and plain ("/a/b"), never above "/"."""
    return posixpath.normpath("/" + path.lstrip("/"))


def stall_until(closed):
    """Blocks like a server that stopped answering, until the connection is
    gone (or the limit passes)."""
    deadline = time.monotonic() + STALL_LIMIT_SECONDS
    while not closed() and time.monotonic() < deadline:
        time.sleep(0.05)


def stall_reading(sock):
    """Stalls a connection nobody else reads: what the client sends is
    swallowed unanswered until it hangs up."""
    sock.settimeout(0.05)
    deadline = time.monotonic() + STALL_LIMIT_SECONDS
    while time.monotonic() < deadline:
        try:
            if not sock.recv(4096):
                return
        except socket.timeout:
            continue
        except OSError:
            return


class Connection:
    """What the handlers of one connection share."""

    def __init__(self, number, sock, scenario, log, root):
        self.number = number
        self.sock = sock
        self.scenario = scenario
        self.log = log
        self.root = root
        self.transport = None
        self.dropped = False

    def closed(self):
        return self.dropped or self.transport is None or not self.transport.is_active()

    def drop(self, reason):
        """Ends the connection as a lost network would: no goodbye."""
        self.log.write("drop", self.number, reason)
        self.dropped = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class LoginRules(paramiko.ServerInterface):
    def __init__(self, connection):
        self.connection = connection
        self.scenario = connection.scenario
        self.log = connection.log

    def get_allowed_auths(self, username):
        return ",".join(self.scenario.offer)

    def _stall_if_asked(self):
        if self.scenario.stall == "auth":
            self.log.write("stall auth")
            # The transport's own thread waits here: nothing else is answered.
            stall_until(lambda: self.connection.dropped)

    def _judge(self, method, username, password):
        self._stall_if_asked()
        accepted = (not self.scenario.refuse_all and method in self.scenario.offer
                    and username == self.scenario.user and password == self.scenario.password)
        self.log.write("auth", method, username, "accepted" if accepted else "refused")
        return paramiko.AUTH_SUCCESSFUL if accepted else paramiko.AUTH_FAILED

    def check_auth_none(self, username):
        self.log.write("auth none", username, "refused")
        return paramiko.AUTH_FAILED

    def check_auth_password(self, username, password):
        return self._judge("password", username, password)

    def check_auth_interactive(self, username, submethods):
        if "keyboard-interactive" not in self.scenario.offer:
            return paramiko.AUTH_FAILED
        self._username = username
        query = paramiko.InteractiveQuery("", "")
        query.add_prompt("Password: ", False)
        return query

    def check_auth_interactive_response(self, responses):
        answer = responses[0] if len(responses) == 1 else None
        return self._judge("keyboard-interactive", self._username, answer)

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class ServedFile(paramiko.SFTPHandle):
    """A read-only file whose reads obey the scenario's faults."""

    def __init__(self, connection, path, content_fd=None, content=None):
        super().__init__()
        self.connection = connection
        self.path = path
        self.fd = content_fd
        self.content = content
        self.sent = 0

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        super().close()

    def _bytes_at(self, offset, length):
        if self.content is not None:
            return self.content[offset:offset + length]
        return os.pread(self.fd, length, offset)

    def read(self, offset, length):
        connection = self.connection
        scenario = connection.scenario
        if scenario.stall == "read" and offset >= scenario.stall_after:
            connection.log.write("stall read", self.path, offset)
            stall_until(connection.closed)
            return SFTP_EOF if connection.closed() else SFTP_PERMISSION_DENIED
        given = min(length, scenario.short_reads) if scenario.short_reads > 0 else length
        data = self._bytes_at(offset, given)
        # "read PATH OFFSET ASKED GIVEN"
        connection.log.write("read", self.path, offset, length, len(data))
        if not data:
            return SFTP_EOF
        self.sent += len(data)
        if 0 <= scenario.drop_after <= self.sent and scenario.may_drop():
            connection.drop("after {} bytes of {}".format(self.sent, self.path))
        return data

    def stat(self):
        return self.connection.served.attributes_of(self.path)


class ServedFolder(paramiko.SFTPServerInterface):
    """The served folder, read-only, seen from the client as "/"."""

    def __init__(self, server, connection, *args, **kwargs):
        super().__init__(server, *args, **kwargs)
        self.connection = connection
        self.scenario = connection.scenario
        self.log = connection.log
        connection.served = self

    def _local(self, path):
        return os.path.join(self.connection.root, clean_path(path).lstrip("/"))

    def _is_extra(self, path):
        return path[1:] in self.scenario.extra_entries

    @staticmethod
    def _extra_attributes(name):
        attributes = paramiko.SFTPAttributes()
        attributes.filename = name
        attributes.st_mode = stat.S_IFREG | 0o644
        attributes.st_size = len(HOSTILE_CONTENT)
        attributes.st_mtime = attributes.st_atime = 1600000000
        attributes.st_uid = attributes.st_gid = 0
        return attributes

    def attributes_of(self, path):
        if self._is_extra(path):
            return self._extra_attributes(path[1:])
        local = self._local(path)
        try:
            attributes = paramiko.SFTPAttributes.from_stat(os.lstat(local), posixpath.basename(path))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        lie = self.scenario.size_lies.get(attributes.filename) if posixpath.dirname(path) == "/" else None
        if lie:
            attributes.st_size = max(0, attributes.st_size + lie)
        return attributes

    def canonicalize(self, path):
        return clean_path(path)

    def stat(self, path):
        return self.attributes_of(self.canonicalize(path))

    def lstat(self, path):
        return self.attributes_of(self.canonicalize(path))

    def list_folder(self, path):
        path = self.canonicalize(path)
        self.log.write("opendir", path)
        if self.scenario.stall == "opendir":
            self.log.write("stall opendir", path)
            stall_until(self.connection.closed)
            return SFTP_PERMISSION_DENIED
        try:
            names = sorted(os.listdir(self._local(path)))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        entries = [self.attributes_of(posixpath.join(path, name)) for name in names]
        if path == "/":
            entries += [self._extra_attributes(name) for name in self.scenario.extra_entries]
        return entries

    def open(self, path, flags, attr):
        path = self.canonicalize(path)
        self.log.write("open", path)
        if flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND):
            return SFTP_PERMISSION_DENIED
        if self._is_extra(path):
            return ServedFile(self.connection, path, content=HOSTILE_CONTENT)
        try:
            fd = os.open(self._local(path), os.O_RDONLY | os.O_NOFOLLOW)
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        return ServedFile(self.connection, path, content_fd=fd)

    def session_ended(self):
        self.log.write("sftp ended", self.connection.number)


class StallingSftpServer(paramiko.SFTPServer):
    """paramiko's SFTP server, able to stand still in the middle of a listing."""

    def _read_folder(self, request_number, folder):
        connection = self.server.connection
        if connection.scenario.stall == "readdir":
            connection.log.write("stall readdir")
            stall_until(connection.closed)
            return
        super()._read_folder(request_number, folder)


def host_key(path):
    if os.path.exists(path):
        return paramiko.ECDSAKey(filename=path)
    key = paramiko.ECDSAKey.generate(bits=256)
    key.write_private_key_file(path)
    return key


def serve(connection, key):
    """Runs one connection through the phases the scenario lets it reach."""
    scenario = connection.scenario
    log = connection.log
    if scenario.stall == "banner":
        log.write("stall banner")
        stall_reading(connection.sock)
        connection.sock.close()
        log.write("closed", connection.number)
        return
    if scenario.stall == "kex":
        connection.sock.sendall(b"SSH-2.0-ScriptedSftp_1.0\r\n")
        log.write("stall kex")
        stall_reading(connection.sock)
        connection.sock.close()
        log.write("closed", connection.number)
        return
    transport = paramiko.Transport(connection.sock)
    connection.transport = transport
    transport.local_version = "SSH-2.0-ScriptedSftp_1.0"
    transport.add_server_key(key)
    transport.set_subsystem_handler("sftp", StallingSftpServer, ServedFolder, connection)
    try:
        transport.start_server(server=LoginRules(connection))
    except (paramiko.SSHException, EOFError, OSError) as error:
        log.write("handshake failed", connection.number, error)
        return
    while transport.is_active():
        time.sleep(0.05)
    log.write("closed", connection.number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the folder served as /")
    parser.add_argument("--host-key", required=True, help="the host key file, made when missing")
    parser.add_argument("--log", required=True, help="where to write what happened")
    parser.add_argument("--port", type=int, default=0, help="the port; 0 picks a free one")
    parser.add_argument("--scenario", default="{}", help="what to do wrong, as JSON")
    arguments = parser.parse_args()

    scenario = Scenario(json.loads(arguments.scenario))
    log = EventLog(arguments.log)
    key = host_key(arguments.host_key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", arguments.port))
    listener.listen(16)
    port = listener.getsockname()[1]
    log.write("listening", port)
    print("listening on port", port, flush=True)

    number = 0
    while True:
        sock, _ = listener.accept()
        number += 1
        log.write("connection", number)
        connection = Connection(number, sock, scenario, log, os.path.abspath(arguments.root))
        threading.Thread(target=serve, args=(connection, key), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
