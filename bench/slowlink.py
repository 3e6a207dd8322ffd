#!/usr/bin/python3
"""A forwarder that makes loopback behave like a link with a round-trip time.

usage: slowlink.py [--rate MB_PER_S] RTT_MS LISTEN_ADDRESS TARGET_ADDRESS PORT[-LAST]...

Listens on LISTEN_ADDRESS at every given port (a single port or a range, for an
FTP server's control port and its passive ports) and forwards each connection
to TARGET_ADDRESS on the same port. Every chunk is held back by half the
round-trip time in each direction, so that a request and its answer cost
RTT_MS. Each direction of each connection is a delayed pipe: reading goes on
while earlier chunks wait, so the delay does not limit throughput, and chunks
leave in the order they came. The byte stream is passed on unchanged (TLS goes
through as it is). A half-close is passed on after the same delay.

--rate gives the link a bandwidth of MB_PER_S megabytes (10^6 bytes) a second
in each direction, shared by every connection as on one real link: a chunk
leaves the sender's end once the link has carried the chunks before it, and
arrives half the round-trip time later. The bytes a direction holds are then
bounded (by four times what the link carries in a round trip, at least 8 MiB), so
that the sender feels the link's pace as it would through TCP. Without --rate
there is no limit on bandwidth, and nothing is held back but the delay.

Not modelled: the TCP handshake itself is not delayed (the kernel accepts the
connection at once).

Prints "READY" on a line of its own once every port listens; runs until
terminated.
"""
import asyncio
import collections
import signal
import sys
import time


class Bandwidth:
    """One direction of the link when it has a rate: when it is free again, and how much it holds."""

    def __init__(self, bytes_per_second, delay):
        self.bytes_per_second = bytes_per_second
        self.free_at = 0.0
        # Ample for the link never to wait for the reader, even on a busy machine.
        self.limit = max(8 << 20, int(4 * bytes_per_second * 2 * delay))

    def departure(self, size):
        """The time a chunk of SIZE bytes read now has left the sender's end."""
        start = max(time.monotonic(), self.free_at)
        self.free_at = start + size / self.bytes_per_second
        return self.free_at


class DelayedPipe:
    """One direction of one connection: bytes read now are written DELAY seconds later.

    With a BANDWIDTH, a chunk waits for the link first, and reading pauses while the
    pipe holds more than the link's limit."""

    def __init__(self, reader, writer, delay, done, bandwidth=None):
        self.reader, self.writer, self.delay, self.done = reader, writer, delay, done
        self.bandwidth = bandwidth
        self.queue = collections.deque()  # (due time, bytes or None for end of stream)
        self.wake = asyncio.Event()
        self.held = 0  # bytes read and not yet written
        self.room = asyncio.Event()

    def due(self, size):
        if self.bandwidth is None:
            return time.monotonic() + self.delay
        return self.bandwidth.departure(size) + self.delay

    async def wait_for_room(self):
        while self.bandwidth is not None and self.held > self.bandwidth.limit:
            self.room.clear()
            await self.room.wait()

    async def read_side(self):
        try:
            while True:
                await self.wait_for_room()
                data = await self.reader.read(256 * 1024)
                self.queue.append((self.due(len(data)), data or None))
                self.held += len(data)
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
                self.held -= len(data)
                self.room.set()
        except (ConnectionError, OSError):
            pass
        finally:
            self.done()


async def forward(client_reader, client_writer, target, port, delay, link):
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

    up = DelayedPipe(client_reader, server_writer, delay, one_done, link[0])
    down = DelayedPipe(server_reader, client_writer, delay, one_done, link[1])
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
    arguments = sys.argv[1:]
    rate = 0.0
    if arguments[:1] == ["--rate"] and len(arguments) > 1:
        rate = float(arguments[1]) * 1e6
        arguments = arguments[2:]
    if len(arguments) < 4 or rate < 0:
        sys.exit(__doc__)
    delay = float(arguments[0]) / 2000.0
    listen, target, ports = arguments[1], arguments[2], parse_ports(arguments[3:])
    # Upstream and downstream: one link, shared by every connection.
    link = (Bandwidth(rate, delay), Bandwidth(rate, delay)) if rate > 0 else (None, None)
    servers = []
    for port in ports:
        handler = lambda r, w, port=port: forward(r, w, target, port, delay, link)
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
