// Anchored line insertion: the three operations of the installer module, and the installation's
// insertions into both pages at once.
#pragma once

#include <vector>

#include "host.hpp"

namespace qv {

PyObject* add_code_after_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* add_code_after_two_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* add_code_after_three_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// One insertion: `code_to_add` after the first line holding `target_line`, behind copies of the
// `copied` lines that follow it.
struct Insertion {
    Py_ssize_t copied;
    Ref code_to_add;
    Ref target_line;
};

// A page and the insertions made into it, in order.
struct PageInsertions {
    Ref file_path;
    std::vector<Insertion> insertions;
};

// The installation: the insertions of every page, each skipped where its block already stands
// after its anchor. Every page is read, decoded, changed, encoded and opened for writing before
// any is written, and a page that fails to be written has the pages written before it put back:
// either every page is changed or none. Prints one line for each insertion that did not take place
// (its anchor missing, its error, or another page's), in order.
void install_pages(const std::vector<PageInsertions>& pages);

}  // namespace qv
