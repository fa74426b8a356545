// The results of a call: columns of `array.array`s written in place.
#pragma once

#include <cstdint>

#include "host.hpp"

namespace qv::stats {

// A column of results: an `array.array` of `count` zero items, written in place through its
// buffer (one allocation, no copy).
template <class T>
class Column {
public:
    Column(const char* typecode, std::int64_t count) {
        Ref array_module = Ref::steal(PyImport_ImportModule("array"));
        Ref one = call(attr(array_module, "array"), typecode, list_of({integer(0)}));
        array_ = Ref::steal(PySequence_Repeat(one.get(), static_cast<Py_ssize_t>(count)));
        require(PyObject_GetBuffer(array_.get(), &view_, PyBUF_WRITABLE));
        held_ = true;
        // The workers write `count` items: a replaced `array` module may give any buffer.
        if (view_.itemsize != static_cast<Py_ssize_t>(sizeof(T)) ||
            view_.len != static_cast<Py_ssize_t>(count * static_cast<std::int64_t>(sizeof(T))))
            raise(PyExc_SystemError, "array.array gave a buffer of another size than asked");
        data_ = static_cast<T*>(view_.buf);
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() {
        if (held_) PyBuffer_Release(&view_);
    }
    T& operator[](std::int64_t i) { return data_[i]; }
    // The array, its buffer released.
    Ref take() {
        PyBuffer_Release(&view_);
        held_ = false;
        data_ = nullptr;
        return array_;
    }

private:
    Ref array_;
    Py_buffer view_{};
    bool held_ = false;
    T* data_ = nullptr;
};

struct Results {
    Column<std::int8_t> outcomes;
    Column<double> balances;
    Column<std::int64_t> spins;
    Column<double> staked;
    explicit Results(std::int64_t count)
        : outcomes("b", count), balances("d", count), spins("q", count), staked("d", count) {}
};

// What the table counted besides: its account at the end and whether it refused a chip.
struct TableResults {
    Column<double> accounts;
    Column<std::int8_t> refused;
    Column<double> on_half;
    explicit TableResults(std::int64_t count) : accounts("d", count), refused("b", count), on_half("d", count) {}
};

}  // namespace qv::stats
