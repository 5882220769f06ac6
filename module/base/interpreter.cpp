#include "interpreter.hpp"

#include "ref.hpp"

// Exported by 3.11, declared only in its internal headers: what PyThreadState_New does after making
// the state (binds it to this thread for PyGILState_* when the thread has none yet).
extern "C" PyAPI_FUNC(void) _PyThreadState_SetCurrent(PyThreadState *tstate);

namespace z_ira::interpreter {

PyThreadState *new_thread_state(PyInterpreterState *interp) {
    PyThreadState *state = _PyThreadState_Prealloc(interp);
    if (state) _PyThreadState_SetCurrent(state);
    return state;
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
