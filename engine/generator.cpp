// The generator object behind the host's `random` module (see generator.hpp).
#include "generator.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {
namespace {

constexpr int mt_words = 624;

// `_random.Random`'s object in CPython 3.12 (Modules/_randommodule.c).
struct RandomObject {
    PyObject_HEAD int index;
    std::uint32_t state[mt_words];
};

// The methods of `random.Random` that `randint(0, 36)` goes through, and `random` for good
// measure, as the class held them at load.
constexpr std::array<const char*, 5> drawing_methods = {"randint", "randrange", "_randbelow", "getrandbits", "random"};

// What a function of random.py runs as: its code, its defaults, and the module-level names that
// its code reads, each as it was at load (strong references, kept for the life of the process).
// A hot reload that swaps the code, or a patch of a name such as `random._index`, changes one.
struct FunctionParts {
    PyObject* code = nullptr;
    PyObject* defaults = nullptr;
    PyObject* kwdefaults = nullptr;
    std::vector<std::pair<PyObject*, PyObject*>> globals;  // name, value
};

struct Recorded {
    PyTypeObject* generator_class = nullptr;  // random.Random (strong reference)
    PyTypeObject* base = nullptr;             // _random.Random
    std::array<PyObject*, drawing_methods.size()> methods{};
    std::array<std::optional<FunctionParts>, drawing_methods.size()> parts{};
    bool layout_checked = false;
};
Recorded g_recorded;

FunctionParts parts_of(PyObject* function) {
    FunctionParts parts;
    parts.code = Py_NewRef(PyFunction_GET_CODE(function));
    parts.defaults = Py_XNewRef(PyFunction_GET_DEFAULTS(function));
    parts.kwdefaults = Py_XNewRef(PyFunction_GET_KW_DEFAULTS(function));
    PyObject* globals = PyFunction_GET_GLOBALS(function);
    Ref names = attr(Ref::borrow(parts.code), "co_names");
    for_in(names, [&](const Ref& name) {
        PyObject* value = PyDict_GetItemWithError(globals, name.get());
        if (value != nullptr)
            parts.globals.emplace_back(Ref(name).release(), Py_NewRef(value));
        else if (PyErr_Occurred())
            throw_pending();
    });
    return parts;
}

// Whether `function` still runs as recorded.
bool runs_as(PyObject* function, const FunctionParts& parts) {
    if (PyFunction_GET_CODE(function) != parts.code || PyFunction_GET_DEFAULTS(function) != parts.defaults ||
        PyFunction_GET_KW_DEFAULTS(function) != parts.kwdefaults)
        return false;
    PyObject* globals = PyFunction_GET_GLOBALS(function);
    for (const auto& [name, value] : parts.globals) {
        PyObject* now = PyDict_GetItemWithError(globals, name);
        if (now == nullptr && PyErr_Occurred()) throw_pending();
        if (now != value) return false;
    }
    return true;
}

// A function of random.py, or a method of the C base.
bool is_own(PyObject* method, PyTypeObject* base) {
    if (PyFunction_Check(method)) {
        PyObject* module = PyFunction_GET_MODULE(method);
        return module != nullptr && PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "random") == 0;
    }
    return Py_IS_TYPE(method, &PyMethodDescr_Type) && PyDescr_TYPE(method) == base;
}

std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Whether `instance`'s memory holds what its getstate() reports, and its next getrandbits(32) is
// the tempered word at the position read.
bool agrees_with_getstate(const Ref& instance) {
    const auto* object = reinterpret_cast<const RandomObject*>(instance.get());
    Ref state = call(attr(instance, "getstate"));
    if (!PyTuple_CheckExact(state.get()) || PyTuple_GET_SIZE(state.get()) != 3) return false;
    PyObject* internal = PyTuple_GET_ITEM(state.get(), 1);
    std::array<std::uint32_t, mt_words> words;
    int index = 0;
    if (!read_mt_state(internal, words.data(), &index)) return false;
    if (index != object->index) return false;
    for (int i = 0; i < mt_words; ++i)
        if (words[i] != object->state[i]) return false;
    if (index >= mt_words) return true;
    Ref drawn = call(attr(instance, "getrandbits"), 32);
    const unsigned long value = PyLong_AsUnsignedLong(drawn.get());
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_pending();
    return value == temper(words[index]) && object->index == index + 1;
}

// The layout check: seeded private instances, before and after draws that move the position
// and twist the words.
bool layout_agrees(PyTypeObject* generator_class) {
    if (g_recorded.base->tp_basicsize != static_cast<Py_ssize_t>(sizeof(RandomObject)) ||
        g_recorded.base->tp_itemsize != 0)
        return false;
    for (long long seed : {0LL, 1LL, 20260316LL}) {
        Ref instance = call(Ref::borrow(reinterpret_cast<PyObject*>(generator_class)), seed);
        if (Py_TYPE(instance.get()) != generator_class) return false;
        for (int draws : {0, 1, 700}) {
            for (int i = 0; i < draws; ++i) call(attr(instance, "getrandbits"), 32);
            if (!agrees_with_getstate(instance)) return false;
        }
    }
    return true;
}

void record(const Ref& random_module) {
    Ref generator_class = attr(random_module, "Random");
    if (!PyType_Check(generator_class.get())) return;
    auto* type = reinterpret_cast<PyTypeObject*>(generator_class.get());
    PyTypeObject* base = type->tp_base;
    if (base == nullptr || std::string_view(base->tp_name) != "_random.Random") return;

    std::array<PyObject*, drawing_methods.size()> methods{};
    for (size_t i = 0; i < drawing_methods.size(); ++i) {
        methods[i] = _PyType_Lookup(type, interned(drawing_methods[i]));
        if (methods[i] == nullptr || !is_own(methods[i], base)) return;
    }
    if (_PyType_Lookup(type, interned("_randbelow_with_getrandbits")) != methods[2]) return;

    std::array<std::optional<FunctionParts>, drawing_methods.size()> parts;
    for (size_t i = 0; i < methods.size(); ++i)
        if (PyFunction_Check(methods[i])) parts[i] = parts_of(methods[i]);

    g_recorded.base = base;
    g_recorded.generator_class = reinterpret_cast<PyTypeObject*>(generator_class.release());
    for (size_t i = 0; i < methods.size(); ++i) g_recorded.methods[i] = Py_NewRef(methods[i]);
    g_recorded.parts = std::move(parts);
    try {
        g_recorded.layout_checked = layout_agrees(type);
    } catch (const HostError&) {
        PyErr_Clear();  // the check did not pass
    }
}

}  // namespace

bool read_mt_state(PyObject* internal, std::uint32_t* words, int* index) {
    if (!PyTuple_CheckExact(internal) || PyTuple_GET_SIZE(internal) != mt_words + 1) return false;
    for (int i = 0; i <= mt_words; ++i) {
        PyObject* word = PyTuple_GET_ITEM(internal, i);
        if (!PyLong_CheckExact(word)) return false;
        const unsigned long value = PyLong_AsUnsignedLong(word);  // 32 or 64 bits
        if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (value > (i < mt_words ? 0xffffffffUL : static_cast<unsigned long>(mt_words))) return false;
        if (i < mt_words)
            words[i] = static_cast<std::uint32_t>(value);
        else
            *index = static_cast<int>(value);
    }
    return true;
}

void examine_random(const Ref& random_module) {
    if (g_recorded.generator_class != nullptr) return;
    // Whatever goes wrong here leaves the roads that need no recorded methods or layout.
    try {
        record(random_module);
    } catch (const HostError&) {
        PyErr_Clear();
    }
}

Ref untouched_generator(const Ref& random_module) {
    PyTypeObject* type = g_recorded.generator_class;
    if (type == nullptr || !PyModule_CheckExact(random_module.get())) return Ref();
    PyObject* randint = PyDict_GetItemWithError(PyModule_GetDict(random_module.get()), interned("randint"));
    if (randint == nullptr) {
        if (PyErr_Occurred()) throw_pending();
        return Ref();
    }
    if (!PyMethod_Check(randint) || PyMethod_GET_FUNCTION(randint) != g_recorded.methods[0]) return Ref();
    Ref generator = Ref::borrow(PyMethod_GET_SELF(randint));
    if (Py_TYPE(generator.get()) != type) return Ref();
    for (size_t i = 0; i < drawing_methods.size(); ++i) {
        if (_PyType_Lookup(type, interned(drawing_methods[i])) != g_recorded.methods[i]) return Ref();
        if (g_recorded.parts[i] && !runs_as(g_recorded.methods[i], *g_recorded.parts[i])) return Ref();
    }
    PyObject** instance_dict = _PyObject_GetDictPtr(generator.get());
    if (instance_dict != nullptr && *instance_dict != nullptr) {
        for (const char* name : drawing_methods) {
            const int shadowed = PyDict_Contains(*instance_dict, interned(name));
            require(shadowed);
            if (shadowed) return Ref();
        }
    }
    return generator;
}

std::optional<GeneratorState> in_place(const Ref& generator) {
    if (!g_recorded.layout_checked || Py_TYPE(generator.get()) != g_recorded.generator_class) return std::nullopt;
    auto* object = reinterpret_cast<RandomObject*>(generator.get());
    return GeneratorState{object->state, &object->index};
}

}  // namespace qv
