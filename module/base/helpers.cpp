// The Python-level helpers: the platform tests, the str-to-ASCII adapter and the status checks.
#include "helpers.hpp"

#include "call.hpp"
#include "state.hpp"

#include <vector>

namespace z_ira {

namespace {

// --- platform tests ---

PyObject *system_name_is(PyObject *expected) {
    // Held as a strong reference because the uname call runs Python code that may rebind the
    // global.
    Owned platform = state().globals.platform.hold();
    if (!platform) return nullptr;
    Owned uname(PyObject_CallMethodNoArgs(platform.get(), state().names.uname.get()));
    if (!uname) return nullptr;
    // An exact non-empty tuple is read directly; any other result, tuple subclasses included, goes
    // through sequence indexing.
    Owned system(PyTuple_CheckExact(uname.get()) && PyTuple_GET_SIZE(uname.get()) > 0
                     ? Py_NewRef(PyTuple_GET_ITEM(uname.get(), 0))
                     : PySequence_GetItem(uname.get(), 0));
    if (!system) return nullptr;
    Owned lowered(PyObject_CallMethodNoArgs(system.get(), state().names.lower.get()));
    if (!lowered) return nullptr;
    // Returns whatever the comparison gives, normally True or False.
    return PyObject_RichCompare(lowered.get(), expected, Py_EQ);
}

PyObject *is_windows(PyObject *, PyObject *) {
    PyObject *result = system_name_is(state().names.windows.get());
    // On failure the pending exception gets the entry "z_ira.is_windows".
    return result ? result : traceback("is_windows");
}

PyObject *is_linux(PyObject *, PyObject *) {
    PyObject *result = system_name_is(state().names.linux_.get());
    return result ? result : traceback("is_linux");
}

// --- the adapter ---

// adapt_to_python3 returns a builtin function named "wrapper" bound to a Closure that holds `func`.
// Bound to an object whose type is called "adapt_to_python3.<locals>", the builtin's qualified name
// is "adapt_to_python3.<locals>.wrapper"; being a builtin, the interpreter calls it by its fastest
// route, as it does the bindings themselves.
struct Closure {
    // A strong reference, dropped by closure_clear.
    PyObject_HEAD PyObject *func;
    // Null when func is not one of the module's adapted bindings, as ascii_variant returns.
    interpreter::FastCall ascii;  // func's in-place variant, when func is one of our bindings
};

// str.encode("ascii"), going through the method only for subclasses, which may override it.
PyObject *encode_ascii(PyObject *s) {
    // A str subclass goes through its own encode("ascii"); an exact ASCII str is copied byte for
    // byte; an exact non-ASCII str reaches the codec, which raises UnicodeEncodeError.
    if (!PyUnicode_CheckExact(s))
        return PyObject_CallMethodOneArg(s, state().names.encode.get(), state().names.ascii.get());
    if (PyUnicode_IS_ASCII(s))
        return PyBytes_FromStringAndSize(static_cast<const char *>(PyUnicode_DATA(s)), PyUnicode_GET_LENGTH(s));
    return PyUnicode_AsEncodedString(s, "ascii", nullptr);
}

// Calls func; our own bindings are entered directly, skipping a second dispatch.
PyObject *forward(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // Only an exact builtin with exactly the fastcall and keywords flags is entered directly;
    // every other callable goes through vectorcall.
    if (PyCFunction_CheckExact(func) && PyCFunction_GET_FLAGS(func) == (METH_FASTCALL | METH_KEYWORDS)) {
        auto meth =
            reinterpret_cast<interpreter::FastCall>(reinterpret_cast<void (*)(void)>(PyCFunction_GET_FUNCTION(func)));
        return meth(PyCFunction_GET_SELF(func), args, nargs, kwnames);
    }
    return PyObject_Vectorcall(func, args, static_cast<size_t>(nargs), kwnames);
}

// Calls func with every str argument replaced by its ASCII bytes, from position `first` on.
PyObject *call_encoded(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Py_ssize_t total,
                       Py_ssize_t first) {
    // Up to 16 arguments use stack arrays; more use the heap vectors.
    constexpr Py_ssize_t small = 16;
    PyObject *stack[small];
    Owned keep_small[small];
    std::vector<PyObject *> heap;
    std::vector<Owned> keep_heap;
    PyObject **buf = stack;
    Owned *keep = keep_small;
    if (total > small) {
        heap.resize(total);
        keep_heap.resize(total);
        buf = heap.data();
        keep = keep_heap.data();
    }
    for (Py_ssize_t i = 0; i < total; i++) {
        buf[i] = args[i];
        // keep owns each new bytes object until forward returns; if an encoding fails, the ones
        // already made are released by the Owned destructors.
        if (i >= first && PyUnicode_Check(args[i])) {
            if (!(keep[i] = Owned(encode_ascii(args[i])))) return nullptr;
            buf[i] = keep[i].get();
        }
    }
    return forward(func, buf, nargs, kwnames);
}

PyObject *wrapper(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    auto *closure = reinterpret_cast<Closure *>(self);
    PyObject *func = closure->func;
    PyObject *result = nullptr;
    // py2 stays -1 when IS_PY2 is missing or its truth test fails; result then stays null, and the
    // pending exception gets the wrapper's traceback entry.
    PyObject *is_py2 = state().globals.is_py2.get();
    int py2 = is_py2 ? truth(is_py2) : -1;
    if (py2 == 0) {
        // Keyword values follow the positional ones in args, so total counts both, and str keyword
        // values are encoded too.
        Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
        Py_ssize_t first = total;
        bool plain_ascii = true;  // every str exact and ASCII
        // Scanning from the end leaves first at the lowest str position: for (1, "a", 2, "b"),
        // first is 1 and total is 4.
        for (Py_ssize_t i = total; i-- > 0;) {
            if (!PyUnicode_Check(args[i])) continue;
            first = i;
            plain_ascii = plain_ascii && PyUnicode_CheckExact(args[i]) && PyUnicode_IS_ASCII(args[i]);
        }
        if (first == total)  // no str: the caller's own arguments go through untouched
            result = forward(func, args, nargs, kwnames);
        else if (plain_ascii && closure->ascii)
            result = closure->ascii(PyCFunction_GET_SELF(func), args, nargs, kwnames);
        else
            result = call_encoded(func, args, nargs, kwnames, total, first);
    } else if (py2 > 0) {
        // When IS_PY2 is true, the arguments are passed on unchanged, str included.
        result = forward(func, args, nargs, kwnames);
    }
    return result ? result : traceback("adapt_to_python3.wrapper");
}

// One static definition is shared by every wrapper; each differs only in the closure bound as
// self.
PyMethodDef wrapper_def = {"wrapper", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(wrapper)),
                           METH_FASTCALL | METH_KEYWORDS, "wrapper($self, /, *args, **kwargs)\n--\n\n"};

int closure_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(reinterpret_cast<Closure *>(self)->func);
    // The closure type is a heap type, so each instance also holds its type, which closure_dealloc
    // releases.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int closure_clear(PyObject *self) {
    Py_CLEAR(reinterpret_cast<Closure *>(self)->func);
    return 0;
}

void closure_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    // Untracked before clearing, so the collector never visits a half-cleared object.
    PyObject_GC_UnTrack(self);
    closure_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot closure_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void *>(closure_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(closure_clear)},
    {Py_tp_dealloc, reinterpret_cast<void *>(closure_dealloc)},
    {0, nullptr},
};

// Instances cannot be made from Python; adapt_to_python3 is the only place that creates them.
PyType_Spec closure_spec = {"z_ira.adapt_to_python3_closure", sizeof(Closure), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, closure_slots};

constexpr const char *adapt_params[] = {"func"};
Signature adapt_sig{"adapt_to_python3", adapt_params, 1};

PyObject *adapt_to_python3(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *slots[1];
    PyObject *const *bound = bind(adapt_sig, args, nargs, kwnames, slots);
    if (!bound) return traceback(adapt_sig.name);
    // func and ascii are filled in before PyObject_GC_Track, so closure_traverse never reads an
    // unset pointer.
    auto *closure = PyObject_GC_New(Closure, state().adapter_closure_type);
    if (!closure) return traceback(adapt_sig.name);
    closure->func = Py_NewRef(bound[0]);
    closure->ascii = state().definitions.ascii_variant(bound[0]);
    PyObject_GC_Track(closure);
    // held drops this function's reference after PyCFunction_NewEx takes its own, and frees the
    // closure if NewEx fails.
    Owned held(reinterpret_cast<PyObject *>(closure));
    PyObject *result = PyCFunction_NewEx(&wrapper_def, held.get(), state().names.module_name.get());
    return result ? result : traceback(adapt_sig.name);
}

// --- status checks ---

constexpr const char *status_params[] = {"status", "cfunname"};
// Only the first of the two listed names, status, belongs to c_status_ok.
Signature status_ok_sig{"c_status_ok", status_params, 1};
PyObject *status_fail_defaults[1];
// Two parameters, the last one with a default, filled in by init_helpers.
Signature status_fail_sig{"c_status_fail", status_params, 2, 1, status_fail_defaults};

PyObject *c_status_ok(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *slots[1];
    PyObject *const *bound = bind(status_ok_sig, args, nargs, kwnames, slots);
    // Held so that the comparison, which may run Python code, cannot drop the value it is
    // comparing against.
    Owned success = bound ? state().globals.success.hold() : Owned();
    PyObject *result = success ? PyObject_RichCompare(bound[0], success.get(), Py_EQ) : nullptr;
    return result ? result : traceback(status_ok_sig.name);
}

// Logs "invoke c fun..." with the SDK's text for a failing status; returns the != result.
PyObject *log_failure(PyObject *status, PyObject *cfunname) {
    Owned success = state().globals.success.hold();
    if (!success) return nullptr;
    Owned isfail(PyObject_RichCompare(status, success.get(), Py_NE));
    if (!isfail) return nullptr;
    int failed = truth(isfail.get());
    // When the status is not a failure, the != result (e.g. False) is returned without logging; if
    // the truth test errors, null is returned.
    if (failed <= 0) return failed < 0 ? nullptr : isfail.release();

    // The text comes from the module global py_qki_strerror, so rebinding that name changes what
    // gets logged.
    Owned strerror = state().globals.strerror.hold();
    if (!strerror) return nullptr;
    Owned text(PyObject_CallOneArg(strerror.get(), status));
    if (!text) return nullptr;
    Owned info(PyObject_CallMethodOneArg(text.get(), state().names.decode.get(), state().names.utf8.get()));
    if (!info) return nullptr;
    // An empty cfunname, the default, selects the template without a function name.
    int named = truth(cfunname);
    if (named < 0) return nullptr;
    Owned message(named ? PyObject_CallMethodObjArgs(state().names.failure_with_name.get(), state().names.format.get(),
                                                     cfunname, status, info.get(), nullptr)
                        : PyObject_CallMethodObjArgs(state().names.failure_without_name.get(),
                                                     state().names.format.get(), status, info.get(), nullptr));
    if (!message) return nullptr;
    Owned logger = state().globals.logger.hold();
    if (!logger) return nullptr;
    Owned debug(PyObject_GetAttr(logger.get(), state().names.debug.get()));
    if (!debug) return nullptr;
    // The logger's debug result is discarded; only a raised exception counts.
    Owned ignored(PyObject_CallOneArg(debug.get(), message.get()));
    if (!ignored) return nullptr;
    return isfail.release();
}

PyObject *c_status_fail(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *slots[2];
    PyObject *const *bound = bind_complete(status_fail_sig, args, nargs, kwnames, slots);
    PyObject *result = bound ? log_failure(bound[0], bound[1]) : nullptr;
    return result ? result : traceback(status_fail_sig.name);
}

const std::array<Entry, 5> defs = [] {
    std::array<Entry, 5> all{
        entry("is_windows", is_windows),
        entry("is_linux", is_linux),
        entry("adapt_to_python3", adapt_to_python3, &adapt_sig),
        entry("c_status_ok", c_status_ok, &status_ok_sig),
        entry("c_status_fail", c_status_fail, &status_fail_sig),
    };
    // The three docstrings are stored as the whole of each docstring text; doc_of puts the
    // generated signature before them.
    all[2].doc = "\n     使被装饰的函数同时兼容 Python 3 与 Python 2\n     ";
    all[3].doc = "\n    c api 调用返回值status是否ok\n    ";
    all[4].doc = "\n    c api 调用返回值status是否fail\n    ";
    // Given explicitly, because the parameter list alone cannot state the '' default.
    all[4].signature = "($module, status, cfunname='')";
    return all;
}();

}  // namespace

int init_helpers() {
    // The default is set here, before any call to c_status_fail can bind it.
    status_fail_defaults[0] = state().names.empty.get();
    PyTypeObject *&closure_type = state().adapter_closure_type;
    // The closure type is made once and kept in the state, so running initialisation again reuses
    // it.
    if (!closure_type) {
        Owned type(interpreter::new_type(&closure_spec));
        // Renaming the type's __qualname__ gives the wrapper the qualified name described at
        // Closure; on failure, Owned frees the new type.
        if (!type || PyObject_SetAttrString(type.get(), "__qualname__", state().names.adapter_locals.get()) < 0)
            return -1;
        closure_type = reinterpret_cast<PyTypeObject *>(type.release());
    }
    return 0;
}

// A view over the static array, which lives for the process.
std::span<const Entry> helper_functions() { return defs; }

}  // namespace z_ira
