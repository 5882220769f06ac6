"""The benchmarked operations in pure Python over ctypes, as a user without a native module would write
them: argtypes and restype declared once, the request passed as c_char_p (the bytes' own storage), the
response copied with ctypes.string_at, a CFUNCTYPE callback for the events, the adapter as a Python
decorator and the record classes as plain class statements (py_records)."""

import ctypes
import os

from py_records import BarLikeDict2, ObjectLikeDict2  # noqa: F401
from qk.constant import CSDK_OPERATE_SUCCESS  # noqa: F401  (read as a module global at each call)

IS_PY2 = False
IS_PY3 = True

# The SDK the process already has: the no-op zovor.so found through LD_LIBRARY_PATH.
_lib = ctypes.CDLL(os.environ.get("ZOVOR_NOOP", "zovor.so"))

_rr_types = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_int)]
for _name in ("qki_history_bars_pb", "qki_history_ticks_pb", "qki_place_order_pb", "qki_get_instruments"):
    _fn = getattr(_lib, _name)
    _fn.argtypes = _rr_types
    _fn.restype = ctypes.c_int
_lib.qki_set_backtest_config.argtypes = [ctypes.c_char_p, ctypes.c_char_p] + [ctypes.c_double] * 7 + [ctypes.c_int] * 3
_lib.qki_set_backtest_config.restype = ctypes.c_int
_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int)
_lib.qki_set_event_callback_pb.argtypes = [_CALLBACK]
_lib.qki_set_event_callback_pb.restype = ctypes.c_int
_lib.qki_run.argtypes = []
_lib.qki_run.restype = ctypes.c_int


def adapt_to_python3(func):
    def wrapper(*args, **kwargs):
        if IS_PY2:
            return func(*args, **kwargs)
        new_args = []
        for arg in args:
            if isinstance(arg, str):
                arg = arg.encode("ascii")
            new_args.append(arg)
        for k, v in kwargs.items():
            if isinstance(v, str):
                kwargs[k] = v.encode("ascii")
        return func(*new_args, **kwargs)

    return wrapper


def _request_response(fn):
    def call(req):
        res = ctypes.c_void_p()
        res_len = ctypes.c_int()
        status = fn(req, len(req), ctypes.byref(res), ctypes.byref(res_len))
        if status == CSDK_OPERATE_SUCCESS:
            return status, ctypes.string_at(res, res_len.value)
        return status, None

    return call


py_qki_history_bars_pb = _request_response(_lib.qki_history_bars_pb)
py_qki_history_ticks_pb = _request_response(_lib.qki_history_ticks_pb)
py_qki_get_instruments = _request_response(_lib.qki_get_instruments)
py_qki_place_order = adapt_to_python3(_request_response(_lib.qki_place_order_pb))


@adapt_to_python3
def py_qki_set_backtest_config(
    start_time,
    end_time,
    initial_cash,
    transaction_ratio,
    commission_ratio,
    commission_unit,
    slippage_ratio,
    option_float_margin_ratio1,
    option_float_margin_ratio2,
    adjust,
    match_mode,
    check_cache,
):
    return _lib.qki_set_backtest_config(
        start_time,
        end_time,
        initial_cash,
        transaction_ratio,
        commission_ratio,
        commission_unit,
        slippage_ratio,
        option_float_margin_ratio1,
        option_float_margin_ratio2,
        adjust,
        match_mode,
        check_cache,
    )


def _callback_wrapper(msg_type, data, data_len):
    # ctypes prints an exception escaping a callback and goes on, as the module's event bridge does.
    t = msg_type if IS_PY2 else msg_type.decode("utf-8")
    f(t, ctypes.string_at(data, data_len))


_callback = _CALLBACK(_callback_wrapper)  # kept alive for as long as the SDK may call it


def py_qki_set_data_callback(pythonf):
    global f
    f = pythonf
    _lib.qki_set_event_callback_pb(_callback)


def py_qki_run():
    return _lib.qki_run()
