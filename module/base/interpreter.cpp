#include "interpreter.hpp"

#include "ref.hpp"

#include <frameobject.h>

#if PY_VERSION_HEX < 0x030C0000
// Exported by 3.11, declared only in its internal headers: what PyThreadState_New does after making
// the state (binds it to this thread for PyGILState_* when the thread has none yet).
extern "C" PyAPI_FUNC(void) _PyThreadState_SetCurrent(PyThreadState *tstate);
#endif

namespace z_ira::interpreter {

#if PY_VERSION_HEX >= 0x030C0000
namespace {

// Counts each change of a watched dict; runs with the lock held and never fails.
int count_change(PyDict_WatchEvent, PyObject *dict, PyObject *, PyObject *) {
    for (Watched &w : watched) {
        if (w.dict == dict) w.changes++;
    }
    return 0;
}

int watcher = -1;

}  // namespace

int watch(PyObject *dict) {
    if (watcher < 0 && (watcher = PyDict_AddWatcher(count_change)) < 0) return -1;
    // The builtins' dict is watched first and stays; a module's dict replaces the one before it.
    Watched &slot = watched[0].dict == nullptr || watched[0].dict == dict ? watched[0] : watched[1];
    if (slot.dict != dict && PyDict_Watch(watcher, dict) < 0) return -1;
    slot.dict = dict;
    slot.changes++;  // a cache made for whatever this slot watched before is stale
    return 0;
}
#else
int watch(PyObject *) { return 0; }
#endif

void add_traceback_entry(const char *function, const char *file) {
    Raised raised = Raised::take();
    Owned globals(PyDict_New());
    Owned code(globals ? reinterpret_cast<PyObject *>(PyCode_NewEmpty(file, function, 0)) : nullptr);
    Owned frame(code ? reinterpret_cast<PyObject *>(PyFrame_New(
                           PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(code.get()), globals.get(), nullptr))
                     : nullptr);
    PyErr_Clear();  // without memory for the entry, the exception goes on without it
    raised.restore();
    if (frame && PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame.get())) < 0) PyErr_Clear();
}

PyThreadState *new_thread_state(PyInterpreterState *interp) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyThreadState_New(interp);
#else
    PyThreadState *state = _PyThreadState_Prealloc(interp);
    if (state) _PyThreadState_SetCurrent(state);
    return state;
#endif
}

namespace {

using Hook = void (*)(void *);

// The atexit callable: a builtin whose self is a capsule holding the hook and its data.
PyObject *run_hook(PyObject *capsule, PyObject *) {
    auto hook = reinterpret_cast<Hook>(PyCapsule_GetPointer(capsule, "z_ira.at_exit"));
    if (!hook) return nullptr;
    hook(PyCapsule_GetContext(capsule));
    Py_RETURN_NONE;
}

PyMethodDef hook_def = {"at_exit", run_hook, METH_NOARGS, nullptr};

}  // namespace

int at_exit(void (*fn)(void *), void *data) {
    Owned capsule(PyCapsule_New(reinterpret_cast<void *>(fn), "z_ira.at_exit", nullptr));
    if (!capsule || PyCapsule_SetContext(capsule.get(), data) < 0) return -1;
    Owned callable(PyCFunction_New(&hook_def, capsule.get()));
    Owned atexit(callable ? PyImport_ImportModule("atexit") : nullptr);
    Owned done(atexit ? PyObject_CallMethod(atexit.get(), "register", "O", callable.get()) : nullptr);
    return done ? 0 : -1;
}

}  // namespace z_ira::interpreter
