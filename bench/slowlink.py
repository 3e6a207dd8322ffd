#!/usr/bin/python3
"""A forwarder that makes loopback behave like a link with a round-trip time.

usage: slowlink.py RTT_MS LISTEN_ADDRESS TARGET_ADDRESS PORT[-LAST]...

Listens on LISTEN_ADDRESS at every given port (a single port or a range, for an
FTP server's control port and its passive ports) and forwards each connection
to TARGET_ADDRESS on the same port. Every chunk is held back by half the
round-trip time in each direction, so that a request and its answer cost
RTT_MS. Each direction of each connection is a delayed pipe: reading goes on
while earlier chunks wait, so the delay does not limit throughput, and chunks
leave in the order they came. The byte stream is passed on unchanged (TLS goes
through as it is). A half-close is passed on after the same delay.

Not modelled: the TCP handshake itself is not delayed (the kernel accepts the
connection at once), nor is there a limit on bandwidth.

Prints "READY" on a line of its own once every port listens; runs until
terminated.
"""
import asyncio
import collections
import signal
import sys
import time


class DelayedPipe:
    """One direction of one connection: bytes read now are written DELAY seconds later."""

    def __init__(self, reader, writer, delay, done):
        self.reader, self.writer, self.delay, self.done = reader, writer, delay, done
        self.queue = collections.deque()  # (due time, bytes or None for end of stream)
        self.wake = asyncio.Event()

    async def read_side(self):
        try:
            while True:
                data = await self.reader.read(256 * 1024)
                self.queue.append((time.monotonic() + self.delay, data or None))
                self.wake.set()
                if not data:
                    return
        except (ConnectionError, OSError):
            self.queue.append((time.monotonic() + self.delay, None))
            self.wake.set()

    async def write_side(self):
        try:
            while True:
                while not self.queue:
                    self.wake.clear()
                    await self.wake.wait()
                due, data = self.queue.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    return
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            self.done()


async def forward(client_reader, client_writer, target, port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(target, port)
    except OSError:
        client_writer.close()
        return
    pipes_left = [2]
    finished = asyncio.Event()

    def one_done():
        pipes_left[0] -= 1
        if pipes_left[0] == 0:
            finished.set()

    up = DelayedPipe(client_reader, server_writer, delay, one_done)
    down = DelayedPipe(server_reader, client_writer, delay, one_done)
    tasks = [asyncio.create_task(c) for c in (up.read_side(), up.write_side(), down.read_side(), down.write_side())]
    await finished.wait()
    for writer in (client_writer, server_writer):
        writer.close()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


def parse_ports(ranges):
    ports = []
    for text in ranges:
        first, _, last = text.partition("-")
        ports += range(int(first), int(last or first) + 1)
    return ports


async def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    delay = float(sys.argv[1]) / 2000.0
    listen, target, ports = sys.argv[2], sys.argv[3], parse_ports(sys.argv[4:])
    servers = []
    for port in ports:
        handler = lambda r, w, port=port: forward(r, w, target, port, delay)
        servers.append(await asyncio.start_server(handler, listen, port, reuse_address=True, backlog=64))
    print("READY", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
