// Bindings as table rows. A row is a named constant whose name is the Python function's: it gives the
// SDK function the binding calls (or a captureless function in front of it), the shape of the result,
// whether the module publishes it through adapt_to_python3, and its parameters in Python order with
// their native kinds:
//
//     constexpr auto py_qki_subscribe = row(qki_subscribe, Ret::status, adapted, text("symbols"),
//                                           text("frequency"), flag("unsubscribe_previous"));
//
// Binding<Row> turns a row into a vectorcall function at compile time: every kind, count and SDK call
// is a constant, so each binding is as cheap as a hand-written one. The compiler holds every row to
// the prototype of its SDK function in sdk/zovor.h, and a binding shows under its row's name in a
// debugger's or profiler's backtrace (Binding<settings::py_qki_subscribe>::call<false>).
#pragma once

#include "../module/base/call.hpp"
#include "../module/base/functions.hpp"
#include "../sdk/zovor.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace z_ira {

// Native kinds of Python parameters.
enum class Arg : unsigned char {
    text,     // NUL-terminated byte string: const char *
    request,  // serialized request: const char *, int (two SDK arguments)
    i32,      // int
    f64,      // double
    flag,     // truth value: bool
    object,   // any object, as it is: PyObject * (borrowed)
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
constexpr Param object(const char *name) { return {name, Arg::object}; }

template <typename Fn, std::size_t N>
struct Row {
    Fn fn;  // the SDK function, or a captureless function in front of it
    Ret ret;
    bool adapted;
    std::array<Param, N> params;         // in Python order
    std::array<unsigned char, N> order;  // order[k] is the parameter passed as the k-th SDK argument;
                                         // conversion runs in this order too
    const char *raw_doc = nullptr;       // raw SDK functions: published as "wrap", with this docstring
    bool may_raise = false;              // fn may leave a Python exception pending: raised, result dropped

    // Parameters reach the SDK, and are converted, in another order than Python's.
    template <typename... K>
    constexpr Row sdk_order(K... k) const {
        Row r = *this;
        r.order = {static_cast<unsigned char>(k)...};
        return r;
    }
    // A raw SDK function: published under the row's name as a function named "wrap" with this
    // docstring, whose call raises an exception the SDK function left pending.
    constexpr Row raw(const char *docstring) const {
        Row r = *this;
        r.raw_doc = docstring;
        r.may_raise = true;
        return r;
    }
    // fn is module code that may fail with an exception set.
    constexpr Row raising() const {
        Row r = *this;
        r.may_raise = true;
        return r;
    }
};

template <typename Fn, typename... P>
constexpr auto row(Fn fn, Ret ret, bool is_adapted, P... params) {
    Row<Fn, sizeof...(P)> r{fn, ret, is_adapted, {params...}, {}};
    for (std::size_t i = 0; i < sizeof...(P); i++) r.order[i] = static_cast<unsigned char>(i);
    return r;
}

// A request/response member: one request in, the result pair out.
using RequestResponse = int (*)(const char *, int, char **, int *);
constexpr auto member(RequestResponse fn, bool is_adapted) { return row(fn, Ret::pair, is_adapted, request("req")); }

namespace detail {

template <Arg K>
struct NativeOf;
template <>
struct NativeOf<Arg::text> {
    using type = const char *;
};
template <>
struct NativeOf<Arg::request> {
    using type = Request;
};
template <>
struct NativeOf<Arg::i32> {
    using type = int;
};
template <>
struct NativeOf<Arg::f64> {
    using type = double;
};
template <>
struct NativeOf<Arg::flag> {
    using type = bool;
};
template <>
struct NativeOf<Arg::object> {
    using type = PyObject *;
};

// --- the row's name: the name of its constant ---

// The compiler spells the template argument out in the function's own name ("... Row =
// z_ira::settings::py_qki_set_token; ..." or "[Row = ...]"): the row's name is its last part.
template <const auto &Row>
consteval std::string_view name_of() {
    std::string_view f = __PRETTY_FUNCTION__;
    std::size_t start = f.find("Row = ") + 6;
    std::string_view qualified = f.substr(start, f.find_first_of(";]", start) - start);
    std::size_t scope = qualified.rfind("::");
    return scope == std::string_view::npos ? qualified : qualified.substr(scope + 2);
}

template <const auto &Row>
struct NameOf {
    static constexpr std::string_view view = name_of<Row>();
    static constexpr auto chars = [] {
        std::array<char, view.size() + 1> a{};
        for (std::size_t i = 0; i < view.size(); i++) a[i] = view[i];
        return a;
    }();
};

// --- the SDK prototype a row describes ---

// The SDK arguments one parameter becomes: a request is two.
template <Arg K>
struct SdkArgs {
    using type = std::tuple<typename NativeOf<K>::type>;
};
template <>
struct SdkArgs<Arg::request> {
    using type = std::tuple<const char *, int>;
};

// The out-parameters a result shape adds after the parameters, and the SDK result it reads.
template <Ret R>
struct Shape {
    using trailing = std::tuple<>;
};
template <>
struct Shape<Ret::pair> {
    using trailing = std::tuple<char **, int *>;
    using result = int;
};
template <>
struct Shape<Ret::text_if_ok> {
    using trailing = std::tuple<char **>;
    using result = int;
};
template <>
struct Shape<Ret::status> {
    using trailing = std::tuple<>;
    using result = int;
};
template <>
struct Shape<Ret::text> {
    using trailing = std::tuple<>;
    using result = const char *;
};
template <>
struct Shape<Ret::i64> {
    using trailing = std::tuple<>;
    using result = long long;
};
template <>
struct Shape<Ret::f64> {
    using trailing = std::tuple<>;
    using result = double;
};

template <typename F>
struct Prototype;
template <typename R, typename... A>
struct Prototype<R (*)(A...)> {
    using result = R;
    using params = std::tuple<A...>;
};
template <typename R, typename... A>
struct Prototype<R (*)(A...) noexcept> : Prototype<R (*)(A...)> {};

template <const auto &Row, std::size_t... K>
auto sdk_params(std::index_sequence<K...>)
    -> decltype(std::tuple_cat(typename SdkArgs<Row.params[Row.order[K]].kind>::type{}...,
                               typename Shape<Row.ret>::trailing{}));

// Whether the row's parameter kinds, in SDK order, and its result shape are the SDK function's own.
template <const auto &Row>
constexpr bool agrees_with_sdk() {
    using P = Prototype<decltype(+Row.fn)>;  // a captureless lambda decays to its function pointer
    using Expected = decltype(sdk_params<Row>(std::make_index_sequence<Row.params.size()>{}));
    if constexpr (!std::is_same_v<typename P::params, Expected>)
        return false;
    else if constexpr (Row.ret == Ret::none)
        return true;
    else
        return std::is_same_v<typename P::result, typename Shape<Row.ret>::result>;
}

// --- converting ---

// Ascii: inside an adapted call whose str arguments the wrapper has found to be plain ASCII. Such a
// str stands for its ASCII bytes, which are its own one-byte, NUL-terminated characters.
template <Arg K, bool Ascii = false>
inline bool convert(PyObject *o, typename NativeOf<K>::type &out) {
    if constexpr (Ascii && (K == Arg::text || K == Arg::request || K == Arg::f64)) {
        // A str converts to ints and truth values as its bytes would; to the others it is read in place.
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
    if constexpr (K == Arg::text)
        return to_text(o, out);
    else if constexpr (K == Arg::request)
        return to_request(o, out);
    else if constexpr (K == Arg::i32)
        return to_i32(o, out);
    else if constexpr (K == Arg::f64)
        return to_f64(o, out);
    else if constexpr (K == Arg::flag)
        return to_flag(o, out);
    else
        return out = o, true;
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
constexpr std::tuple<T> spread(T v) {
    return {v};
}
constexpr std::tuple<const char *, int> spread(Request r) { return {r.data, r.size}; }

}  // namespace detail

template <const auto &R>
struct Binding {
    static_assert(detail::agrees_with_sdk<R>(),
                  "this binding's row (named in the instantiation above) disagrees with the prototype of its SDK "
                  "function in sdk/zovor.h: parameter kinds, their number or order, or the result shape");

    static constexpr std::size_t N = R.params.size();
    static_assert(N <= max_params);
    static constexpr bool is_raw = R.raw_doc != nullptr;
    static constexpr const char *row_name = detail::NameOf<R>::chars.data();
    static constexpr const char *name = is_raw ? "wrap" : row_name;
    static constexpr const char *qualname = is_raw ? raw_traceback_name : name;

    static constexpr auto names = [] {
        std::array<const char *, N> a{};
        for (std::size_t i = 0; i < N; i++) a[i] = R.params[i].name;
        return a;
    }();
    static inline Signature sig{name, names.data(), static_cast<Py_ssize_t>(N)};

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
            e = z_ira::entry(name, &call_noargs, R.adapted);
        } else {
            e = z_ira::entry(name, &call<false>, &sig, R.adapted);
            if constexpr (R.adapted) e.ascii_call = &call<true>;
        }
        if constexpr (is_raw) {
            e.attribute = row_name;
            e.doc = R.raw_doc;
        }
        return e;
    }

private:
    static constexpr Arg kind(std::size_t k) { return R.params[R.order[k]].kind; }

    template <bool Ascii, std::size_t... K>
    static PyObject *convert_and_invoke(PyObject *const *a, std::index_sequence<K...>) {
        // Not zeroed first (std::tuple would value-initialise its elements: for twelve parameters a
        // `rep stos` of 88 bytes, a third of the call's cycles); each conversion writes its own value.
        std::tuple<detail::Uninit<typename detail::NativeOf<kind(K)>::type>...> v;
        // Folded over &&: the first failing conversion stops the rest, and the SDK is not called.
        if (!(detail::convert<kind(K), Ascii>(a[R.order[K]], std::get<K>(v).value) && ...)) return nullptr;
        if (!(retake_if_moved<K>(a[R.order[K]], std::get<K>(v).value) && ...)) return nullptr;
        return invoke(std::tuple_cat(detail::spread(std::get<K>(v).value)...));
    }

    // Converting a later argument can run Python code (__int__, __float__, __bool__, a subclass's
    // __len__) that resizes a bytearray converted before it, so its storage is taken again at the end.
    template <std::size_t K>
    static constexpr bool may_move() {
        if (kind(K) != Arg::text && kind(K) != Arg::request) return false;
        for (std::size_t later = K + 1; later < N; later++)
            if (kind(later) != Arg::text) return true;
        return false;
    }
    template <std::size_t K, typename T>
    static bool retake_if_moved(PyObject *o, T &out) {
        if constexpr (may_move<K>())
            return detail::retake(o, out);
        else
            return true;
    }

    template <typename T>
    static PyObject *invoke(T natives) {
        if constexpr (R.ret == Ret::pair) {
            char *response = nullptr;
            int size = 0;
            int status = std::apply(R.fn, std::tuple_cat(natives, std::tuple<char **, int *>(&response, &size)));
            return result_pair(status, response, size);
        } else if constexpr (R.ret == Ret::text_if_ok) {
            char *out = nullptr;
            int status = std::apply(R.fn, std::tuple_cat(natives, std::tuple<char **>(&out)));
            return text_if_success(status, out);
        } else if constexpr (R.ret == Ret::none) {
            std::apply(R.fn, natives);
            if (!settled()) return nullptr;
            Py_RETURN_NONE;
        } else {
            auto value = std::apply(R.fn, natives);
            if (!settled()) return nullptr;
            if constexpr (R.ret == Ret::status)
                return PyLong_FromLong(value);
            else if constexpr (R.ret == Ret::text)
                return text_result(value);
            else if constexpr (R.ret == Ret::i64)
                return PyLong_FromLongLong(value);
            else
                return PyFloat_FromDouble(value);
        }
    }

    // A function that may leave an exception pending raises it and drops the result.
    static bool settled() {
        if constexpr (R.may_raise)
            return !PyErr_Occurred();
        else
            return true;
    }
};

// A family: its rows, named once here. Their names are known at compile time (the module's order of
// definition is checked against them); their functions are made in the family's own source file.
template <const auto &...Rows>
struct Family {
    static constexpr std::array<std::string_view, sizeof...(Rows)> names{detail::NameOf<Rows>::view...};
    static constexpr std::array<bool, sizeof...(Rows)> adapted{Rows.adapted...};
    static std::span<const Entry> entries() {
        static constexpr std::array<Entry, sizeof...(Rows)> all{Binding<Rows>::entry()...};
        return all;
    }
};

}  // namespace z_ira
