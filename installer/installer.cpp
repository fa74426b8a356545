// The Add_strategy_Quorvane module. Importing it installs the strategy into the host's UI: its
// choice in the strategy selector, its two controls, and the script that shows and hides them,
// each inserted into index.html or scripts.js after a fixed anchor line. The installation runs
// once per process, at the first import, and converges: a block already in place is not inserted
// again, so a host that keeps its files and imports the installer at every start keeps one copy.
// It changes both pages or neither: a page that cannot be read, decoded, encoded or written
// leaves the other as it was too.
#include <cstdint>
#include <span>
#include <string>

#include "insertion.hpp"
#include "loader.hpp"

namespace qv {
namespace {

// One line of a block: spaces before, text, spaces after. Every line ends with a line feed.
struct Line {
    int before;
    const char* text;
    int after;
};

// The blocks, each written out below an empty first line.
const Line code1[] = {
    {44, R"(<option value="Quorvane">Quorvane</option>)", 0},
};

// Leaves quorvane_switch_options open: the host line copied in front of the block closes it.
const Line code2[] = {
    {36, R"(<div id="quorvane_container" class="hidden">)", 0},
    {40, R"(<select id="option_menu_ER_your_range" name="option_menu_ER_your_range" >)", 0},
    {44, R"(<option value="" disabled selected>Select a range option:</option>)", 0},
    {44, R"(<option value="low">Low (1-18)</option>)", 0},
    {44, R"(<option value="high">High (19-36)</option>)", 0},
    {40, R"(</select>)", 0},
    {36, R"(</div>)", 2},
    {0, "", 0},
    {36, R"(<div id ="quorvane_switch_options" class="input-row hidden">)", 0},
    {40, R"(<div id="quorvane_switch_container">)", 0},
    {44,
     R"(<input type="number" id="option_menu_ER_your_switch" name="option_menu_ER_your_switch" placeholder="Switch after n losses" min="1">)",
     0},
    {40, R"(</div>)", 1},
};

const Line code3[] = {
    {0, R"(toggleQuorvaneOptions();)", 0},
};

// Ends inside its `if`: the three host lines copied in front of the block close the `if`, the
// listener call and the function.
const Line code4[] = {
    {0, R"(function toggleQuorvaneOptions() {)", 0},
    {4, R"(const strategyDropdown = document.getElementById('option_menu_strategy');)", 0},
    {4, R"(const EROptions = document.getElementById('quorvane_container');)", 0},
    {4, R"(const ERSwitchContainer = document.getElementById('quorvane_switch_options');)", 0},
    {4, R"(const ERSwitchInput = document.getElementById('option_menu_ER_your_switch');)", 1},
    {0, "", 0},
    {4, R"(// MAIN STRATEGY CHANGE)", 0},
    {4, R"(strategyDropdown.addEventListener('change', function () {)", 0},
    {8, R"(const isER = this.value === "Quorvane";)", 0},
    {8, R"(EROptions.classList.toggle('hidden', !isER);)", 0},
    {8, R"(ERSwitchContainer.classList.toggle('hidden', !isER);)", 0},
    {8, R"(if (!isER) {)", 0},
    {12, R"(// Reset state)", 0},
    {12, R"(document.getElementById('option_menu_ER_your_range').selectedIndex = 0;)", 0},
    {12, R"(ERSwitchContainer.classList.add('hidden');)", 0},
    {12, R"(ERSwitchInput.value = '';)", 4},
};

struct Block {
    const char* name;
    std::span<const Line> lines;
};

const Block blocks[] = {{"code1", code1}, {"code2", code2}, {"code3", code3}, {"code4", code4}};

// The anchors, and the insertions in the order they run.
const std::string anchor1 = R"(<option value="Tessaline">Tessaline</option> )";
const std::string anchor2 =
    std::string(40, ' ') +
    R"(<input type="number" id="morrowick_center_input" name="morrowick_center" placeholder="Your morrowick number" min="1" max="36">)";
const std::string anchor3 = "toggleFenlowOptions();";
const std::string anchor4 = R"(morrowickInput.value = "";)";

struct Step {
    Py_ssize_t copied;  // 0: add_code_after_line, 1: _two_lines, 3: _three_lines
    const char* block;
    const std::string& anchor;
};

struct PageSteps {
    const char* file;
    Step steps[2];
};

const PageSteps installation[] = {
    {"file_path_html", {{0, "code1", anchor1}, {1, "code2", anchor2}}},
    {"file_path_js", {{0, "code3", anchor3}, {3, "code4", anchor4}}},
};

constexpr int fast_keywords = METH_FASTCALL | METH_KEYWORDS;

template <auto function>
PyCFunction fast() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef functions[] = {
    {"add_code_after_line", fast<add_code_after_line>(), fast_keywords, nullptr},
    {"add_code_after_two_lines", fast<add_code_after_two_lines>(), fast_keywords, nullptr},
    {"add_code_after_three_lines", fast<add_code_after_three_lines>(), fast_keywords, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

std::string joined(std::span<const Line> lines) {
    std::string block = "\n";
    for (const Line& line : lines) {
        block.append(static_cast<size_t>(line.before), ' ');
        block += line.text;
        block.append(static_cast<size_t>(line.after), ' ');
        block += '\n';
    }
    return block;
}

Ref import(const char* name, const Where& where = Where::current()) {
    return Ref::steal(PyImport_ImportModule(name), where);
}

Ref string(const std::string& value) {
    return Ref::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

void install(PyObject* module) {
    PyObject* dict = PyModule_GetDict(module);
    bind(dict, "os", import("os"));
    bind(dict, "sys", import("sys"));
    require(PyModule_AddFunctions(module, functions));
    for (const Block& block : blocks) bind(dict, block.name, string(joined(block.lines)));

    // The UI files lie beside the module, or in the frozen application's unpacked bundle.
    Ref path = attr(global("os"), "path");
    Ref here = call(attr(path, "dirname"), call(attr(path, "abspath"), global("__file__")));
    PyObject* bundle = PyObject_GetAttr(global("sys").get(), interned("_MEIPASS"));
    if (bundle == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
    }
    bind(dict, "base_path", bundle != nullptr ? Ref::steal(bundle) : here);
    bind(dict, "file_path_html", call(attr(path, "join"), global("base_path"), "index.html"));
    bind(dict, "file_path_js", call(attr(path, "join"), global("base_path"), "scripts.js"));

    std::vector<PageInsertions> pages;
    for (const PageSteps& page : installation) {
        PageInsertions& insertions = pages.emplace_back(PageInsertions{global(page.file), {}});
        for (const Step& step : page.steps)
            insertions.insertions.push_back(Insertion{step.copied, global(step.block), string(step.anchor)});
    }
    install_pages(pages);
}

SingleLoad load = {"Add_strategy_Quorvane", nullptr, install};

PyObject* create(PyObject* spec, PyModuleDef*) { return create_module(load, spec); }
int exec(PyObject* module) { return exec_module(load, module); }

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "Add_strategy_Quorvane", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit_Add_strategy_Quorvane(void) { return PyModuleDef_Init(&qv::definition); }
