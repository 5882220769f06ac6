// Bindings as table rows. A row names the Python function, the SDK function it calls, the shape of
// the result, whether the module publishes it through adapt_to_python3, and its parameters with their
// native kinds. Binding<Table, I> turns row I of a table into a vectorcall function at compile time:
// every kind, count and SDK call is a constant, so each binding is as cheap as a hand-written one.
#pragma once

#include "../module/call.hpp"
#include "../sdk/zovor.h"

#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <utility>

namespace z_ira {

// Native kinds of Python parameters.
enum class Arg : unsigned char {
    text,     // NUL-terminated byte string: const char *
    request,  // serialized request: const char *, int (two SDK arguments)
    i32,      // int
    f64,      // double
    flag,     // truth value: bool
};

// Shapes of results.
enum class Ret : unsigned char {
    none,        // the SDK's result is not observed: None
    status,      // int result: int
    text,        // SDK-owned string: bytes copy
    pair,        // trailing (char **, int *) response: (status, bytes) or (status, None)
    text_if_ok,  // trailing char ** string: bytes on success, else None
    i64,         // long long result: int
    f64,         // double result: float
};

struct Param {
    const char *name;
    Arg kind;
};
constexpr Param text(const char *name) { return {name, Arg::text}; }
constexpr Param request(const char *name) { return {name, Arg::request}; }
constexpr Param i32(const char *name) { return {name, Arg::i32}; }
constexpr Param f64(const char *name) { return {name, Arg::f64}; }
constexpr Param flag(const char *name) { return {name, Arg::flag}; }

template <typename Fn, std::size_t N>
struct Row {
    const char *name;  // Python name, also the name in argument errors
    Fn fn;             // the SDK function, or a captureless lambda in front of it
    Ret ret;
    bool adapted;
    std::array<Param, N> params;          // in Python order
    std::array<unsigned char, N> order;   // order[k] is the parameter passed as the k-th SDK argument;
                                          // conversion runs in this order too
    const char *attribute = nullptr;      // raw SDK functions: the module attribute ...
    const char *doc = nullptr;            // ... and its docstring

    // Parameters reach the SDK, and are converted, in another order than Python's.
    template <typename... K>
    constexpr Row sdk_order(K... k) const {
        Row r = *this;
        r.order = {static_cast<unsigned char>(k)...};
        return r;
    }
    constexpr Row raw(const char *attr, const char *docstring) const {
        Row r = *this;
        r.attribute = attr;
        r.doc = docstring;
        return r;
    }
};

template <typename Fn, typename... P>
constexpr auto row(const char *name, Fn fn, Ret ret, bool is_adapted, P... params) {
    Row<Fn, sizeof...(P)> r{name, fn, ret, is_adapted, {params...}, {}};
    for (std::size_t i = 0; i < sizeof...(P); i++) r.order[i] = static_cast<unsigned char>(i);
    return r;
}

// A request/response member: one request in, the result pair out.
using RequestResponse = int (*)(const char *, int, char **, int *);
constexpr auto member(const char *name, RequestResponse fn, bool is_adapted) {
    return row(name, fn, Ret::pair, is_adapted, request("req"));
}

namespace detail {

template <Arg K> struct NativeOf;
template <> struct NativeOf<Arg::text> { using type = const char *; };
template <> struct NativeOf<Arg::request> { using type = Request; };
template <> struct NativeOf<Arg::i32> { using type = int; };
template <> struct NativeOf<Arg::f64> { using type = double; };
template <> struct NativeOf<Arg::flag> { using type = bool; };

// Ascii: inside an adapted call whose str arguments the wrapper has found to be plain ASCII. Such a
// str stands for its ASCII bytes, which are its own one-byte, NUL-terminated characters.
template <Arg K, bool Ascii = false>
inline bool convert(PyObject *o, typename NativeOf<K>::type &out) {
    if constexpr (Ascii && K != Arg::i32 && K != Arg::flag) {  // a str converts as its bytes would for those
        if (PyUnicode_CheckExact(o)) {
            auto *chars = static_cast<const char *>(PyUnicode_DATA(o));
            Py_ssize_t size = PyUnicode_GET_LENGTH(o);
            if constexpr (K == Arg::text) {
                out = chars;
                return true;
            } else if constexpr (K == Arg::request) {
                if (size > INT_MAX) return request_too_long(size);
                out = {chars, static_cast<int>(size)};
                return true;
            } else {
                // Only to raise the error the encoded bytes would meet.
                Owned encoded(PyBytes_FromStringAndSize(chars, size));
                return encoded && convert<K>(encoded.get(), out);
            }
        }
    }
    if constexpr (K == Arg::text) return to_text(o, out);
    else if constexpr (K == Arg::request) return to_request(o, out);
    else if constexpr (K == Arg::i32) return to_i32(o, out);
    else if constexpr (K == Arg::f64) return to_f64(o, out);
    else return to_flag(o, out);
}

// The storage of a bytearray as it is now, after later conversions ran; other objects do not move.
inline bool retake(PyObject *o, const char *&out) {
    if (!PyBytes_CheckExact(o) && PyByteArray_Check(o)) out = PyByteArray_AS_STRING(o);
    return true;
}
inline bool retake(PyObject *o, Request &out) {
    if (PyBytes_CheckExact(o) || !PyByteArray_Check(o)) return true;
    Py_ssize_t size = PyByteArray_GET_SIZE(o);
    if (size > INT_MAX) return request_too_long(size);
    out = {PyByteArray_AS_STRING(o), static_cast<int>(size)};
    return true;
}

// Storage for a converted value that is not zeroed first: its conversion writes it before any use.
template <typename T>
struct Uninit {
    union {
        T value;
    };
    Uninit() {}
};

// A request is two SDK arguments; every other value is one.
template <typename T>
constexpr std::tuple<T> spread(T v) { return {v}; }
constexpr std::tuple<const char *, int> spread(Request r) { return {r.data, r.size}; }

}  // namespace detail

template <const auto &Table, std::size_t I>
struct Binding {
    static constexpr const auto &r = std::get<I>(Table);
    static constexpr std::size_t N = r.params.size();
    static_assert(N <= max_params);

    static constexpr auto names = [] {
        std::array<const char *, N> a{};
        for (std::size_t i = 0; i < N; i++) a[i] = r.params[i].name;
        return a;
    }();
    static inline Signature sig{r.name, names.data(), static_cast<Py_ssize_t>(N)};
    static constexpr const char *qualname = r.attribute ? raw_traceback_name : r.name;

    // The function as published; with Ascii, the variant that adapt_to_python3's wrapper enters when
    // every str argument is plain ASCII, reading those str in place instead of encoding copies.
    template <bool Ascii>
    static PyObject *call(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
        PyObject *slots[N];
        PyObject *const *bound = bind(sig, args, nargs, kwnames, slots);
        if (!bound) return traceback(qualname);
        PyObject *result = convert_and_invoke<Ascii>(bound, std::make_index_sequence<N>{});
        return result ? result : traceback(qualname);
    }

    // Without parameters: arguments were refused before this runs.
    static PyObject *call_noargs(PyObject *, PyObject *) {
        PyObject *result = invoke(std::tuple<>{});
        return result ? result : traceback(qualname);
    }

    static constexpr Entry entry() {
        Entry e;
        if constexpr (N == 0) {
            e = z_ira::entry(r.name, &call_noargs, r.adapted);
        } else {
            e = z_ira::entry(r.name, &call<false>, &sig, r.adapted);
            if constexpr (r.adapted) e.ascii_call = &call<true>;
        }
        e.attribute = r.attribute;
        e.doc = r.doc;
        return e;
    }

private:
    template <bool Ascii, std::size_t... K>
    static PyObject *convert_and_invoke(PyObject *const *a, std::index_sequence<K...>) {
        // Not zeroed first (std::tuple would value-initialise its elements: for twelve parameters a
        // `rep stos` of 88 bytes, a third of the call's cycles); each conversion writes its own value.
        std::tuple<detail::Uninit<typename detail::NativeOf<r.params[r.order[K]].kind>::type>...> v;
        // Folded over &&: the first failing conversion stops the rest, and the SDK is not called.
        if (!(detail::convert<r.params[r.order[K]].kind, Ascii>(a[r.order[K]], std::get<K>(v).value) && ...))
            return nullptr;
        if (!(retake_if_moved<K>(a[r.order[K]], std::get<K>(v).value) && ...)) return nullptr;
        return invoke(std::tuple_cat(detail::spread(std::get<K>(v).value)...));
    }

    // Converting a later argument can run Python code (__int__, __float__, __bool__, a subclass's
    // __len__) that resizes a bytearray converted before it, so its storage is taken again at the end.
    template <std::size_t K>
    static constexpr bool may_move() {
        auto kind = [](std::size_t k) { return r.params[r.order[k]].kind; };
        if (kind(K) != Arg::text && kind(K) != Arg::request) return false;
        for (std::size_t later = K + 1; later < N; later++)
            if (kind(later) != Arg::text) return true;
        return false;
    }
    template <std::size_t K, typename T>
    static bool retake_if_moved(PyObject *o, T &out) {
        if constexpr (may_move<K>()) return detail::retake(o, out);
        else return true;
    }

    template <typename T>
    static PyObject *invoke(T natives) {
        if constexpr (r.ret == Ret::pair) {
            char *response = nullptr;
            int size = 0;
            int status = std::apply(r.fn, std::tuple_cat(natives, std::tuple<char **, int *>(&response, &size)));
            return result_pair(status, response, size);
        } else if constexpr (r.ret == Ret::text_if_ok) {
            char *out = nullptr;
            int status = std::apply(r.fn, std::tuple_cat(natives, std::tuple<char **>(&out)));
            return text_if_success(status, out);
        } else if constexpr (r.ret == Ret::none) {
            std::apply(r.fn, natives);
            if (!settled()) return nullptr;
            Py_RETURN_NONE;
        } else {
            auto value = std::apply(r.fn, natives);
            if (!settled()) return nullptr;
            if constexpr (r.ret == Ret::status) return PyLong_FromLong(value);
            else if constexpr (r.ret == Ret::text) return text_result(value);
            else if constexpr (r.ret == Ret::i64) return PyLong_FromLongLong(value);
            else return PyFloat_FromDouble(value);
        }
    }

    // A raw SDK function whose call left a Python exception pending raises it and drops the result.
    static bool settled() {
        if constexpr (r.attribute != nullptr) return !PyErr_Occurred();
        else return true;
    }
};

// Every row of a table as module-body entries.
template <const auto &Table>
constexpr auto entries() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Entry, sizeof...(I)>{Binding<Table, I>::entry()...};
    }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>>{});
}

}  // namespace z_ira
