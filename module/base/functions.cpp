/*
 * Turns the families of entries into method definitions once per process. Each entry gets a
 * docstring that begins with its text signature, a PyMethodDef pointing at that docstring, and a
 * key for lookup. defs_ is reserved to the total count before filling, so the definition addresses
 * that function objects keep, and that ascii_variant compares against, never move. docs_ is a
 * deque, so c_str pointers survive later push_backs. A failed fill clears all three containers, so
 * build can run again.
 */
#include "functions.hpp"

namespace z_ira {

namespace {

// "name($module, a, b)\n--\n\n" gives __text_signature__ and leaves __doc__ to what follows.
std::string doc_of(const Entry &e) {
    std::string text = e.name;
    if (e.signature) {
        text += e.signature;
    } else {
        text += e.attribute ? "($self" : "($module";
        // For params {"a", "b"} this yields "name($module, a, b)", or "name($self, a, b)" for a
        // raw SDK function.
        for (Py_ssize_t i = 0; e.sig && i < e.sig->count; i++) (text += ", ") += e.sig->params[i];
        text += ")";
    }
    text += "\n--\n\n";
    if (e.doc) text += e.doc;
    return text;
}

PyMethodDef method_of(const Entry &e, const char *doc) {
    // Entries that have call_noargs become METH_NOARGS; all others are fastcall with keywords,
    // their pointer cast through a generic function type.
    if (e.call_noargs) return {e.name, e.call_noargs, METH_NOARGS, doc};
    return {e.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(e.call)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

}  // namespace

int Definitions::build(std::initializer_list<std::span<const Entry>> families) {
    if (built_) return 0;
    if (fill(families) < 0) {
        clear();
        return -1;
    }
    built_ = true;
    return 0;
}

int Definitions::fill(std::initializer_list<std::span<const Entry>> families) {
    std::size_t total = 0;
    for (auto family : families) total += family.size();
    defs_.reserve(total);
    for (auto family : families) {
        for (const Entry &e : family) {
            if (e.sig && e.sig->intern() < 0) return -1;
            docs_.push_back(doc_of(e));
            // A duplicate key overwrites the index, so find returns the later entry; the map's
            // keys view the entries' own name strings, which must outlive it.
            by_key_[e.key()] = defs_.size();
            defs_.push_back({method_of(e, docs_.back().c_str()), &e});
        }
    }
    return 0;
}

void Definitions::clear() {
    defs_.clear();
    docs_.clear();
    by_key_.clear();
}

Definitions::Found Definitions::find(std::string_view key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return {};
    Definition &d = defs_[it->second];
    return {d.entry, &d.def};
}

interpreter::FastCall Definitions::ascii_variant(PyObject *function) const {
    if (!PyCFunction_CheckExact(function) || defs_.empty()) return nullptr;
    auto *def = reinterpret_cast<const char *>(interpreter::method_of(function));
    auto *first = reinterpret_cast<const char *>(defs_.data());
    // Because def is the first member of Definition, a PyMethodDef from defs_ lies at an exact
    // multiple of sizeof(Definition) from the start, and offset / size gives its index.
    std::size_t offset = static_cast<std::size_t>(def - first);
    if (def < first || offset >= defs_.size() * sizeof(Definition) || offset % sizeof(Definition)) return nullptr;
    return defs_[offset / sizeof(Definition)].entry->ascii_call;
}

PyObject *new_function(PyMethodDef *def, PyObject *self, PyObject *module_name) {
    PyObject *function = PyCFunction_NewEx(def, self, module_name);
    // Functions without parameters get the call_without_arguments vectorcall in place of the
    // default one.
    if (function && def->ml_flags == METH_NOARGS) interpreter::set_vectorcall(function, call_without_arguments);
    return function;
}

}  // namespace z_ira
