/* The floor: the cheapest hand-written C for each benchmarked operation, with the same visible
 * behaviour as z_ira for the case measured. It calls the same no-op SDK (zovor.so) as every other
 * implementation.
 *
 *   history_bars_pb(req)     request/response: fast call, the bytes' own pointer, one SDK call, the
 *   history_ticks_pb(req)    status int, CSDK_OPERATE_SUCCESS read from the module globals through a
 *                            dict-version cache and compared as a C long, one copy of the response, one
 *                            tuple. `req=` by keyword: one identity test of the keyword name.
 *   get_instruments(req)     the same, for the 16 MiB response
 *   place_order(req)         the adapted binding in one function: IS_PY2 read through the cache, an
 *                            ASCII str read in place (it holds the bytes its encoding would give), then as
 *                            history_bars_pb
 *   set_backtest_config(...) twelve parameters; keywords in parameter order are matched by identity
 *   set_data_callback(f), run(), callback: the event bridge, with the str of the last event type kept,
 *                            `f` and IS_PY2 read through the cache, one payload copy, one vectorcall;
 *                            whether the thread holds the interpreter lock (holds_gil). From a thread
 *                            without the lock, the thread's state is kept from its first event to the
 *                            thread's end, and each event takes and gives back the lock
 *                            (set_data_callback_fresh, for reference: a thread state made and freed per
 *                            event by PyGILState_Ensure/Release)
 *   memcpy16()               a plain memcpy of the SDK's 16 MiB response into a buffer from malloc
 *   Slot1(d)                 the smallest garbage-collected object with one slot `data`, made by a
 *                            vectorcall type, and read as a record reads its mapping: a field
 *                            (o.close), an item (o["open"]), any other attribute (o.foo: what the type
 *                            defines first, then the mapping), membership ("volume" in o); data.get(key)
 *                            semantics, with a None default
 *   settle_allocator()       the object allocator in the same state before each count
 *   cg_zero(), cg_dump(name) callgrind client requests for callgrind_check.py
 *
 * Only the measured paths are complete: wrong calls raise a plain TypeError.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zovor.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HAVE_CALLGRIND 1
#endif
#endif

extern const void *noop_big_response(void);
extern int noop_big_size(void);

/* ---- globals read at each use, through a dict-version cache ---- */

static PyObject *module_dict, *builtins_dict;

typedef struct {
    PyObject *name;
    PyObject *value; /* borrowed: valid while both versions are unchanged */
    uint64_t mver, bver;
    int valid, is_long;
    long lvalue;
} global_t;

static global_t g_success, g_is_py2, g_f;

static inline uint64_t dict_version(PyObject *d) {
    _Py_COMP_DIAG_PUSH _Py_COMP_DIAG_IGNORE_DEPR_DECLS return ((PyDictObject *)d)->ma_version_tag;
    _Py_COMP_DIAG_POP
}

static PyObject *global_refresh(global_t *g) {
    uint64_t mv = dict_version(module_dict), bv = dict_version(builtins_dict);
    PyObject *v = PyDict_GetItemWithError(module_dict, g->name);
    if (!v) {
        if (PyErr_Occurred()) return NULL;
        v = PyDict_GetItemWithError(builtins_dict, g->name);
        if (!v) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", g->name);
            return NULL;
        }
    }
    g->value = v;
    g->is_long = 0;
    if (PyLong_CheckExact(v)) {
        int overflow;
        g->lvalue = PyLong_AsLongAndOverflow(v, &overflow);
        g->is_long = !overflow;
    }
    g->mver = mv;
    g->bver = bv;
    g->valid = 1;
    return v;
}

static inline PyObject *global_get(global_t *g) {
    if (g->valid && g->mver == dict_version(module_dict) && g->bver == dict_version(builtins_dict)) return g->value;
    return global_refresh(g);
}

/* ---- request/response ---- */

static PyObject *str_req;

typedef int (*rr_fn)(const char *, int, char **, int *);

static inline PyObject *rr_call(rr_fn fn, const char *data, Py_ssize_t size) {
    char *res = NULL;
    int res_len = 0;
    int status = fn(data, (int)size, &res, &res_len);
    PyObject *code = PyLong_FromLong(status);
    if (!code) return NULL;
    PyObject *success = global_get(&g_success);
    if (!success) goto fail;
    int ok;
    if (g_success.is_long) {
        ok = status == g_success.lvalue;
    } else {
        ok = PyObject_RichCompareBool(code, success, Py_EQ);
        if (ok < 0) goto fail;
    }
    PyObject *response;
    if (ok) {
        if (!res && res_len > 0) { /* nothing to copy from; a negative length the constructor refuses */
            PyErr_SetString(PyExc_SystemError, "floor: null response buffer");
            goto fail;
        }
        response = PyBytes_FromStringAndSize(res, res_len); /* null and 0: the empty bytes */
        if (!response) goto fail;
    } else {
        response = Py_NewRef(Py_None);
    }
    PyObject *pair = PyTuple_New(2);
    if (!pair) {
        Py_DECREF(response);
        goto fail;
    }
    PyTuple_SET_ITEM(pair, 0, code);
    PyTuple_SET_ITEM(pair, 1, response);
    return pair;
fail:
    Py_DECREF(code);
    return NULL;
}

/* The one argument `req`, by position or by keyword. */
static inline PyObject *one_req(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    if (!kwnames) {
        if (nargs == 1) return args[0];
    } else if (nargs == 0 && PyTuple_GET_SIZE(kwnames) == 1 && PyTuple_GET_ITEM(kwnames, 0) == str_req) {
        return args[0];
    }
    PyErr_SetString(PyExc_TypeError, "floor: expected one argument req");
    return NULL;
}

#define RR_FLOOR(pyname, sdkfn)                                                                      \
    static PyObject *pyname(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) { \
        (void)self;                                                                                  \
        PyObject *req = one_req(args, nargs, kw);                                                    \
        if (!req) return NULL;                                                                       \
        if (!PyBytes_CheckExact(req)) {                                                              \
            PyErr_SetString(PyExc_TypeError, "floor: req must be bytes");                            \
            return NULL;                                                                             \
        }                                                                                            \
        return rr_call(sdkfn, PyBytes_AS_STRING(req), PyBytes_GET_SIZE(req));                        \
    }

RR_FLOOR(floor_history_bars_pb, qki_history_bars_pb)
RR_FLOOR(floor_history_ticks_pb, qki_history_ticks_pb)
RR_FLOOR(floor_get_instruments, qki_get_instruments)

/* The adapted binding: IS_PY2 read at each call; a str argument becomes ASCII bytes (one copy). */
static PyObject *floor_place_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    (void)self;
    PyObject *req = one_req(args, nargs, kw);
    if (!req) return NULL;
    PyObject *is_py2 = global_get(&g_is_py2);
    if (!is_py2) return NULL;
    int py2 = is_py2 == Py_True ? 1 : is_py2 == Py_False ? 0 : PyObject_IsTrue(is_py2);
    if (py2 < 0) return NULL;
    if (PyBytes_CheckExact(req)) return rr_call(qki_place_order_pb, PyBytes_AS_STRING(req), PyBytes_GET_SIZE(req));
    if (!py2 && PyUnicode_CheckExact(req) && PyUnicode_IS_ASCII(req)) {
        /* An ASCII str holds exactly the bytes its encoding would: read in place, no copy. */
        return rr_call(qki_place_order_pb, PyUnicode_DATA(req), PyUnicode_GET_LENGTH(req));
    }
    PyErr_SetString(PyExc_TypeError, "floor: req must be bytes or an ASCII str");
    return NULL;
}

/* ---- twelve arguments ---- */

static const char *bt_names[12] = {"start_time",
                                   "end_time",
                                   "initial_cash",
                                   "transaction_ratio",
                                   "commission_ratio",
                                   "commission_unit",
                                   "slippage_ratio",
                                   "option_float_margin_ratio1",
                                   "option_float_margin_ratio2",
                                   "adjust",
                                   "match_mode",
                                   "check_cache"};
static PyObject *bt_interned[12];

static inline int f64(PyObject *o, double *out) {
    if (PyFloat_CheckExact(o)) {
        *out = PyFloat_AS_DOUBLE(o);
        return 0;
    }
    *out = PyFloat_AsDouble(o);
    return *out == -1.0 && PyErr_Occurred() ? -1 : 0;
}

static inline int i32(PyObject *o, int *out) {
#if PY_VERSION_HEX >= 0x030C0000
    if (PyLong_CheckExact(o) && PyUnstable_Long_IsCompact((PyLongObject *)o)) {
        *out = (int)PyUnstable_Long_CompactValue((PyLongObject *)o);
        return 0;
    }
#else
    if (PyLong_CheckExact(o) && Py_ABS(Py_SIZE(o)) <= 1) {
        Py_ssize_t s = Py_SIZE(o);
        int d = s == 0 ? 0 : (int)((PyLongObject *)o)->ob_digit[0];
        *out = s < 0 ? -d : d;
        return 0;
    }
#endif
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return -1;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
        return -1;
    }
    *out = (int)v;
    return 0;
}

static inline int text(PyObject *o, const char **out) {
    if (PyBytes_CheckExact(o)) {
        *out = PyBytes_AS_STRING(o);
        return 0;
    }
    PyErr_SetString(PyExc_TypeError, "floor: expected bytes");
    return -1;
}

static PyObject *floor_set_backtest_config(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)self;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs + nkw != 12) goto bad;
    /* The binding is adapted: IS_PY2 is read, and no argument may be a str (none is, here). */
    PyObject *is_py2 = global_get(&g_is_py2);
    if (!is_py2) return NULL;
    if (is_py2 != Py_False && is_py2 != Py_True && PyObject_IsTrue(is_py2) < 0) return NULL;
    for (Py_ssize_t i = 0; i < 12; i++)
        if (PyUnicode_Check(args[i])) goto bad;
    for (Py_ssize_t k = 0; k < nkw; k++) {
        if (PyTuple_GET_ITEM(kwnames, k) != bt_interned[nargs + k]) goto bad;
    }
    const char *start, *end;
    double d[7];
    int n[3];
    if (text(args[0], &start) || text(args[1], &end)) return NULL;
    for (int i = 0; i < 7; i++)
        if (f64(args[2 + i], &d[i])) return NULL;
    for (int i = 0; i < 3; i++)
        if (i32(args[9 + i], &n[i])) return NULL;
    return PyLong_FromLong(
        qki_set_backtest_config(start, end, d[0], d[1], d[2], d[3], d[4], d[5], d[6], n[0], n[1], n[2]));
bad:
    PyErr_SetString(PyExc_TypeError, "floor: twelve arguments, keywords in parameter order");
    return NULL;
}

/* ---- events ---- */

static PyObject *last_type_str;
static char last_type[64];
static size_t last_type_len = (size_t)-1;

static inline PyObject *event_type_str(const char *t) {
    size_t n = strlen(t);
    if (n == last_type_len && memcmp(t, last_type, n) == 0) return Py_NewRef(last_type_str);
    PyObject *s = PyUnicode_DecodeUTF8(t, (Py_ssize_t)n, NULL);
    if (s && n < sizeof last_type) {
        Py_XSETREF(last_type_str, Py_NewRef(s));
        memcpy(last_type, t, n);
        last_type_len = n;
    }
    return s;
}

static PyObject *unraisable_ctx;

static inline Py_ALWAYS_INLINE void deliver(const char *msg_type, const char *data, int data_len) {
    PyObject *is_py2 = global_get(&g_is_py2);
    int py2 = !is_py2 ? -1 : is_py2 == Py_True ? 1 : is_py2 == Py_False ? 0 : PyObject_IsTrue(is_py2);
    if (py2 < 0) goto fail;
    if (!msg_type || (!data && data_len > 0)) { /* what the SDK passed cannot be read */
        PyErr_SetString(PyExc_SystemError, "floor: null event type or payload");
        goto fail;
    }
    PyObject *type = py2 ? PyBytes_FromString(msg_type) : event_type_str(msg_type);
    if (!type) goto fail;
    PyObject *f = global_get(&g_f);
    if (!f) {
        Py_DECREF(type);
        goto fail;
    }
    Py_INCREF(f);
    PyObject *payload = PyBytes_FromStringAndSize(data, data_len);
    if (!payload) {
        Py_DECREF(f);
        Py_DECREF(type);
        goto fail;
    }
    PyObject *argv[3] = {NULL, type, payload};
    PyObject *r = PyObject_Vectorcall(f, argv + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, NULL);
    Py_DECREF(payload);
    Py_DECREF(type);
    Py_DECREF(f);
    if (!r) goto fail;
    Py_DECREF(r);
    return;
fail:
    PyErr_WriteUnraisable(unraisable_ctx);
}

/* Whether this thread holds the interpreter lock. On 3.11 the current thread state is the lock holder's,
 * so it is this thread's exactly when it is the thread state this thread owns. Compared as pointers: the
 * lock holder may be another thread freeing its thread state at this moment, whose fields must not be
 * read. (PyGILState_Check does the same with a test of whether sub-interpreters switched it off.) From
 * 3.12 the current thread state is kept per thread: any at all means this thread holds the lock. */
static inline int holds_gil(void) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != NULL; /* from 3.12 the current thread state is per thread */
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != NULL;
#else
    PyThreadState *t = _PyThreadState_UncheckedGet();
    return t && t == PyGILState_GetThisThreadState();
#endif
}

/* For reference: a thread without the lock makes a thread state for the event and frees it after. */
static void floor_callback_fresh(const char *msg_type, const char *data, int data_len) {
    if (holds_gil()) {
        deliver(msg_type, data, data_len);
        return;
    }
    PyGILState_STATE st = PyGILState_Ensure();
    deliver(msg_type, data, data_len);
    PyGILState_Release(st);
}

/* Events from a thread without the lock: the first event on a thread that has no thread state of its
 * own makes one and keeps it (one PyGILState level never given back), so the thread keeps its state and
 * the frame stack a Python call needs from one event to the next; each event then only takes and gives
 * back the lock. At the thread's end a key destructor frees the state, unless the interpreter is gone
 * or going. A thread with a state of its own (a Python thread that released the lock) uses it. */
static _Thread_local PyThreadState *kept_state;
static pthread_key_t kept_key;

static void free_kept_state(void *state) {
#if PY_VERSION_HEX >= 0x030D0000
    if (!Py_IsInitialized() || Py_IsFinalizing()) return;
#else
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
#endif
    PyEval_RestoreThread(state);
    PyThreadState_Clear(state);
    PyThreadState_DeleteCurrent(); /* and gives back the lock */
}

static void floor_callback(const char *msg_type, const char *data, int data_len) {
    if (holds_gil()) {
        deliver(msg_type, data, data_len);
        return;
    }
    if (!kept_state && !PyGILState_GetThisThreadState()) {
        PyGILState_Ensure();
        kept_state = PyEval_SaveThread();
        pthread_setspecific(kept_key, kept_state);
    }
    PyGILState_STATE st = PyGILState_Ensure();
    deliver(msg_type, data, data_len);
    PyGILState_Release(st);
}

static PyObject *floor_set_data_callback(PyObject *self, PyObject *arg) {
    (void)self;
    if (PyDict_SetItemString(module_dict, "f", arg) < 0) return NULL;
    qki_set_event_callback_pb(floor_callback);
    Py_RETURN_NONE;
}

static PyObject *floor_set_data_callback_fresh(PyObject *self, PyObject *arg) {
    (void)self;
    if (PyDict_SetItemString(module_dict, "f", arg) < 0) return NULL;
    qki_set_event_callback_pb(floor_callback_fresh);
    Py_RETURN_NONE;
}

static PyObject *floor_run(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return PyLong_FromLong(qki_run());
}

/* ---- copies ---- */

/* A plain memcpy of the 16 MiB response into a buffer taken from the allocator that a bytes object of
 * that size gets its memory from (PyObject_Malloc hands anything over 512 bytes to malloc), and given
 * back: the same destination memory as a response copy, without any Python object. */
static PyObject *floor_memcpy16(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    size_t n = (size_t)noop_big_size();
    char *dest = PyMem_RawMalloc(n + sizeof(PyBytesObject));
    if (!dest) return PyErr_NoMemory();
    memcpy(dest + offsetof(PyBytesObject, ob_sval), noop_big_response(), n);
    PyMem_RawFree(dest);
    Py_RETURN_NONE;
}

/* ---- the record floor: the smallest object with one slot, read as a record reads its mapping ---- */

typedef struct {
    PyObject_HEAD PyObject *data;
} Slot1;

static PyTypeObject *slot1_type;
static PyObject *str_get;

static const char *field_names[] = {"symbol",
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
#define N_FIELDS (sizeof field_names / sizeof field_names[0])
static PyObject *field_keys[N_FIELDS];

/* The mapping, held for the operation: a key's __eq__ may rebind the slot and drop the last reference. */
static inline PyObject *slot1_mapping(PyObject *self) {
    PyObject *m = ((Slot1 *)self)->data;
    if (!m) {
        PyErr_SetString(PyExc_AttributeError, "data");
        return NULL;
    }
    return Py_NewRef(m);
}

/* data.get(key): an exact dict answers itself, None for a missing key; any other mapping by its get. */
static PyObject *slot1_lookup(PyObject *self, PyObject *key) {
    PyObject *m = slot1_mapping(self);
    if (!m) return NULL;
    PyObject *v;
    if (PyDict_CheckExact(m)) {
        v = PyDict_GetItemWithError(m, key);
        if (v)
            Py_INCREF(v);
        else if (!PyErr_Occurred())
            v = Py_NewRef(Py_None);
    } else {
        v = PyObject_CallMethodOneArg(m, str_get, key);
    }
    Py_DECREF(m);
    return v;
}

static PyObject *slot1_field(PyObject *self, void *key) { return slot1_lookup(self, *(PyObject **)key); }

/* Attribute reads: what the type defines (the fields, `data`, the methods) first, then the mapping,
 * without raising and catching an AttributeError in between; a descriptor's own AttributeError also
 * falls back to the mapping. A field found is read directly, without the call through its descriptor. */
static PyObject *slot1_getattro(PyObject *self, PyObject *name) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject *descr = _PyType_Lookup(tp, name);
    if (descr) {
        PyObject *v;
        PyGetSetDef *field = Py_IS_TYPE(descr, &PyGetSetDescr_Type) ? ((PyGetSetDescrObject *)descr)->d_getset : NULL;
        if (field && field->get == slot1_field) {
            v = slot1_lookup(self, *(PyObject **)field->closure);
        } else {
            descrgetfunc get = Py_TYPE(descr)->tp_descr_get;
            if (!get) return Py_NewRef(descr);
            Py_INCREF(descr); /* the getter may remove it from the type */
            v = get(descr, self, (PyObject *)tp);
            Py_DECREF(descr);
        }
        if (v || !PyErr_ExceptionMatches(PyExc_AttributeError)) return v;
        PyErr_Clear();
    }
    return slot1_lookup(self, name);
}

static int slot1_contains(PyObject *self, PyObject *key) {
    PyObject *m = slot1_mapping(self);
    if (!m) return -1;
    int found = PyDict_CheckExact(m) ? PyDict_Contains(m, key) : PySequence_Contains(m, key);
    Py_DECREF(m);
    return found;
}

static int slot1_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(((Slot1 *)self)->data);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

static int slot1_clear(PyObject *self) {
    Py_CLEAR(((Slot1 *)self)->data);
    return 0;
}

/* Objects holding objects of the type form chains as long as the caller likes: freed through the
 * trashcan, without a C stack as deep as the chain. */
static void slot1_free(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    Py_CLEAR(((Slot1 *)self)->data);
    tp->tp_free(self);
    Py_DECREF(tp);
}

/* Objects over objects of their own kind form chains as long as the caller likes: freed through the
 * trashcan, without deep recursion. Over an exact dict, which guards its own contents, the trashcan's
 * bookkeeping is not needed. */
static void slot1_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    PyObject *data = ((Slot1 *)self)->data;
    if (data && !PyDict_CheckExact(data)) {
        Py_TRASHCAN_BEGIN(self, slot1_dealloc) slot1_free(self);
        Py_TRASHCAN_END
    } else {
        slot1_free(self);
    }
}

static PyObject *slot1_vectorcall(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    if (PyVectorcall_NARGS(nargsf) != 1 || kwnames) {
        PyErr_SetString(PyExc_TypeError, "Slot1(data)");
        return NULL;
    }
    Slot1 *o = PyObject_GC_New(Slot1, (PyTypeObject *)type);
    if (!o) return NULL;
    o->data = Py_NewRef(args[0]);
    PyObject_GC_Track(o);
    return (PyObject *)o;
}

static PyObject *slot1_new(PyTypeObject *type, PyObject *args, PyObject *kw) {
    (void)kw;
    return slot1_vectorcall((PyObject *)type, &PyTuple_GET_ITEM(args, 0), (size_t)PyTuple_GET_SIZE(args), NULL);
}

static PyMemberDef slot1_members[] = {{"data", T_OBJECT_EX, offsetof(Slot1, data), 0, NULL}, {NULL}};
static PyGetSetDef slot1_getset[N_FIELDS + 1]; /* one getter per field, its key as the closure */

static PyType_Slot slot1_slots[] = {
    {Py_tp_new, slot1_new},           {Py_tp_traverse, slot1_traverse},
    {Py_tp_clear, slot1_clear},       {Py_tp_dealloc, slot1_dealloc},
    {Py_tp_members, slot1_members},   {Py_tp_getset, slot1_getset},
    {Py_tp_getattro, slot1_getattro}, {Py_mp_subscript, slot1_lookup},
    {Py_sq_contains, slot1_contains}, {0, NULL},
};

static PyType_Spec slot1_spec = {"_floor.Slot1", sizeof(Slot1), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                                 slot1_slots};

/* ---- a settled object allocator, for callgrind_check.py ---- */

/* The object allocator serves each size class from the pool at the head of that class's list, and a
 * block freed in a full pool puts that pool at the head with a single free block. An operation that takes
 * and gives back one block of that class then takes the pool off the list and puts it back each time:
 * tens of instructions per operation, there or not by what happened to be freed before. The same when
 * the head pool holds nothing but that block: it goes back to the free pools and returns each time.
 * settle_allocator() gives every count the same start: for each size class up to 512 bytes it takes
 * blocks (the previous settling's given back first) until the pool it takes them from, the head of the
 * class's list, is half used. An operation's few blocks then neither fill nor empty it. Nothing else may
 * run between it and the count. */
#define POOL_SIZE ((uintptr_t)1 << 14) /* the object allocator's pools in 3.11 */

typedef struct {        /* the head of such a pool, as 3.11 lays it out */
    unsigned int count; /* blocks in use (in a union with a pointer) */
    unsigned int pad;
    void *freeblock, *nextpool, *prevpool;
    unsigned int arenaindex, szidx, nextoffset, maxnextoffset;
} pool_head;

static void **ballast;
static size_t ballast_len, ballast_cap;

static PyObject *floor_settle_allocator(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    for (size_t i = 0; i < ballast_len; i++) PyObject_Free(ballast[i]);
    ballast_len = 0;
    for (size_t size = 16; size <= 512; size += 16) {
        size_t half = (POOL_SIZE - sizeof(pool_head)) / size / 2;
        for (size_t n = 0;; n++) {
            if (n == 64 * 2 * half) {
                PyErr_Format(PyExc_RuntimeError,
                             "floor: no half-used pool of %zu-byte blocks: not the allocator expected", size);
                return NULL;
            }
            if (ballast_len == ballast_cap) {
                size_t cap = ballast_cap ? 2 * ballast_cap : 4096;
                void **grown = PyMem_RawRealloc(ballast, cap * sizeof *ballast); /* not from the pools */
                if (!grown) return PyErr_NoMemory();
                ballast = grown;
                ballast_cap = cap;
            }
            void *p = PyObject_Malloc(size);
            if (!p) return PyErr_NoMemory();
            ballast[ballast_len++] = p;
            const pool_head *pool = (const pool_head *)((uintptr_t)p - (uintptr_t)p % POOL_SIZE);
            if (pool->szidx != size / 16 - 1) {
                PyErr_SetString(PyExc_RuntimeError, "floor: a block outside the object allocator's pools");
                return NULL;
            }
            if (pool->count == half) break;
        }
    }
    Py_RETURN_NONE;
}

/* ---- callgrind client requests ---- */

static PyObject *floor_cg_zero(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
#ifdef HAVE_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
    Py_RETURN_NONE;
}

static PyObject *floor_cg_dump(PyObject *self, PyObject *name) {
    (void)self;
    const char *s = PyUnicode_AsUTF8(name);
    if (!s) return NULL;
#ifdef HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(s);
#endif
    Py_RETURN_NONE;
}

static PyObject *floor_have_callgrind(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
#ifdef HAVE_CALLGRIND
    Py_RETURN_TRUE;
#else
    Py_RETURN_FALSE;
#endif
}

#define FASTKW (METH_FASTCALL | METH_KEYWORDS)
#define FN(f) (PyCFunction)(void (*)(void))(f)

static PyMethodDef methods[] = {
    {"history_bars_pb", FN(floor_history_bars_pb), FASTKW, NULL},
    {"history_ticks_pb", FN(floor_history_ticks_pb), FASTKW, NULL},
    {"get_instruments", FN(floor_get_instruments), FASTKW, NULL},
    {"place_order", FN(floor_place_order), FASTKW, NULL},
    {"set_backtest_config", FN(floor_set_backtest_config), FASTKW, NULL},
    {"set_data_callback", floor_set_data_callback, METH_O, NULL},
    {"set_data_callback_fresh", floor_set_data_callback_fresh, METH_O, NULL},
    {"run", floor_run, METH_NOARGS, NULL},
    {"memcpy16", floor_memcpy16, METH_NOARGS, NULL},
    {"settle_allocator", floor_settle_allocator, METH_NOARGS, NULL},
    {"cg_zero", floor_cg_zero, METH_NOARGS, NULL},
    {"cg_dump", floor_cg_dump, METH_O, NULL},
    {"have_callgrind", floor_have_callgrind, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef moduledef = {PyModuleDef_HEAD_INIT, "_floor", NULL, -1, methods};

PyMODINIT_FUNC PyInit__floor(void) {
    PyObject *m = PyModule_Create(&moduledef);
    if (!m) return NULL;
    module_dict = PyModule_GetDict(m);
    builtins_dict = PyEval_GetBuiltins();
    if (!(g_success.name = PyUnicode_InternFromString("CSDK_OPERATE_SUCCESS"))) goto fail;
    if (!(g_is_py2.name = PyUnicode_InternFromString("IS_PY2"))) goto fail;
    if (!(g_f.name = PyUnicode_InternFromString("f"))) goto fail;
    if (!(str_req = PyUnicode_InternFromString("req"))) goto fail;
    if (!(unraisable_ctx = PyUnicode_InternFromString("_floor.callback"))) goto fail;
    for (int i = 0; i < 12; i++)
        if (!(bt_interned[i] = PyUnicode_InternFromString(bt_names[i]))) goto fail;
    PyObject *constant = PyImport_ImportModule("qk.constant");
    if (!constant) goto fail;
    PyObject *success = PyObject_GetAttrString(constant, "CSDK_OPERATE_SUCCESS");
    Py_DECREF(constant);
    if (!success || PyModule_AddObject(m, "CSDK_OPERATE_SUCCESS", success) < 0) goto fail;
    if (PyModule_AddObjectRef(m, "IS_PY2", Py_False) < 0) goto fail;
    if (!(str_get = PyUnicode_InternFromString("get"))) goto fail;
    for (size_t i = 0; i < N_FIELDS; i++) {
        if (!(field_keys[i] = PyUnicode_InternFromString(field_names[i]))) goto fail;
        slot1_getset[i] = (PyGetSetDef){field_names[i], slot1_field, NULL, NULL, &field_keys[i]};
    }
    if (pthread_key_create(&kept_key, free_kept_state)) {
        PyErr_SetString(PyExc_OSError, "floor: no thread key");
        goto fail;
    }
    slot1_type = (PyTypeObject *)PyType_FromSpec(&slot1_spec);
    if (!slot1_type) goto fail;
    slot1_type->tp_vectorcall = slot1_vectorcall;
    if (PyModule_AddObjectRef(m, "Slot1", (PyObject *)slot1_type) < 0) goto fail;
    return m;
fail:
    Py_DECREF(m);
    return NULL;
}
