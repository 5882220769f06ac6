// Everything the module takes from the interpreter beyond its documented, stable interface: private
// functions, object layouts, and calls that differ between the interpreter versions the module is
// built for (3.11, 3.12, 3.13). Each use says why it is needed and what the public alternative is (or
// would cost). Nothing outside this header and its source file touches private interpreter API, object
// layouts or a version test.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

namespace z_ira::interpreter {

// --- small ints ---

// The value of an exact int of at most one 30-bit digit, which always fits 32 bits, read in place.
// PyLong_AsLong gives the same through a call and a general loop over the digits. 3.11 keeps the
// digit in ob_digit; 3.12 changed the layout and offers the "compact" value for it.
inline bool small_int(PyObject *o, int &out) {
    if (!PyLong_CheckExact(o)) return false;
    auto *number = reinterpret_cast<PyLongObject *>(o);
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(number)) return false;
    out = static_cast<int>(PyUnstable_Long_CompactValue(number));
#else
    Py_ssize_t size = Py_SIZE(o);
    if (size < -1 || size > 1) return false;
    int digit = size == 0 ? 0 : static_cast<int>(number->ob_digit[0]);
    out = size < 0 ? -digit : digit;
#endif
    return true;
}

// --- dicts ---

// A number that changes on every mutation of a dict, for the module's and the builtins' dicts: a
// cached lookup of a global stays right while the numbers of both are the ones it was made under. 3.11
// has it in the dict (ma_version_tag, a public field deprecated from 3.12); 3.12 and 3.13 count the
// changes a dict watcher reports, which the interpreter announces after any Python code that a key's
// comparison runs and before the change itself, so no lookup can see the old contents after it.
// watch() must have been called for the dict (a no-op on 3.11): 0, or -1 with an exception set.
int watch(PyObject *dict);
#if PY_VERSION_HEX >= 0x030C0000
struct Watched {
    PyObject *dict = nullptr;
    uint64_t changes = 0;
};
inline Watched watched[2];  // the module's dict and the builtins'
inline uint64_t dict_version(PyObject *dict) {
    return watched[0].dict == dict ? watched[0].changes : watched[1].changes;
}
#else
inline uint64_t dict_version(PyObject *dict) {
    _Py_COMP_DIAG_PUSH _Py_COMP_DIAG_IGNORE_DEPR_DECLS return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
    _Py_COMP_DIAG_POP
}
#endif

// --- the module definition ---

// The slot by which 3.12 asks a module whether it may be imported into more than one interpreter:
// yes, for interpreters that share the main interpreter's lock (the module refuses all but the first
// itself, in its own words); an interpreter with a lock of its own refuses the module before it runs.
// On 3.11, which has no such slot, it ends the list of slots.
#if PY_VERSION_HEX >= 0x030C0000
inline PyModuleDef_Slot interpreters_slot = {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED};
#else
inline PyModuleDef_Slot interpreters_slot = {0, nullptr};
#endif

// --- errors ---

// The pending exception, taken out of the thread state; put back with restore(). 3.12 holds it as one
// normalised object (PyErr_GetRaisedException); 3.11 as type, value and traceback (PyErr_Fetch, which
// 3.12 deprecates).
class Raised {
public:
    static Raised take() {
        Raised r;
#if PY_VERSION_HEX >= 0x030C0000
        r.value_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&r.type_, &r.value_, &r.traceback_);
#endif
        return r;
    }
    // Pending again, as a new reference each; this one still holds its own.
    void restore_copy() const {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(Py_XNewRef(value_));
#else
        PyErr_Restore(Py_XNewRef(type_), Py_XNewRef(value_), Py_XNewRef(traceback_));
#endif
    }
    // Pending again; this one is empty afterwards.
    void restore() {
        restore_copy();
        clear();
    }
    // The exception object itself, with its traceback (a new reference), or null.
    PyObject *exception() {
#if PY_VERSION_HEX < 0x030C0000
        PyErr_NormalizeException(&type_, &value_, &traceback_);
        if (value_ && traceback_) PyException_SetTraceback(value_, traceback_);
#endif
        return Py_XNewRef(value_);
    }

    Raised(Raised &&o) noexcept : type_(o.type_), value_(o.value_), traceback_(o.traceback_) {
        o.type_ = o.value_ = o.traceback_ = nullptr;
    }
    Raised(const Raised &) = delete;
    Raised &operator=(const Raised &) = delete;
    ~Raised() { clear(); }

private:
    Raised() = default;
    void clear() {
        Py_CLEAR(type_);
        Py_CLEAR(value_);
        Py_CLEAR(traceback_);
    }
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

// Appends an entry named `function` to the pending exception's traceback, as the functions of a
// Python module would show: a frame of an empty code object of that name. 3.11 and 3.12 export
// _PyTraceback_Add for it; 3.13 keeps it private, and the public calls it makes do the same.
void add_traceback_entry(const char *function, const char *file);

// --- types ---

// The attribute `name` of `type` by the interpreter's cached lookup along the MRO, unbound, or null
// (errors are swallowed). The public alternative, PyObject_GetAttr on the type, binds descriptors and
// raises, at several times the cost of a lookup made on every record read.
inline PyObject *lookup(PyTypeObject *type, PyObject *name) { return _PyType_Lookup(type, name); }

// A number that changes whenever the type or a base of it is modified, or 0 when the interpreter has
// given it none: a check of the type's contents is redone only when it changes. Public fields. 3.13
// no longer sets the flag that marked a valid tag: a tag of 0 is the only invalid one.
inline unsigned int version(PyTypeObject *type) {
#if PY_VERSION_HEX >= 0x030D0000
    return type->tp_version_tag;
#else
    return type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG ? type->tp_version_tag : 0;
#endif
}

// Where the slot that a member descriptor (a __slots__ entry) reads lies in an instance. Public layout;
// reading the descriptor's __offset__ attribute does not exist.
inline Py_ssize_t member_offset(PyObject *descr) {
    return reinterpret_cast<PyMemberDescrObject *>(descr)->d_member->offset;
}

// A read-only Py_ssize_t member, as a PyMemberDef spells it: 3.12 renamed the structmember.h names.
#if PY_VERSION_HEX >= 0x030C0000
inline constexpr int member_ssize_t = Py_T_PYSSIZET, member_readonly = Py_READONLY;
#else
inline constexpr int member_ssize_t = T_PYSSIZET, member_readonly = READONLY;
#endif

// A new type from a spec, or null with an exception set. On 3.11 PyType_FromSpec can fail for want of
// memory without setting one (an allocation it makes reports failure silently): that is a MemoryError.
inline PyObject *new_type(PyType_Spec *spec) {
    PyObject *type = PyType_FromSpec(spec);
    if (!type && !PyErr_Occurred()) PyErr_NoMemory();
    return type;
}

// --- builtin functions ---

using FastCall = _PyCFunctionFastWithKeywords;  // the signature of METH_FASTCALL | METH_KEYWORDS

// A builtin function's method definition: a field of the public object layout, which
// PyCFunction_GET_FUNCTION and friends read one member at a time.
inline PyMethodDef *method_of(PyObject *builtin) { return reinterpret_cast<PyCFunctionObject *>(builtin)->m_ml; }

// Gives a builtin function a vectorcall of its own. For METH_NOARGS the interpreter's own refuses
// arguments with messages of its own wording ("z_ira.f() takes no arguments"); there is no public
// way to choose them.
inline void set_vectorcall(PyObject *builtin, vectorcallfunc call) {
    reinterpret_cast<PyCFunctionObject *>(builtin)->vectorcall = call;
}

// --- threads ---

// The interpreter a thread state belongs to: a public field, which PyThreadState_GetInterpreter
// reads behind a function call.
inline PyInterpreterState *of(PyThreadState *state) { return state->interp; }

// The thread state that PyGILState_Ensure would use on this thread: the first one made for it, in any
// interpreter. Public; readable without the lock.
inline PyThreadState *own() { return PyGILState_GetThisThreadState(); }

// The thread state this thread runs Python code with right now (it holds that interpreter's lock), or
// null. PyGILState_Check answers for the main interpreter only (and not at all once a sub-interpreter
// has switched its check off).
//
// 3.12 keeps the current thread state per thread: it is this thread's, whichever interpreter it is in.
// In 3.11 it is the lock holder's, whichever thread that is, and that thread may be freeing it at this
// very moment: it is compared as a pointer with this thread's own, and its fields are read only when
// this thread's own belongs to another interpreter than `home` (a thread that also runs a
// sub-interpreter), where it may hold the lock with a second thread state of its own. A thread whose own
// state is `home`'s is taken to hold the lock only with that one.
inline PyThreadState *attached(PyInterpreterState *home) {
#if PY_VERSION_HEX >= 0x030D0000
    (void)home;
    return PyThreadState_GetUnchecked();
#elif PY_VERSION_HEX >= 0x030C0000
    (void)home;
    return _PyThreadState_UncheckedGet();
#else
    PyThreadState *current = _PyThreadState_UncheckedGet();
    if (!current) return nullptr;
    PyThreadState *mine = own();
    if (current == mine) [[likely]]
        return current;
    if (!mine || of(mine) == home) return nullptr;
    return current->thread_id == PyThread_get_thread_ident() ? current : nullptr;
#endif
}

// A new thread state of `interp` for this thread, the thread's own when it has none yet (so that
// PyGILState_Ensure inside the handler finds it), or null when it cannot be made. PyThreadState_New
// is the public call, but on 3.11 it dereferences its own result when the allocation failed:
// there _PyThreadState_Prealloc makes the state and reports failure, and _PyThreadState_SetCurrent
// does the rest of what PyThreadState_New does.
PyThreadState *new_thread_state(PyInterpreterState *interp);

// Whether the interpreter has begun to finalize or has finalized: no thread may take the lock any
// more (the interpreter would end a thread that tried). Public from 3.13 as Py_IsFinalizing.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return !Py_IsInitialized() || Py_IsFinalizing();
#else
    return !Py_IsInitialized() || _Py_IsFinalizing();
#endif
}

// Registers `fn(data)` to run at the start of the current interpreter's finalization, while every
// thread state still exists, other threads may still take the lock, and this thread holds it: 0, or -1
// with an exception set. Through the atexit module on every version: the native per-interpreter hook
// of 3.12 and 3.13 (_Py_AtExit, PyUnstable_AtExit) runs only once the interpreter is finalizing, when
// a thread that asks for the lock is ended by the interpreter.
int at_exit(void (*fn)(void *), void *data);

// --- class statements ---

// 3.13's compiler puts two names of its own into a class statement's namespace after the body's:
// __static_attributes__, the names the class's functions assign through `self.` (a record's __init__
// assigns self.data), and __firstlineno__, the statement's first line in its source file. The record
// classes have no source file, so they carry the first and not the second.
inline constexpr bool class_statement_names_static_attributes = PY_VERSION_HEX >= 0x030D0000;

}  // namespace z_ira::interpreter
