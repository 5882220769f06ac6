// Everything the module takes from the interpreter beyond its documented, stable interface: private
// functions, object layouts and calls whose behaviour differs between versions. Each use says why it
// is needed and what the public alternative is (or would cost). Nothing outside this header touches
// private interpreter API or object layouts.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <structmember.h>

#include <cstdint>

namespace z_ira::interpreter {

// --- small ints ---

// The value of an exact int of at most one 30-bit digit, which always fits 32 bits: the digit read
// in place. PyLong_AsLong gives the same through a call and a general loop over the digits.
inline bool small_int(PyObject *o, int &out) {
    if (!PyLong_CheckExact(o)) return false;
    Py_ssize_t size = Py_SIZE(o);
    if (size < -1 || size > 1) return false;
    int digit = size == 0 ? 0 : static_cast<int>(reinterpret_cast<PyLongObject *>(o)->ob_digit[0]);
    out = size < 0 ? -digit : digit;
    return true;
}

// --- dicts ---

// A tag that changes on every mutation of the dict: a cached lookup of a global stays right while the
// tags of the module's and the builtins' dicts are the ones it was made under. Public field, deprecated
// after 3.11; the alternative is a dict lookup at every use.
inline uint64_t dict_version(PyObject *dict) {
    _Py_COMP_DIAG_PUSH _Py_COMP_DIAG_IGNORE_DEPR_DECLS return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
    _Py_COMP_DIAG_POP
}

// --- tracebacks ---

// Appends an entry named `function` to the pending exception's traceback, as the functions of a
// Python module would show. The public way is to make a code object and a frame by hand.
inline void add_traceback_entry(const char *function, const char *file) { _PyTraceback_Add(function, file, 0); }

// --- types ---

// The attribute `name` of `type` by the interpreter's cached lookup along the MRO, unbound, or null
// (errors are swallowed). The public alternative, PyObject_GetAttr on the type, binds descriptors and
// raises, at several times the cost of a lookup made on every record read.
inline PyObject *lookup(PyTypeObject *type, PyObject *name) { return _PyType_Lookup(type, name); }

// A number that changes whenever the type or a base of it is modified, or 0 when the interpreter has
// given it none: a check of the type's contents is redone only when it changes. Public fields.
inline unsigned int version(PyTypeObject *type) {
    return type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG ? type->tp_version_tag : 0;
}

// Where the slot that a member descriptor (a __slots__ entry) reads lies in an instance. Public layout;
// reading the descriptor's __offset__ attribute does not exist.
inline Py_ssize_t member_offset(PyObject *descr) {
    return reinterpret_cast<PyMemberDescrObject *>(descr)->d_member->offset;
}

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

// The thread state this thread runs Python code with right now (it holds that interpreter's lock),
// or null. PyGILState_Check answers for the main interpreter only (and not at all once a
// sub-interpreter has switched its check off). In 3.11 the current thread state is the lock holder's,
// whichever thread that is, and that thread may be freeing it at this very moment: it is compared as a
// pointer with this thread's own, and its fields are read only when this thread's own belongs to
// another interpreter than `home` (a thread that also runs a sub-interpreter), where it may hold the
// lock with a second thread state of its own. A thread whose own state is `home`'s is taken to hold
// the lock only with that one.
inline PyThreadState *attached(PyInterpreterState *home) {
    PyThreadState *current = _PyThreadState_UncheckedGet();
    if (!current) return nullptr;
    PyThreadState *mine = own();
    if (current == mine) [[likely]]
        return current;
    if (!mine || of(mine) == home) return nullptr;
    return current->thread_id == PyThread_get_thread_ident() ? current : nullptr;
}

// A new thread state of `interp` for this thread, the thread's own when it has none yet (so that
// PyGILState_Ensure inside the handler finds it), or null when it cannot be made. PyThreadState_New
// is the public call, but on 3.11 it dereferences its own result when the allocation failed;
// _PyThreadState_Prealloc makes the state and reports failure, and _PyThreadState_SetCurrent then does
// the rest of what PyThreadState_New does.
PyThreadState *new_thread_state(PyInterpreterState *interp);

// Whether the interpreter has begun to finalize or has finalized: no thread may take the lock any
// more (the interpreter would end a thread that tried). Public from 3.13 as Py_IsFinalizing.
inline bool finalizing() { return !Py_IsInitialized() || _Py_IsFinalizing(); }

// Registers `fn(data)` to run at the start of the current interpreter's finalization, while every
// thread state still exists and this thread holds the lock: 0, or -1 with an exception set. 3.11 has
// no native per-interpreter hook (_Py_AtExit arrives in 3.12): the atexit module's.
int at_exit(void (*fn)(void *), void *data);

}  // namespace z_ira::interpreter
