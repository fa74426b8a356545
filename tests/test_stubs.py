"""The type stubs against the modules: the same names, the parameters of each function in their
order as the argument rules see them, and a type checker over host-side code."""

import ast
import contextlib
import io
import os
import subprocess
import sys
import types
from pathlib import Path

import pytest

from conftest import BUILD_LIB, ROOT

STUBS = ROOT / "stubs"
# Set by the host after import, so not in the module until then.
HOST_SET = {"report_sender_address"}


@pytest.fixture(scope="module")
def installer():
    # Importing runs the installation against build/lib, which holds no UI files.
    with contextlib.redirect_stdout(io.StringIO()):
        import Add_strategy_Quorvane
    return Add_strategy_Quorvane


def stub_declarations(module_name):
    """The names a stub declares, public ones and `__test__`: {name: [function nodes]}, an empty
    list for a name that is not a function."""
    tree = ast.parse((STUBS / f"{module_name}.pyi").read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            names.setdefault(node.name, []).append(node)  # each overload
        elif isinstance(node, ast.AnnAssign | ast.Assign):
            for target in node.targets if isinstance(node, ast.Assign) else [node.target]:
                names[target.id] = []
        elif isinstance(node, ast.Import | ast.ImportFrom):
            # Only `import x as x` re-exports a name from a stub.
            names.update({alias.name: [] for alias in node.names if alias.asname == alias.name})
    return {name: nodes for name, nodes in names.items() if not name.startswith("_") or name == "__test__"}


def argument_rule_problems(function, parameters):
    """Checks that `function` takes exactly `parameters` by position or keyword, in this order,
    by the errors of its argument rules; returns what does not hold."""
    name, n = function.__name__, len(parameters)

    def error(*args, **kwargs):
        try:
            function(*args, **kwargs)
        except TypeError as e:
            return str(e)
        return "no error"

    def count_error(given):
        return f"{name}() takes exactly {n} positional argument{'s' if n != 1 else ''} ({given} given)"

    problems = []
    if error() != count_error(0):
        problems.append(f"no arguments: {error()}")
    for k, parameter in enumerate(parameters):
        # A parameter name: a keyword repeating a positional argument is refused by its name.
        expected = f"{name}() got multiple values for keyword argument '{parameter}'"
        if (got := error(*[None] * n, **{parameter: None})) != expected:
            problems.append(f"{parameter}: {got}")
        # Its position: with the ones before it by position and it by keyword, the next is the
        # first missing one. (The last one's position follows from the others.)
        if k < n - 1 and (got := error(*[None] * k, **{parameter: None})) != count_error(k + 1):
            problems.append(f"{parameter} at {k}: {got}")
    return problems


def positional_only_problems(function):
    """Checks that `function` takes exactly one argument, by position only."""
    name = f"{function.__module__}.{function.__name__}"  # the host's errors of one-argument functions
    expected = (f"{name}() takes exactly one argument (0 given)", f"{name}() takes no keyword arguments")
    got = []
    for kwargs in ({}, {"value": None}):
        try:
            function(**kwargs)
        except TypeError as e:
            got.append(str(e))
    return [] if tuple(got) == expected else [f"{name}: {got}"]


@pytest.mark.parametrize("module_name", ["Quorvane", "Add_strategy_Quorvane"])
def test_stubs_declare_every_name_of_the_module_and_describe_each_function(request, module_name):
    module = request.getfixturevalue("quorvane" if module_name == "Quorvane" else "installer")
    declared = stub_declarations(module_name)
    names = {name for name in vars(module) if not name.startswith("_") or name == "__test__"}
    assert set(declared) == names | (HOST_SET if module_name == "Quorvane" else set())
    functions = {
        name: value
        for name, value in vars(module).items()
        if isinstance(value, types.BuiltinFunctionType) and value.__module__ == module_name
    }
    assert {name for name, nodes in declared.items() if nodes} == set(functions)

    problems = []
    for name, function in functions.items():
        signatures = [node.args for node in declared[name]]
        parameters = {tuple(arg.arg for arg in args.posonlyargs + args.args) for args in signatures}
        assert len(parameters) == 1, (name, parameters)  # overloads name the same parameters
        args = signatures[0]
        assert not (args.vararg or args.kwarg or args.kwonlyargs or args.defaults), name
        if args.posonlyargs:
            assert len(args.posonlyargs) == 1 and not args.args, name
            problems += positional_only_problems(function)
        else:
            problems += argument_rule_problems(function, [arg.arg for arg in args.args])
    assert problems == []


@pytest.mark.parametrize("module_name", ["Quorvane", "Add_strategy_Quorvane"])
def test_editors_find_a_docstring_for_the_module_and_each_function(module_name):
    # The modules keep no docstrings of their own: an editor shows these on hover.
    tree = ast.parse((STUBS / f"{module_name}.pyi").read_text())
    undocumented = [
        node.name for node in ast.walk(tree) if isinstance(node, ast.FunctionDef) and not ast.get_docstring(node)
    ]
    assert ast.get_docstring(tree) and undocumented == []


@pytest.mark.linux_only("mypy is installed in the Linux environment; it checks the same stubs")
def test_a_type_checker_accepts_host_code_and_catches_its_errors():
    # mypy from the virtual environment, run as itself (not under a sanitizer wrapper).
    mypy = Path(sys.executable).with_name("mypy")
    completed = subprocess.run(
        [
            str(mypy),
            "--strict",
            "--warn-unused-ignores",
            "--cache-dir",
            str(BUILD_LIB.parent / "mypy-cache"),
            str(ROOT / "tests" / "host_example.py"),
        ],
        env={**os.environ, "MYPYPATH": str(STUBS)},
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert completed.returncode == 0, completed.stdout + completed.stderr
