// The four market-data record classes.
//
// Each class is an ordinary class: it is made by calling type() with the namespace a class statement
// would give it, so instance layout, garbage collection, subclassing and the class __dict__ are the
// interpreter's own. The methods and property accessors in that namespace are native functions that
// behave as the functions of a class statement (function.hpp). Beneath them, the class's type slots
// are set by hand to native code that does the same work without calling through the namespace; the
// interpreter derives a subclass's slots afresh from the namespace, and does the same for a class
// whose dunder is assigned, so an override behaves as it does on any Python class.
//
// Attribute assignment is the exception: object.__setattr__ refuses to work on a class whose setattr
// slot is native, so the class keeps the interpreter's own slot, which calls __setattr__.
#include "records.hpp"

#include "function.hpp"

#include "../module/base/errors.hpp"
#include "../module/base/forever.hpp"
#include "../module/base/interpreter.hpp"
#include "../module/base/signature.hpp"
#include "../module/base/state.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace z_ira {

namespace {

// --- what the classes hold ---

enum Method : std::size_t { Init, GetItem, GetAttr, SetItem, SetAttr, Str, Repr, Contains, MethodCount };

struct Callable;
using Body = PyObject *(*)(Callable &c, PyObject *const *args);  // args[0] is self

struct MethodDecl {
    const char *name;
    std::span<const char *const> params;
    Body body;
};

struct ClassDecl {
    const char *name;
    std::span<const Method> methods;      // in namespace order
    std::span<const char *const> fields;  // property names, which are also their mapping keys
    bool setters;                         // the field properties have a setter
};

constexpr Method plain_methods[] = {Init, GetItem, GetAttr, SetItem, SetAttr, Str, Repr};
constexpr Method field_methods[] = {Init, GetItem, SetItem, GetAttr, SetAttr, Str, Repr};
constexpr Method bar_methods[] = {Init, GetItem, SetItem, Contains, GetAttr, SetAttr, Str, Repr};

constexpr const char *bar_fields[] = {"symbol",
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
constexpr const char *tick_fields[] = {
    "quotes",     "symbol",     "created_at",   "price",       "open",        "high",       "low",
    "cum_volume", "cum_amount", "cum_position", "last_amount", "last_volume", "trade_type", "receive_local_time"};
constexpr const char *quote_fields[] = {"bid_p", "bid_v", "ask_p", "ask_v"};

// In the order the module creates them.
constexpr ClassDecl class_decls[] = {
    {"QuoteItemLikeDict2", field_methods, quote_fields, false},
    {"TickLikeDict2", field_methods, tick_fields, true},
    {"BarLikeDict2", bar_methods, bar_fields, true},
    {"ObjectLikeDict2", plain_methods, {}, false},
};
constexpr std::size_t class_count = std::size(class_decls);

// --- per-class state ---

struct RecordClass;

// A method or a field accessor: what its function object runs.
struct Callable : FunctionSpec {
    Callable(RecordClass *owner, Body body, Signature signature, std::string qualified)
        : FunctionSpec(signature, &run_body, std::move(qualified)), cls(owner), body(body) {}

    static PyObject *run_body(FunctionSpec &spec, PyObject *const *args) {
        auto &c = static_cast<Callable &>(spec);
        return c.body(c, args);
    }

    RecordClass *cls;
    Body body;
    PyObject *key = nullptr;  // accessors: the mapping key
};

// A class's field properties by identity, each with its getter: attribute reads that find one of
// them answer from the mapping without calling through the property.
class PropertyTable {
public:
    void clear() {
        for (Entry &e : entries_) Py_CLEAR(e.property);
    }
    void add(PyObject *property, Callable *getter) {
        std::size_t i = home(property);
        while (entries_[i].property) i = (i + 1) % size;
        entries_[i] = {Py_NewRef(property), getter};  // held, so that no other object takes its address
    }
    Callable *getter(PyObject *descr) const {
        for (std::size_t i = home(descr); entries_[i].property; i = (i + 1) % size) {
            if (entries_[i].property == descr) return entries_[i].getter;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t size = 32;  // more than twice the largest number of fields
    static std::size_t home(PyObject *p) { return (reinterpret_cast<std::uintptr_t>(p) >> 4) % size; }
    struct Entry {
        PyObject *property = nullptr;
        Callable *getter = nullptr;
    };
    std::array<Entry, size> entries_{};
};

struct RecordClass {
    RecordClass(const ClassDecl &s) : decl(s), global(s.name) {}  // implicit: the table is made from the declarations

    const ClassDecl &decl;
    Global global;            // the module global the methods name their class by, as in super(BarLikeDict2, self)
    initproc init = nullptr;  // the class's own tp_init, while nobody replaced it
    PyTypeObject *type = nullptr;
    PyObject *member = nullptr;      // the descriptor of the `data` slot
    Py_ssize_t offset = 0;           // where that slot lies in an instance
    PyObject *setattr = nullptr;     // the class's own __setattr__
    unsigned int version = 0;        // type version under which the class was last found as created
    std::deque<Callable> callables;  // stable addresses: function objects point at them
    Callable *methods[MethodCount] = {};
    PyObject *functions[MethodCount] = {};                     // the methods' function objects in the namespace
    std::vector<std::pair<Callable *, Callable *>> accessors;  // by field: getter, setter or null
    PropertyTable properties;
};

// The state outlives any class built from it: a class left over from a failed initialisation keeps
// pointing at it. Python references here are held for the process and never released.
Forever<std::array<RecordClass, class_count>> record_classes{class_decls[0], class_decls[1], class_decls[2],
                                                             class_decls[3]};
RecordClass &classes(std::size_t index) { return (*record_classes)[index]; }

Names &names() { return state().names; }

// --- the record's mapping ---

PyObject *&data_slot(PyObject *self, Py_ssize_t offset) {
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + offset);
}

// Whether the class is still as created: `data` resolves to its slot, __setattr__ to its own
// function, __getattribute__ to object's, object is its only base, and records are still made by
// object's __new__ and the class's own __init__. Checked once per version of the type, which changes
// with every modification of the class.
[[gnu::noinline]] bool check_as_created(RecordClass &cls) {
    PyTypeObject *tp = cls.type;
    bool current = interpreter::lookup(tp, names().data.get()) == cls.member &&
                   interpreter::lookup(tp, names().setattr.get()) == cls.setattr &&
                   interpreter::lookup(tp, names().getattribute.get()) == state().object_getattribute &&
                   PyTuple_GET_SIZE(tp->tp_mro) == 2 && tp->tp_new == PyBaseObject_Type.tp_new &&
                   tp->tp_init == cls.init;
    cls.version = current ? interpreter::version(tp) : 0;
    return current;
}

inline bool as_created(RecordClass &cls) {
    if (cls.version != 0 && interpreter::version(cls.type) == cls.version) [[likely]]
        return true;
    return check_as_created(cls);
}

// `self.data` as the record's own __getattribute__ answers it (a subclass's override, a property named
// `data`), but without falling back to __getattr__: an unset field raises AttributeError rather than
// asking the mapping for "data" without end. The interpreter's own lookup, step for step.
[[gnu::noinline]] PyObject *read_data(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject *getattribute = interpreter::lookup(tp, names().getattribute.get());
    if (!getattribute || getattribute == state().object_getattribute)
        return PyObject_GenericGetAttr(self, names().data.get());
    Owned held = Owned::borrow(getattribute);
    Owned bound;
    if (descrgetfunc get = Py_TYPE(getattribute)->tp_descr_get) {
        bound = Owned(get(getattribute, self, reinterpret_cast<PyObject *>(tp)));
        if (!bound) return nullptr;
    }
    return PyObject_CallOneArg(bound ? bound.get() : getattribute, names().data.get());
}

// `self.data`, a new reference: the field itself for a record of the class as created.
inline PyObject *mapping_of(RecordClass &cls, PyObject *self) {
    if (Py_TYPE(self) == cls.type && as_created(cls)) [[likely]] {
        if (PyObject *m = data_slot(self, cls.offset)) return Py_NewRef(m);
    }
    return read_data(self);
}

// Each operation below holds the mapping for its call: the mapping's code may rebind the record's
// field. A mapping other than a dict may lead back into a record (a record over itself, or over a
// chain of records), so that call counts against the recursion limit.

// self.data.get(key)
PyObject *lookup(RecordClass &cls, PyObject *self, PyObject *key) {
    Owned m(mapping_of(cls, self));
    if (!m) return nullptr;
    if (PyDict_CheckExact(m.get())) [[likely]] {
        if (PyObject *v = PyDict_GetItemWithError(m.get(), key)) return Py_NewRef(v);
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    RecursionGuard guard;
    return guard ? PyObject_CallMethodOneArg(m.get(), names().get.get(), key) : nullptr;
}

// self.data[key] = value
int store(RecordClass &cls, PyObject *self, PyObject *key, PyObject *value) {
    Owned m(mapping_of(cls, self));
    if (!m) return -1;
    if (PyDict_CheckExact(m.get())) [[likely]]
        return PyDict_SetItem(m.get(), key, value);
    RecursionGuard guard;
    return guard ? PyObject_SetItem(m.get(), key, value) : -1;
}

// key in self.data
int has(RecordClass &cls, PyObject *self, PyObject *key) {
    Owned m(mapping_of(cls, self));
    if (!m) return -1;
    if (PyDict_CheckExact(m.get())) [[likely]]
        return PyDict_Contains(m.get(), key);
    RecursionGuard guard;
    return guard ? PySequence_Contains(m.get(), key) : -1;
}

// self.data.__str__() or self.data.__repr__(); both are a dict's repr.
PyObject *text(RecordClass &cls, PyObject *self, PyObject *method) {
    Owned m(mapping_of(cls, self));
    if (!m) return nullptr;
    if (PyDict_CheckExact(m.get())) return PyObject_Repr(m.get());
    RecursionGuard guard;
    return guard ? PyObject_CallMethodNoArgs(m.get(), method) : nullptr;
}

// super(<Class>, self).__setattr__(item, value), the class read from the module global at each use.
// For a record of the class as created that is object's assignment, which stores into the slot.
[[gnu::noinline]] int assign_through_super(PyObject *named, PyObject *self, PyObject *item, PyObject *value) {
    if (!named) return -1;
    Owned parent(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PySuper_Type), named, self, nullptr));
    if (!parent) return -1;
    Owned done(PyObject_CallMethodObjArgs(parent.get(), names().setattr.get(), item, value, nullptr));
    return done ? 0 : -1;
}

// The field itself is stored only for the exact name "data" on a record of the class as created,
// which its module global still names; everything else goes through super() as written.
int assign_data(RecordClass &cls, PyObject *self, PyObject *item, PyObject *value) {
    PyObject *named = cls.global.get();
    bool exact_name =
        item == names().data.get() || (PyUnicode_CheckExact(item) && PyUnicode_Compare(item, names().data.get()) == 0);
    if (exact_name && named == reinterpret_cast<PyObject *>(cls.type) && Py_TYPE(self) == cls.type && as_created(cls))
        [[likely]] {
        Py_XSETREF(data_slot(self, cls.offset), Py_NewRef(value));
        return 0;
    }
    return assign_through_super(named, self, item, value);
}

// __setattr__: a name that compares unequal to "data" is a mapping entry; any other is handed on.
int assign(RecordClass &cls, PyObject *self, PyObject *item, PyObject *value) {
    int differs = item == names().data.get()   ? 0
                  : PyUnicode_CheckExact(item) ? PyUnicode_Compare(item, names().data.get()) != 0
                                               : PyObject_RichCompareBool(item, names().data.get(), Py_NE);
    if (differs < 0) return -1;
    return differs ? store(cls, self, item, value) : assign_data(cls, self, item, value);
}

PyObject *none_unless(int status) { return status < 0 ? nullptr : Py_NewRef(Py_None); }

// --- method bodies, shared by the function objects and the native slots ---

// A subclass derives its slots from the namespace, and the __getitem__ there makes its instances
// iterable by index without end (every index answers None). Its first record drops that, so that
// iteration stays refused as on the class itself; a subclass with a __getitem__ of its own keeps it.
void forget_index_iteration(RecordClass &cls, PyTypeObject *tp) {
    PySequenceMethods *sq = tp->tp_as_sequence;
    if (sq && sq->sq_item && interpreter::lookup(tp, names().getitem.get()) == cls.functions[GetItem])
        sq->sq_item = nullptr;
}

PyObject *init_body(Callable &c, PyObject *const *a) {
    if (Py_TYPE(a[0]) != c.cls->type) forget_index_iteration(*c.cls, Py_TYPE(a[0]));
    return none_unless(PyObject_SetAttr(a[0], names().data.get(), a[1]));
}
PyObject *lookup_body(Callable &c, PyObject *const *a) { return lookup(*c.cls, a[0], a[1]); }
PyObject *setitem_body(Callable &c, PyObject *const *a) { return none_unless(store(*c.cls, a[0], a[1], a[2])); }
PyObject *setattr_body(Callable &c, PyObject *const *a) { return none_unless(assign(*c.cls, a[0], a[1], a[2])); }
PyObject *str_body(Callable &c, PyObject *const *a) { return text(*c.cls, a[0], names().str.get()); }
PyObject *repr_body(Callable &c, PyObject *const *a) { return text(*c.cls, a[0], names().repr.get()); }
PyObject *contains_body(Callable &c, PyObject *const *a) {
    int found = has(*c.cls, a[0], a[1]);
    return found < 0 ? nullptr : PyBool_FromLong(found);
}
PyObject *field_get_body(Callable &c, PyObject *const *a) { return lookup(*c.cls, a[0], c.key); }
PyObject *field_set_body(Callable &c, PyObject *const *a) { return none_unless(store(*c.cls, a[0], c.key, a[1])); }

constexpr const char *self_data[] = {"self", "data"};
constexpr const char *self_item[] = {"self", "item"};
constexpr const char *self_item_value[] = {"self", "item", "value"};
constexpr const char *self_key[] = {"self", "key"};
constexpr const char *self_only[] = {"self"};
constexpr const char *self_value[] = {"self", "value"};

constexpr MethodDecl method_decls[MethodCount] = {
    {"__init__", self_data, init_body},
    {"__getitem__", self_item, lookup_body},
    {"__getattr__", self_item, lookup_body},
    {"__setitem__", self_item_value, setitem_body},
    {"__setattr__", self_item_value, setattr_body},
    {"__str__", self_only, str_body},
    {"__repr__", self_only, repr_body},
    {"__contains__", self_key, contains_body},
};

const char *qualname_of(RecordClass &cls, Method m) { return cls.methods[m]->qualname.c_str(); }

// --- native slots of each class as created ---

// Reached through type.__call__ when the class's own construction does not apply: __init__ as
// written, bound to the record.
template <std::size_t C>
int init_slot(PyObject *self, PyObject *args, PyObject *kwds) {
    Owned method(PyMethod_New(classes(C).functions[Init], self));
    Owned done(method ? PyObject_Call(method.get(), args, kwds) : nullptr);
    return done ? 0 : -1;
}

// Ordinary lookup on the class, then __getattr__. Records have no instance dict, so whatever the
// class defines wins; a failure with AttributeError falls back to the mapping as Python's lookup does.
template <std::size_t C>
PyObject *getattro_slot(PyObject *self, PyObject *name) {
    RecordClass &cls = classes(C);
    PyTypeObject *tp = Py_TYPE(self);
    if (PyObject *descr = interpreter::lookup(tp, name)) {
        PyObject *value;
        if (Callable *field = cls.properties.getter(descr)) {
            value = lookup(cls, self, field->key);
            if (!value && !PyErr_ExceptionMatches(PyExc_AttributeError)) return traceback(field->qualname.c_str());
        } else if (descrgetfunc get = Py_TYPE(descr)->tp_descr_get) {
            Owned held = Owned::borrow(descr);
            value = get(descr, self, reinterpret_cast<PyObject *>(tp));
        } else {
            return Py_NewRef(descr);
        }
        if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
        PyErr_Clear();
    }
    PyObject *value = lookup(cls, self, name);
    return value ? value : traceback(qualname_of(cls, GetAttr));
}

template <std::size_t C>
PyObject *subscript_slot(PyObject *self, PyObject *key) {
    PyObject *value = lookup(classes(C), self, key);
    return value ? value : traceback(qualname_of(classes(C), GetItem));
}

template <std::size_t C>
int ass_subscript_slot(PyObject *self, PyObject *key, PyObject *value) {
    // No __delitem__: refused as the interpreter refuses any dunder the class lacks.
    if (!value) {
        PyErr_SetObject(PyExc_AttributeError, names().delitem.get());
        return -1;
    }
    if (store(classes(C), self, key, value) == 0) return 0;
    traceback(qualname_of(classes(C), SetItem));
    return -1;
}

template <std::size_t C, Method M>
PyObject *text_slot(PyObject *self) {
    PyObject *result = text(classes(C), self, M == Str ? names().str.get() : names().repr.get());
    return result ? result : traceback(qualname_of(classes(C), M));
}

template <std::size_t C>
int contains_slot(PyObject *self, PyObject *key) {
    int found = has(classes(C), self, key);
    if (found < 0) traceback(qualname_of(classes(C), Contains));
    return found;
}

template <std::size_t C>
void free_record(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    Py_CLEAR(data_slot(self, classes(C).offset));
    tp->tp_free(self);
    Py_DECREF(tp);
}

// The class's tp_dealloc, in place of the interpreter's generic one. It also finishes the instances of
// subclasses: their generic deallocation clears what the subclass added, then hands the record to its
// base's deallocator, as for any heap type over a native base.
template <std::size_t C>
void dealloc_slot(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    // A __del__ assigned to the class later; already run, and so skipped, for a subclass's instance.
    if (tp->tp_finalize) [[unlikely]] {
        PyObject_GC_Track(self);  // the finalizer may store the record where the collector must see it
        if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
        PyObject_GC_UnTrack(self);
    }
    // Records over records form chains as long as the caller likes: freed without deep recursion. A
    // dict guards its own contents, and a subclass's instance is guarded by its generic deallocation.
    PyObject *data = data_slot(self, classes(C).offset);
    if (data && !PyDict_CheckExact(data) && tp->tp_dealloc == &dealloc_slot<C>) {
        Py_TRASHCAN_BEGIN(self, dealloc_slot<C>) free_record<C>(self);
        Py_TRASHCAN_END
    } else {
        free_record<C>(self);
    }
}

// The class called as type() calls any class, with a tuple and a dict for __new__ and __init__.
PyObject *call_type(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Owned tuple(PyTuple_New(nargs));
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; i++) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    Owned kwargs;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        kwargs = Owned(PyDict_New());
        if (!kwargs) return nullptr;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); k++) {
            if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) return nullptr;
        }
    }
    return PyType_Type.tp_call(type, tuple.get(), kwargs.get());
}

// A new record of the class as created, holding `data` (null: unset). That is __init__'s work: self.data = data
// through the class's own __setattr__, which hands "data" to super(<the module global>, self), that
// is to object's assignment while the global names the class. (Python code cannot replace a class's
// allocator, so the class's own allocation is always the right one.)
inline PyObject *new_record(RecordClass &cls, PyObject *data) {
    PyObject *self = PyObject_GC_New(PyObject, cls.type);  // takes a reference to the class
    if (!self) return nullptr;
    data_slot(self, cls.offset) = Py_XNewRef(data);
    PyObject_GC_Track(self);
    return self;
}

// Every other call of the class: keywords, a class that was changed, or a module global that no
// longer names it.
[[gnu::noinline]] PyObject *construct_otherwise(RecordClass &cls, PyObject *type, PyObject *const *args, size_t nargsf,
                                                PyObject *kwnames) {
    if (type != reinterpret_cast<PyObject *>(cls.type) || !as_created(cls))
        return call_type(type, args, nargsf, kwnames);
    Callable &init = *cls.methods[Init];
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    // The record does not exist while the arguments are bound: None holds the place of self.
    std::vector<PyObject *> stack(static_cast<std::size_t>(total) + 1, Py_None);
    std::copy(args, args + total, stack.begin() + 1);
    PyObject *slots[max_params];
    PyObject *const *bound = bind(init.sig, stack.data(), nargs + 1, kwnames, slots);
    if (!bound) return traceback(init.qualname.c_str());
    PyObject *named = cls.global.get();
    if (named == reinterpret_cast<PyObject *>(cls.type)) return new_record(cls, bound[1]);
    if (!named) return traceback(init.qualname.c_str());
    Owned self(new_record(cls, nullptr));
    if (!self) return nullptr;
    if (assign_through_super(named, self.get(), names().data.get(), bound[1]) < 0) {
        traceback(qualname_of(cls, SetAttr));
        return traceback(init.qualname.c_str());
    }
    return self.release();
}

// Calling the class: allocate and do __init__'s work without an argument tuple, while the class still
// makes records the way it was created to.
template <std::size_t C>
PyObject *construct(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    RecordClass &cls = classes(C);
    if (type == reinterpret_cast<PyObject *>(cls.type) && !kwnames && PyVectorcall_NARGS(nargsf) == 1 &&
        as_created(cls) && cls.global.get() == type) [[likely]]
        return new_record(cls, args[0]);
    return construct_otherwise(cls, type, args, nargsf, kwnames);
}

template <std::size_t C>
void install_slots(PyTypeObject *tp, bool contains) {
    tp->tp_init = &init_slot<C>;
    tp->tp_getattro = &getattro_slot<C>;
    tp->tp_str = &text_slot<C, Str>;
    tp->tp_repr = &text_slot<C, Repr>;
    tp->tp_as_mapping->mp_subscript = &subscript_slot<C>;
    tp->tp_as_mapping->mp_ass_subscript = &ass_subscript_slot<C>;
    // Item access by index would make records iterable without end: membership is __contains__ or nothing.
    tp->tp_as_sequence->sq_item = nullptr;
    tp->tp_as_sequence->sq_ass_item = nullptr;
    tp->tp_as_sequence->sq_contains = contains ? &contains_slot<C> : nullptr;
    tp->tp_vectorcall = &construct<C>;
    tp->tp_dealloc = &dealloc_slot<C>;
    PyType_Modified(tp);
}

// What each class's native code is, by the class's index.
struct Native {
    void (*install)(PyTypeObject *, bool contains);
    initproc init;
};
template <std::size_t C>
constexpr Native native_of{&install_slots<C>, &init_slot<C>};
constexpr Native natives[] = {native_of<0>, native_of<1>, native_of<2>, native_of<3>};
static_assert(std::size(natives) == class_count);

// --- building the classes ---

Callable &add_callable(RecordClass &cls, const char *name, std::span<const char *const> params, Body body) {
    return cls.callables.emplace_back(&cls, body,
                                      Signature{name, params.data(), static_cast<Py_ssize_t>(params.size())},
                                      std::string(cls.decl.name) + "." + name);
}

int add_callables(RecordClass &cls) {
    for (Method m : cls.decl.methods) {
        const MethodDecl &decl = method_decls[m];
        cls.methods[m] = &add_callable(cls, decl.name, decl.params, decl.body);
    }
    for (const char *field : cls.decl.fields) {
        Callable &get = add_callable(cls, field, self_only, field_get_body);
        if (!(get.key = intern(field))) return -1;
        Callable *set = nullptr;
        if (cls.decl.setters) {
            set = &add_callable(cls, field, self_value, field_set_body);
            set->key = Py_NewRef(get.key);
        }
        cls.accessors.emplace_back(&get, set);
    }
    for (Callable &c : cls.callables) {
        if (c.prepare() < 0) return -1;
    }
    return 0;
}

// The Callables depend only on the class's declaration: made once and kept, and kept only complete.
int build_callables(RecordClass &cls) {
    if (!cls.callables.empty()) return 0;
    if (add_callables(cls) == 0) return 0;
    for (Callable &c : cls.callables) Py_XDECREF(c.key);
    cls.callables.clear();
    cls.accessors.clear();
    return -1;
}

int create_class(PyObject *module, std::size_t index) {
    RecordClass &cls = classes(index);
    const ClassDecl &decl = cls.decl;
    if (build_callables(cls) < 0 || cls.global.name().make() < 0) return -1;

    // The namespace of the class statement. Methods and properties need the class before they can be
    // made, so they hold their places in declaration order with None until it exists.
    Owned ns(PyDict_New());
    Owned slots(Py_BuildValue("[s]", "data"));
    Owned module_name(PyUnicode_FromString("z_ira"));
    Owned qualname(PyUnicode_FromString(decl.name));
    if (!ns || !slots || !module_name || !qualname) return -1;
    if (PyDict_SetItemString(ns.get(), "__module__", module_name.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__slots__", slots.get()) < 0)
        return -1;
    for (Method m : decl.methods) {
        if (PyDict_SetItemString(ns.get(), method_decls[m].name, Py_None) < 0) return -1;
    }
    for (const char *field : decl.fields) {
        if (PyDict_SetItemString(ns.get(), field, Py_None) < 0) return -1;
    }
    if constexpr (interpreter::class_statement_names_static_attributes) {
        Owned assigned(Py_BuildValue("(s)", "data"));
        if (!assigned || PyDict_SetItemString(ns.get(), "__static_attributes__", assigned.get()) < 0) return -1;
    }
    Owned type(PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "s(O)O", decl.name,
                                     reinterpret_cast<PyObject *>(&PyBaseObject_Type), ns.get()));
    if (!type) return -1;
    auto *tp = reinterpret_cast<PyTypeObject *>(type.get());

    for (Method m : decl.methods) {
        Owned function(new_function(*cls.methods[m]));
        if (!function || PyObject_SetAttrString(type.get(), method_decls[m].name, function.get()) < 0) return -1;
        Py_XSETREF(cls.functions[m], function.release());
    }
    cls.setattr = cls.functions[SetAttr];
    cls.properties.clear();
    for (auto [get, set] : cls.accessors) {
        Owned fget(new_function(*get));
        Owned fset(set ? new_function(*set) : Py_NewRef(Py_None));
        if (!fget || !fset) return -1;
        Owned property(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.get(),
                                                    fset.get(), nullptr));
        if (!property || PyObject_SetAttrString(type.get(), get->sig.name, property.get()) < 0) return -1;
        cls.properties.add(property.get(), get);
    }

    PyObject *member = interpreter::lookup(tp, names().data.get());
    if (!member || !Py_IS_TYPE(member, &PyMemberDescr_Type)) {
        PyErr_Format(PyExc_SystemError, "%s has no data slot", decl.name);
        return -1;
    }
    Py_XSETREF(cls.member, Py_NewRef(member));
    cls.offset = interpreter::member_offset(member);
    if (cls.offset != tp->tp_basicsize - static_cast<Py_ssize_t>(sizeof(PyObject *)) || tp->tp_itemsize != 0 ||
        tp->tp_weaklistoffset != 0 || tp->tp_dictoffset != 0) {
        PyErr_Format(PyExc_SystemError, "%s holds more than its data slot", decl.name);
        return -1;
    }
    Py_XSETREF(cls.type, reinterpret_cast<PyTypeObject *>(Py_NewRef(type.get())));
    cls.version = 0;
    cls.init = natives[index].init;
    natives[index].install(tp, cls.methods[Contains] != nullptr);
    return PyModule_AddObjectRef(module, decl.name, type.get());
}

}  // namespace

int add_record_classes(PyObject *module) {
    PyObject *&object_getattribute = state().object_getattribute;
    if (!object_getattribute && !(object_getattribute = PyObject_GetAttr(
                                      reinterpret_cast<PyObject *>(&PyBaseObject_Type), names().getattribute.get())))
        return -1;
    if (make_function_type() < 0) return -1;
    for (std::size_t i = 0; i < class_count; i++) {
        if (create_class(module, i) < 0) return -1;
    }
    return 0;
}

}  // namespace z_ira
