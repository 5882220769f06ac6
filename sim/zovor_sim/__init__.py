"""Scripting and inspecting the simulated zovor SDK from Python.

The simulated SDK is the ``zovor.so`` in this package's folder, which ``z_ira`` loads through its run
path. This module reaches that very library (the one the module is linked against), so what a test
scripts here is what the module's calls see:

    import zovor_sim as sim
    sim.reset()
    sim.set_status("qki_history_bars_pb", 1001)
    z_ira.py_qki_history_bars_pb(b"req")       # -> (1001, None)
    sim.calls()[-1]                              # Call(name='qki_history_bars_pb', args=(Request(...),))

Every SDK function returns success (0) unless scripted otherwise. Scripting and the log are
process-wide; ``reset()`` starts afresh. With pytest, the ``sim`` fixture that comes with z_ira gives a
test this module, reset before and after it.
"""

from __future__ import annotations

import ctypes
import os
import struct
import sys
from typing import Any, NamedTuple, TypedDict

SUCCESS = 0
INVALID_ARGUMENT = 1001
NO_CALLBACK = 1002
UNKNOWN_TIMER = 1003
ORDER_REJECTED = 1004
NO_MARKET_DATA = 1005


class Request(NamedTuple):
    """A request as the SDK received it: its pointer, its length and a copy of its bytes."""

    address: int
    length: int
    data: bytes


class Pointer(NamedTuple):
    """A pointer argument other than a string (the event callback)."""

    address: int


class Call(NamedTuple):
    """One SDK call: the function's name and its arguments in SDK order.

    Strings arrive as bytes (up to their NUL), null pointers as None, requests as Request,
    integers as int, doubles as float and one-byte booleans as bool.
    """

    name: str
    args: tuple[Any, ...]


class BrokerSummary(TypedDict):
    """The paper broker's cash and the orders it took and filled."""

    cash: float
    orders: int
    fills: int


_lib: ctypes.CDLL | None = None


def _sdk() -> ctypes.CDLL:
    global _lib
    if _lib is None:
        import z_ira  # noqa: F401 - imported for its side effect: it loads zovor.so

        try:
            # The library already loaded under its soname, whichever file that came from.
            lib = ctypes.CDLL("zovor.so", mode=os.RTLD_NOLOAD)
        except OSError:
            lib = ctypes.CDLL(os.path.join(os.path.dirname(__file__), "zovor.so"))
        lib.zsim_set_response.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
        lib.zsim_set_text.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.zsim_set_status.argtypes = [ctypes.c_char_p, ctypes.c_int]
        lib.zsim_log_entry.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.zsim_push_event.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
        for name in ("zsim_deliver_from_thread", "zsim_deliver_here", "zsim_deliver_at_exit"):
            getattr(lib, name).argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
        lib.zsim_start_delivering.argtypes = [
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_int,
        ]
        lib.zsim_join_delivering.restype = ctypes.c_longlong
        lib.zsim_set_session.argtypes = [ctypes.c_longlong, ctypes.c_longlong, ctypes.c_int]
        lib.zsim_enable_broker.argtypes = [ctypes.c_double]
        lib.zsim_broker_summary.argtypes = [
            ctypes.POINTER(ctypes.c_double),
            ctypes.POINTER(ctypes.c_longlong),
            ctypes.POINTER(ctypes.c_longlong),
        ]
        _lib = lib
    return _lib


def _name(fn: str) -> bytes:
    return fn.encode("ascii")


def reset() -> None:
    """A fresh SDK: no scripts, an empty log, no events, timers or subscriptions, logging on.

    The registered event callback stays registered.
    """
    _sdk().zsim_reset()


def set_logging(on: bool) -> None:
    """Switches the call log on or off (off for benchmarks and long runs)."""
    _sdk().zsim_set_logging(1 if on else 0)


def set_status(fn: str, status: int) -> None:
    """The status (or int result) that SDK function `fn` returns from now on."""
    _sdk().zsim_set_status(_name(fn), status)


def set_response(fn: str, data: bytes | None, length: int | None = None) -> None:
    """The response buffer `fn` hands out: `data`, or a null buffer when `data` is None.

    `length` is the response length it reports (normally len(data)); another value stages a broken
    contract, such as a negative length or a null buffer with a positive length.
    """
    size = len(data) if data is not None else 0
    _sdk().zsim_set_response(_name(fn), data, size, size if length is None else length)


def set_text(fn: str, text: bytes | None) -> None:
    """The string that `fn` returns (or sets through its out-parameter); None stages a null string."""
    _sdk().zsim_set_text(_name(fn), text)


def calls() -> list[Call]:
    """Every SDK call logged since the last reset or clear_log(), oldest first."""
    lib = _sdk()
    out: list[Call] = []
    for i in range(lib.zsim_log_count()):
        size = lib.zsim_log_entry(i, None, 0)
        if size < 0:
            break
        buf = ctypes.create_string_buffer(size)
        lib.zsim_log_entry(i, buf, size)
        out.append(_parse(buf.raw))
    return out


def calls_to(fn: str) -> list[Call]:
    """The logged calls of one SDK function."""
    return [c for c in calls() if c.name == fn]


def clear_log() -> None:
    """Empties the call log."""
    _sdk().zsim_clear_log()


def _parse(raw: bytes) -> Call:
    end = raw.index(b"\0")
    name, pos = raw[:end].decode("ascii"), end + 1
    args: list[Any] = []
    while pos < len(raw):
        tag, pos = raw[pos : pos + 1], pos + 1
        if tag == b"s":
            (n,) = struct.unpack_from("<I", raw, pos)
            args.append(raw[pos + 4 : pos + 4 + n])
            pos += 4 + n
        elif tag == b"N":
            args.append(None)
        elif tag == b"r":
            address, length, copied = struct.unpack_from("<QiI", raw, pos)
            pos += 16
            args.append(Request(address, length, raw[pos : pos + copied]))
            pos += copied
        elif tag == b"i":
            args.append(struct.unpack_from("<i", raw, pos)[0])
            pos += 4
        elif tag == b"d":
            args.append(struct.unpack_from("<d", raw, pos)[0])
            pos += 8
        elif tag == b"b":
            args.append(raw[pos] != 0)
            pos += 1
        elif tag == b"p":
            args.append(Pointer(struct.unpack_from("<Q", raw, pos)[0]))
            pos += 8
        else:
            raise ValueError(f"unknown tag {tag!r} in the log entry of {name}")
    return Call(name, tuple(args))


def push_event(msg_type: bytes | str, payload: bytes | None, length: int | None = None) -> None:
    """Queues an event for qki_run / qki_poll.

    `msg_type` is passed as given (bytes need not be UTF-8). A None payload stages a null data
    pointer; `length` other than len(payload) stages a broken length.
    """
    if isinstance(msg_type, str):
        msg_type = msg_type.encode()
    size = len(payload) if payload is not None else 0
    _sdk().zsim_push_event(msg_type, len(msg_type), payload, size, size if length is None else length)


def pending_events() -> int:
    """Events queued and not yet delivered."""
    return int(_sdk().zsim_pending_events())


def deliver_from_thread(msg_type: bytes, payload: bytes, count: int = 1) -> int:
    """Delivers `count` events from a native thread of the SDK's own and waits for it to finish."""
    return int(_sdk().zsim_deliver_from_thread(msg_type, payload, len(payload), count))


def deliver_here(msg_type: bytes, payload: bytes, count: int = 1) -> int:
    """Delivers `count` events on the calling thread, which does not hold the interpreter lock while
    in the SDK: an SDK that runs callbacks inside a call made through ctypes or a similar binding."""
    return int(_sdk().zsim_deliver_here(msg_type, payload, len(payload), count))


def start_delivering(msg_type: bytes, payload: bytes, count: int = 1, threads: int = 1) -> int:
    """Starts `threads` native threads of the SDK's own, each delivering `count` events, and returns
    at once. join_delivering() waits for them; so does reset(), and so does the process at exit."""
    return int(_sdk().zsim_start_delivering(msg_type, payload, len(payload), count, threads))


def join_delivering() -> int:
    """Waits for the threads start_delivering() started; returns the events they delivered."""
    return int(_sdk().zsim_join_delivering())


def deliver_at_exit(msg_type: bytes, payload: bytes, count: int = 1) -> int:
    """At process exit, after the interpreter has finalized, a native thread delivers `count` events
    and is joined: an SDK that drains its queue in an exit handler."""
    return int(_sdk().zsim_deliver_at_exit(msg_type, payload, len(payload), count))


def set_session(start_ms: int, length_ms: int, bars: int) -> None:
    """The virtual clock's session: sources fire from start_ms for length_ms; each subscription
    replays at most `bars` bar or tick events."""
    _sdk().zsim_set_session(start_ms, length_ms, bars)


def enable_broker(cash: float) -> None:
    """Starts the paper broker: place_order, get_positions and get_cash answer from its book.

    Market orders (side 1 buy, 2 sell) fill at the last price of their symbol and are reported
    as "execrpt" events.
    """
    _sdk().zsim_enable_broker(cash)


def broker_summary() -> BrokerSummary:
    cash, orders, fills = ctypes.c_double(), ctypes.c_longlong(), ctypes.c_longlong()
    _sdk().zsim_broker_summary(ctypes.byref(cash), ctypes.byref(orders), ctypes.byref(fills))
    return {"cash": cash.value, "orders": orders.value, "fills": fills.value}


_BYTES_DATA_OFFSET = sys.getsizeof(b"") - 1


def buffer_address(obj: bytes | bytearray) -> int:
    """Where the storage of a bytes or non-empty bytearray object lives, to compare with a
    Request's address."""
    if isinstance(obj, bytearray):
        return ctypes.addressof(ctypes.c_char.from_buffer(obj))
    if type(obj) is bytes:
        return id(obj) + _BYTES_DATA_OFFSET
    raise TypeError("buffer_address() takes bytes or bytearray")
