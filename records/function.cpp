/*
 * Defines the native function type whose objects sit in a class namespace and act like Python
 * functions. Each object holds its vectorcall entry and a pointer to a FunctionSpec. A call binds
 * the arguments to the spec's signature in a stack buffer, runs the spec's body, and on failure
 * adds a traceback entry under the qualified name. prepare() must build the spec's strings before
 * the name getters, repr or reduce read them, and make_function_type() must run before
 * new_function().
 */
#include "function.hpp"

#include "../module/base/errors.hpp"
#include "../module/base/interpreter.hpp"
#include "../module/base/state.hpp"

#include <cstddef>

namespace z_ira {

namespace {

struct Function {
    // The entry the interpreter calls directly, found through __vectorcalloffset__; new_function
    // sets it to call.
    PyObject_HEAD vectorcallfunc vectorcall;
    FunctionSpec *spec;
};

FunctionSpec &spec_of(PyObject *self) { return *reinterpret_cast<Function *>(self)->spec; }

PyObject *call(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    FunctionSpec &spec = spec_of(self);
    PyObject *slots[max_params];
    // The bound arguments are in parameter order, self first; bind returns null on a missing,
    // duplicate or unknown argument.
    PyObject *const *bound = bind(spec.sig, args, PyVectorcall_NARGS(nargsf), kwnames, slots);
    PyObject *result = bound ? spec.run(spec, bound) : nullptr;
    // A null from either binding or the body gets a traceback entry named by the qualified name.
    return result ? result : traceback(spec.qualname.c_str());
}

// As a function of a class statement: read through an instance, a method bound to it; read through
// the class (or with None), the function itself.
PyObject *descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *repr(PyObject *self) { return PyUnicode_FromFormat("<function %U at %p>", spec_of(self).qualname_str, self); }

PyObject *get_name(PyObject *self, void *) { return Py_NewRef(spec_of(self).name_str); }
PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(spec_of(self).qualname_str); }
// Every function reports the module name kept in the shared state, whatever its spec.
PyObject *get_module(PyObject *, void *) { return Py_NewRef(state().names.module_name.get()); }
PyObject *get_doc(PyObject *, void *) { Py_RETURN_NONE; }
PyObject *get_text_signature(PyObject *self, void *) { return Py_NewRef(spec_of(self).text_signature); }

// Pickled by reference, as functions are: the module's attribute of that qualified name.
PyObject *reduce(PyObject *self, PyObject *) { return Py_NewRef(spec_of(self).qualname_str); }

PyGetSetDef getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Exposing this offset is what lets the interpreter find the vectorcall entry for this heap type.
PyMemberDef members[] = {
    {"__vectorcalloffset__", interpreter::member_ssize_t, offsetof(Function, vectorcall), interpreter::member_readonly,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Calls through tp_call with a tuple and dict reach the same entry: PyVectorcall_Call reads the
// pointer at the exposed offset.
PyType_Slot slots[] = {
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void *>(descr_get)},
    {Py_tp_repr, reinterpret_cast<void *>(repr)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {Py_tp_members, members},
    {0, nullptr},
};

// A method descriptor in the interpreter's sense: calling it with the instance first is what
// calling the bound method would do, so the interpreter's own slots call it without binding.
PyType_Spec type_spec = {"z_ira.record_function", sizeof(Function), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                             Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                         slots};

}  // namespace

int FunctionSpec::prepare() {
    if (sig.intern() < 0) return -1;
    // Each string is made only while still null, so a retry after a failure keeps what was already
    // made.
    if (!name_str && !(name_str = intern(sig.name))) return -1;
    if (!qualname_str && !(qualname_str = PyUnicode_FromString(qualname.c_str()))) return -1;
    if (!text_signature) {
        std::string text = "(";
        // For params "self" and "item" this builds "(self, item)"; with no params it builds "()".
        for (Py_ssize_t i = 0; i < sig.count; i++) (text += i ? ", " : "") += sig.params[i];
        if (!(text_signature = PyUnicode_FromString((text + ")").c_str()))) return -1;
    }
    return 0;
}

int make_function_type() {
    PyTypeObject *&type = state().record_function_type;
    // Made once and cached in the shared state; later calls reuse it.
    if (!type) type = reinterpret_cast<PyTypeObject *>(interpreter::new_type(&type_spec));
    return type ? 0 : -1;
}

PyObject *new_function(FunctionSpec &spec) {
    Function *f = PyObject_New(Function, state().record_function_type);
    if (!f) return nullptr;
    f->vectorcall = call;
    // The spec is not owned or copied: it must outlive every object that points at it.
    f->spec = &spec;
    return reinterpret_cast<PyObject *>(f);
}

}  // namespace z_ira
