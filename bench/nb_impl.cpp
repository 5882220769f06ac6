// The benchmarked operations bound with nanobind, as a team that reached for a binding library would
// write them: nanobind's own argument conversion (nb::bytes, double, int), its tuples and bytes, a
// callable held for the events, the adapter as a C++ function over nb::args/nb::kwargs, and the record
// classes as nb::class_ with properties. Module globals (CSDK_OPERATE_SUCCESS, IS_PY2) are read at each
// use through the module object, as the module does.
#include <nanobind/nanobind.h>

#include <Python.h>

#include "zovor.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

nb::module_ *self_module;  // this module, for its globals
nb::object handler;        // the event handler

using rr_fn = int (*)(const char *, int, char **, int *);

// Gets its answer from the SDK's status: the status becomes a Python int, is compared with the
// module's CSDK_OPERATE_SUCCESS by Python equality, and only on a match are res_len bytes copied
// from res into a new bytes object. Any other status gives (status, None). For example, a matching
// status with res_len 5 returns (status, a 5-byte bytes).
nb::object request_response(rr_fn fn, const nb::bytes &req) {
    char *res = nullptr;
    int res_len = 0;
    int status = fn(req.c_str(), static_cast<int>(req.size()), &res, &res_len);
    nb::int_ code(status);
    // The constant is looked up on the module at every call, so rebinding it on the module takes
    // effect from the next request.
    if (code.equal(self_module->attr("CSDK_OPERATE_SUCCESS")))
        return nb::make_tuple(code, nb::bytes(res, static_cast<size_t>(res_len)));
    return nb::make_tuple(code, nb::none());
}

// adapt_to_python3: a function over *args, **kwargs that encodes str arguments and calls func.
nb::object adapt_to_python3(nb::object func) {
    // The captured func is held by the lambda for as long as the returned function lives.
    return nb::cpp_function(
        [func](nb::args args, nb::kwargs kwargs) -> nb::object {
            // The truth of IS_PY2 is tested at each call. When it is true, the arguments go to
            // func unchanged.
            if (nb::bool_(self_module->attr("IS_PY2"))) return func(*args, **kwargs);
            nb::list new_args;
            for (nb::handle arg : args) {
                // A non-ASCII str makes encode raise, so the call fails before func runs.
                if (nb::isinstance<nb::str>(arg))
                    new_args.append(arg.attr("encode")("ascii"));
                else
                    new_args.append(arg);
            }
            // Assigning to a key that already exists keeps the dict's size, so replacing values
            // while iterating over kwargs is allowed.
            for (auto [k, v] : kwargs) {
                if (nb::isinstance<nb::str>(v)) kwargs[k] = v.attr("encode")("ascii");
            }
            return func(*new_args, **kwargs);
        },
        nb::name("wrapper"));
}

// Runs on the SDK's thread, taking the interpreter lock for each event. IS_PY2 decides whether the
// type arrives as bytes or str, and the payload is copied into bytes. Any Python error, including
// a failed IS_PY2 lookup inside the try, is reported as unraisable and never propagates into the
// SDK.
void callback_wrapper(const char *msg_type, const char *data, int data_len) {
    nb::gil_scoped_acquire gil;
    try {
        nb::object type;
        if (nb::bool_(self_module->attr("IS_PY2")))
            type = nb::bytes(msg_type);
        else
            type = nb::str(msg_type);
        handler(type, nb::bytes(data, static_cast<size_t>(data_len)));
    } catch (nb::python_error &e) {
        e.discard_as_unraisable("nb_impl.callback_wrapper");
    }
}

// One C++ type per record class (nanobind binds each C++ type once).
template <int Kind>
struct Record {
    // The wrapped mapping. Item reads, attribute fallbacks and field properties all go through its
    // get.
    nb::object data;
    explicit Record(nb::object d) : data(std::move(d)) {}
};
using ObjectRecord = Record<0>;
using BarRecord = Record<1>;

template <typename R>
void record_methods(nb::class_<R> &cls) {
    // __getitem__ and __getattr__ both return data.get(item), so a missing key gives get's default
    // (None for a dict) instead of raising. __getattr__ is reached only after normal lookup fails,
    // so data, the properties and the methods take precedence.
    cls.def(nb::init<nb::object>(), "data"_a)
        .def(
            "__getitem__", [](R &r, nb::handle item) { return r.data.attr("get")(item); }, "item"_a)
        .def(
            "__setitem__", [](R &r, nb::handle item, nb::handle value) { r.data[item] = value; }, "item"_a, "value"_a)
        .def(
            "__getattr__", [](R &r, nb::handle item) { return r.data.attr("get")(item); }, "item"_a)
        .def("__str__", [](R &r) { return nb::str(r.data); })
        .def("__repr__", [](R &r) { return nb::repr(r.data); })
        .def_rw("data", &R::data);
}

// Each name becomes a read-write property on BarLikeDict2 that reads data.get(name) and writes
// data[name].
const char *const bar_fields[] = {"symbol",
                                  "eob",
                                  "bob",
                                  "open",
                                  "close",
                                  "high",
                                  "low",
                                  "volume",
                                  "amount",
                                  "pre_close",
                                  "position",
                                  "frequency",
                                  "receive_local_time"};

}  // namespace

NB_MODULE(nb_impl, m) {
    // Set first, because every binding below reads the module's globals through it.
    self_module = new nb::module_(nb::borrow<nb::module_>(m));
    // Resolved when the module is imported, so the import fails if qk.constant or the name is
    // missing.
    m.attr("CSDK_OPERATE_SUCCESS") = nb::module_::import_("qk.constant").attr("CSDK_OPERATE_SUCCESS");
    m.attr("IS_PY2") = false;
    m.attr("IS_PY3") = true;

    m.def("adapt_to_python3", &adapt_to_python3, "func"_a);

    m.def(
        "py_qki_history_bars_pb", [](const nb::bytes &req) { return request_response(qki_history_bars_pb, req); },
        "req"_a);
    m.def(
        "py_qki_history_ticks_pb", [](const nb::bytes &req) { return request_response(qki_history_ticks_pb, req); },
        "req"_a);
    m.def(
        "py_qki_get_instruments", [](const nb::bytes &req) { return request_response(qki_get_instruments, req); },
        "req"_a);
    // Calls pass through the adapter's nb::args/nb::kwargs first, then through nanobind's
    // conversion of req to bytes.
    m.attr("py_qki_place_order") = adapt_to_python3(
        nb::cpp_function([](const nb::bytes &req) { return request_response(qki_place_order_pb, req); },
                         nb::name("py_qki_place_order"), "req"_a));
    // The adapter forwards keywords as given, so they are matched against these twelve parameter
    // names by the inner function.
    m.attr("py_qki_set_backtest_config") = adapt_to_python3(nb::cpp_function(
        [](const nb::bytes &start_time, const nb::bytes &end_time, double initial_cash, double transaction_ratio,
           double commission_ratio, double commission_unit, double slippage_ratio, double option_float_margin_ratio1,
           double option_float_margin_ratio2, int adjust, int match_mode, int check_cache) {
            return qki_set_backtest_config(start_time.c_str(), end_time.c_str(), initial_cash, transaction_ratio,
                                           commission_ratio, commission_unit, slippage_ratio,
                                           option_float_margin_ratio1, option_float_margin_ratio2, adjust, match_mode,
                                           check_cache);
        },
        nb::name("py_qki_set_backtest_config"), "start_time"_a, "end_time"_a, "initial_cash"_a, "transaction_ratio"_a,
        "commission_ratio"_a, "commission_unit"_a, "slippage_ratio"_a, "option_float_margin_ratio1"_a,
        "option_float_margin_ratio2"_a, "adjust"_a, "match_mode"_a, "check_cache"_a));

    m.def(
        "py_qki_set_data_callback",
        [](nb::object pythonf) {
            // Replacing the handler drops the reference to the previous one.
            handler = std::move(pythonf);
            // Registered again on every call; the SDK holds this C function, and the handler lives
            // in the global.
            qki_set_event_callback_pb(callback_wrapper);
        },
        "pythonf"_a);
    m.def("py_qki_run", [] { return qki_run(); });

    auto object_cls = nb::class_<ObjectRecord>(m, "ObjectLikeDict2");
    record_methods(object_cls);

    auto bar_cls = nb::class_<BarRecord>(m, "BarLikeDict2");
    record_methods(bar_cls);
    // Only the bar class has membership. PySequence_Contains on a dict tests its keys, and its -1
    // on error becomes a raised Python exception.
    bar_cls.def(
        "__contains__",
        [](BarRecord &r, nb::handle key) {
            int found = PySequence_Contains(r.data.ptr(), key.ptr());
            if (found < 0) throw nb::python_error();
            return found == 1;
        },
        "key"_a);
    for (const char *name : bar_fields) {
        // Made once per field and captured by value in both lambdas, so no str is built on each
        // access.
        nb::str key(name);
        bar_cls.def_prop_rw(
            name, [key](BarRecord &r) { return r.data.attr("get")(key); },
            [key](BarRecord &r, nb::handle value) { r.data[key] = value; });
    }

    // Records hold references to Python objects that nanobind does not traverse; drop the handler at exit.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { handler.reset(); }));
}
