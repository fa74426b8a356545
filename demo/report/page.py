"""The report's page: its pictures (matplotlib), figures.json and the page (index.html, or
session.html beside the advisor page), readable down to 600 px wide (the comparison scrolls in its
own box) and sortable by any column with a small inline script."""

import html
import io
import json
import math
from pathlib import Path

from . import words
from .figures import EXACT, NO_FIRST_STAKE, PLAYS, REFUSED, as_json

PAGE = "index.html"
# Its name where the advisor page is the report's index.html: the session played and the checks.
SESSION_PAGE = "session.html"
DATA = "figures.json"
PICTURES = {
    "success": "Reach rate against the base unit, for every table and mode (exact unless the legend says so).",
    "expected": "Expected result of a session against the base unit, for every table and mode.",
    "balances": "Where your sessions end: the probability of each final balance (exact).",
    "graph": "The live session's graph as it stood at the end.",
}
# A colour per table, a line style per mode (in the order given).
COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2")
STYLES = ("-", "--", ":", "-.")


def plain_write(path, data):
    """Writes text (UTF-8) or bytes into the file `path`."""
    if isinstance(data, bytes):
        Path(path).write_bytes(data)
    else:
        Path(path).write_text(data, encoding="utf-8")


def write_json(folder, report, write=plain_write):
    """figures.json: strict JSON (no NaN, no infinity)."""
    path = Path(folder) / DATA
    write(path, json.dumps(as_json(report), indent=1, allow_nan=False) + "\n")
    return path


# ---- Pictures ------------------------------------------------------------------------------------


def _series(report):
    """The comparison's rows with figures, by (table, mode), each sorted by base unit."""
    series = {}
    for row in report.rows:
        if row.status == PLAYS:
            series.setdefault((row.setting.table.name, row.setting.mode), []).append(row)
    return {key: sorted(rows, key=lambda r: r.setting.base_unit) for key, rows in series.items()}


def _base_unit_axis(axes, report):
    """A logarithmic axis of base units with a tick at each one that a table offers."""
    units = sorted({row.setting.base_unit for row in report.rows})
    axes.set_xscale("log")
    axes.set_xticks(units, [str(unit) for unit in units])
    axes.minorticks_off()
    axes.set_xlim(units[0] / 1.4, units[-1] * 1.4)
    axes.set_xlabel(f"base unit ({report.currency})")


def _draw_by_base_unit(pyplot, report, value, spread, ylabel, title):
    """One line per table and mode of `value(row)` against the base unit, the player's point marked;
    Monte Carlo rows with their 95% interval (`spread(row)`: (low, high))."""
    tables = list(dict.fromkeys(row.setting.table.name for row in report.rows))
    modes = list(dict.fromkeys(row.setting.mode for row in report.rows))
    figure, axes = pyplot.subplots(figsize=(7, 5.5))
    sampled = False
    for (table, mode), rows in _series(report).items():
        colour, style = COLOURS[tables.index(table) % len(COLOURS)], STYLES[modes.index(mode) % len(STYLES)]
        xs = [row.setting.base_unit for row in rows]
        axes.plot(xs, [value(row) for row in rows], style, marker="o", color=colour, label=f"{table}, {mode}")
        for row in rows:
            if row.source != EXACT:
                low, high = spread(row)
                axes.errorbar([row.setting.base_unit], [value(row)], yerr=[[value(row) - low], [high - value(row)]],
                              color=colour, capsize=4)  # fmt: skip
                sampled = True
    row = report.row
    if row.status == PLAYS:
        axes.plot([row.setting.base_unit], [value(row)], "*", markersize=16, color="#f1c40f",
                  markeredgecolor="black", label="your settings", zorder=5)  # fmt: skip
    if sampled:
        axes.errorbar([], [], yerr=[], color="#555555", capsize=4, label="Monte Carlo, 95% interval")
    _base_unit_axis(axes, report)
    axes.set_ylabel(ylabel)
    axes.set_title(title)
    axes.grid(alpha=0.3)
    return figure, axes


def _draw(report, folder, write=plain_write):
    """The pictures of the figures as PNGs in `folder`: {name: file name}."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    names = {}

    def save(figure, axes, name):
        axes.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=2)
        figure.tight_layout()
        png = io.BytesIO()
        figure.savefig(png, format="png", dpi=100)
        pyplot.close(figure)
        write(Path(folder) / f"{name}.png", png.getvalue())
        names[name] = f"{name}.png"

    if not _series(report):
        return names
    figure, axes = _draw_by_base_unit(
        pyplot,
        report,
        lambda r: 100 * r.reach,
        lambda r: (100 * r.reach_interval[0], 100 * r.reach_interval[1]),
        "reach the goal (% of sessions)",
        "Reach rate by base unit",
    )
    save(figure, axes, "success")

    figure, axes = _draw_by_base_unit(
        pyplot,
        report,
        lambda r: r.mean_result,
        lambda r: r.mean_interval,
        f"expected result a session ({report.currency})",
        "Expected result by base unit (every setting loses)",
    )
    axes.axhline(0, color="#777777", linewidth=1, label="no loss (no setting reaches it)")
    save(figure, axes, "expected")

    row = report.row
    if row.finals:
        figure, axes = pyplot.subplots(figsize=(7, 5.5))
        start, goal = round(report.amounts[1], 2), round(report.amounts[2], 2)
        for reached, colour, name in ((True, "#2e8b3e", "reached the goal"), (False, "#c0392b", "did not")):
            points = [(b, 100 * p) for b, p in row.finals.items() if p > 0 and (b >= start + goal) == reached]
            if points:
                axes.vlines([b for b, _ in points], 0, [p for _, p in points], color=colour, linewidth=2, label=name)
        axes.axvline(start, color="#777777", linestyle=":", label="start")
        axes.axvline(start + goal, color="#2e8b3e", linestyle="--", label="goal")
        axes.axvline(start - round(report.amounts[3], 2), color="#c0392b", linestyle="--", label="loss limit")
        axes.set_xlabel(f"final balance ({report.currency})")
        axes.set_ylabel("sessions ending there (%)")
        axes.set_title("Where your sessions end")
        axes.grid(alpha=0.3)
        save(figure, axes, "balances")
    return names


# ---- The page --------------------------------------------------------------------------------------


def _cell(text, sort=""):
    """A table cell with the value it sorts by ('' for none: it sorts last)."""
    return f'<td data-sort="{html.escape(str(sort))}">{html.escape(text)}</td>'


def _number_or_blank(value):
    return "" if value is None or (isinstance(value, float) and not math.isfinite(value)) else repr(value)


def _row_html(row, report):
    setting, currency = row.setting, report.currency
    cells = [
        _cell(setting.table.name, setting.table.name),
        _cell(str(setting.base_unit), repr(setting.base_unit)),
        _cell(setting.mode, setting.mode),
    ]
    if row.status == PLAYS:
        loss_text = "–" if row.average_loss is None else f"{row.average_loss:.2f}"
        cells += [
            _cell(words.percent(row.reach), repr(row.reach)),
            _cell(words.minus(row.mean_result), repr(row.mean_result)),
            _cell(f"−{words.percent(-row.per_unit_staked)}", repr(row.per_unit_staked)),
            _cell(loss_text, _number_or_blank(row.average_loss)),
            _cell(words.percent(row.ends["table limit"]), repr(row.ends["table limit"])),
            _cell(f"{row.mean_spins:.1f}", repr(row.mean_spins)),
        ]
    else:
        cells += [_cell("–")] * 6
    notes = []
    if row is report.row:
        notes.append("yours")
    if row.status == REFUSED:
        notes.append("the table could refuse a chip: no figures")
    elif row.status == NO_FIRST_STAKE:
        notes.append("no session places its first stake")
    elif row.source != EXACT:
        low, high = row.reach_interval
        notes.append(
            f"Monte Carlo, {row.sessions} sessions (reach {words.percent(low)} to {words.percent(high)}, "
            f"result {row.mean_interval[0]:.2f} to {row.mean_interval[1]:.2f} {currency})"
        )
    cells.append(_cell("; ".join(notes), "; ".join(notes)))
    mark = ' class="yours"' if row is report.row else ""
    return f"<tr{mark}>{''.join(cells)}</tr>"


SORT_SCRIPT = """
document.querySelectorAll("table.sortable").forEach(function (table) {
  var headers = table.tHead.rows[0].cells;
  Array.prototype.forEach.call(headers, function (header, column) {
    header.addEventListener("click", function () {
      var ascending = header.getAttribute("aria-sort") !== "ascending";
      Array.prototype.forEach.call(headers, function (other) { other.removeAttribute("aria-sort"); });
      header.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = a.cells[column].dataset.sort, y = b.cells[column].dataset.sort;
        if (x === "" || y === "") { return (x === "") - (y === ""); }  // no figure: last
        var order = isNaN(x) || isNaN(y) ? x.localeCompare(y) : Number(x) - Number(y);
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
"""

STYLE = """
body { font-family: sans-serif; margin: 1em auto; max-width: 960px; padding: 0 1em; color: #222; }
h2 { margin-top: 1.5em; }
dt { font-weight: bold; margin-top: 0.5em; }
dd { margin-left: 1.5em; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.3em 0.5em; text-align: right; white-space: nowrap; }
th { background: #f3f3f3; cursor: pointer; white-space: normal; vertical-align: bottom; }
th[aria-sort="ascending"]::after { content: " ▲"; }
th[aria-sort="descending"]::after { content: " ▼"; }
td:first-child, th:first-child, td:last-child { text-align: left; }
tr.yours { background: #fff3c4; font-weight: bold; }
figure { margin: 1.5em 0; }
img { max-width: 100%; height: auto; }
details { margin-top: 2em; }
"""


def _figures_html(pictures, names):
    return "\n".join(
        f'<figure id="{name}"><img src="{pictures[name]}" alt="{html.escape(PICTURES[name])}">'
        f"<figcaption>{html.escape(PICTURES[name])}</figcaption></figure>"
        for name in names
        if name in pictures
    )


def _advisor_html(advisor):
    """The link to the advisor page (`advisor`: its name beside this page), or nothing."""
    if advisor is None:
        return ""
    return (
        f'<p id="advisor">Your exact figures, a night of sessions and what to play are on <a href="{html.escape(advisor)}">'
        "the advisor page</a>: it computes them in the browser, and there you can change the settings without "
        "running the demo again.</p>"
    )


def page_html(report, pictures, session=None, advisor=None):
    """The page of the report. `pictures`: {name: file}; `session`: lines on the session played;
    `advisor`: the advisor page's name beside it, linked to, or None."""
    setting, currency = report.setting, report.currency
    base_unit, balance, goal, max_loss = report.amounts
    yours = "\n".join(
        f"<dt>{html.escape(what)}</dt><dd>{html.escape(text)}</dd>" for what, text in words.your_settings(report)
    )
    trade = words.trade_sentence(report.row, goal, currency)
    headers = (
        "Table", "Base unit", "Mode", "Reach the goal", f"Expected result ({currency})", "Per unit staked",
        f"Average loss, goal missed ({currency})", "Table limit", "Average spins", "Note",
    )  # fmt: skip
    head = "".join(f'<th scope="col">{html.escape(h)}</th>' for h in headers)
    rows = "\n".join(_row_html(row, report) for row in report.rows)
    checks = "\n".join(f"<p>{html.escape(s)}</p>" for s in words.check_sentences(report))
    session_html = ""
    if session:
        session_html = (
            '<section id="session"><h2>The session played</h2>\n'
            + "\n".join(f"<p>{html.escape(line)}</p>" for line in session)
            + "\n"
            + _figures_html(pictures, ["graph"])
            + "\n</section>"
        )
    took = "" if report.seconds is None else f" The figures took {report.seconds:.1f} s."
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorvane: what a session is worth</title>
<style>{STYLE}</style>
</head>
<body>
<h1>Quorvane: what a session is worth</h1>
<p id="amounts">At {html.escape(setting.table.name)} ({html.escape(report.casino)}): base unit {base_unit}, starting
balance {balance}, goal +{goal}, loss limit {max_loss} ({html.escape(currency)}); {html.escape(words.setting_phrase(setting))};
seed {report.seed}.{took}</p>
{_advisor_html(advisor)}
<section id="your-settings">
<h2>Your settings</h2>
<dl>
{yours}
</dl>
{"" if trade is None else f'<p id="trade">{html.escape(trade)}</p>'}
{_figures_html(pictures, ["balances"])}
</section>
<section id="other-settings">
<h2>Same amounts, other settings</h2>
<p id="comparison-note">{html.escape(words.comparison_note(report))} Click a column's heading to sort by it.</p>
<div class="scroll">
<table id="comparison" class="sortable">
<thead><tr>{head}</tr></thead>
<tbody>
{rows}
</tbody>
</table>
</div>
{_figures_html(pictures, ["success", "expected"])}
</section>
<section id="house-edge">
<h2>The house edge</h2>
<p>{html.escape(words.house_edge_sentence(report))}</p>
</section>
{session_html}
<details id="checks">
<summary>Checks</summary>
{checks}
</details>
<p>The same figures as data: <a href="{DATA}">{DATA}</a>.</p>
<script>{SORT_SCRIPT}</script>
</body>
</html>
"""


def write_report(folder, report, write=plain_write, advisor=None, name=PAGE):
    """Writes figures.json, the pictures and the page (`name`) into `folder` (created) with
    `write(path, data)`; returns the page's path. The figures come first, so that an interruption
    after them keeps them. `advisor`: the advisor page's name beside it, linked to from the page, or
    None."""
    folder = Path(folder)
    if write is plain_write:  # another `write` makes the folders it writes into
        folder.mkdir(parents=True, exist_ok=True)
    write_json(folder, report, write)
    pictures = _draw(report, folder, write)
    path = folder / name
    write(path, page_html(report, pictures, advisor=advisor))
    return path


def plain_read(path):
    """The bytes of the file `path`, or None if there is none."""
    return Path(path).read_bytes() if Path(path).exists() else None


def add_session(folder, report, session, graph_png=None, write=plain_write, read=plain_read, advisor=None, name=PAGE):
    """The page again, with the session played (`session`: its lines) and its graph (its bytes
    read with `read(path)`, None for none), and its link to the advisor page (`advisor` and `name`
    as write_report's)."""
    folder = Path(folder)
    pictures = {name: f"{name}.png" for name in PICTURES if name != "graph" and (folder / f"{name}.png").exists()}
    graph = None if graph_png is None else read(graph_png)
    if graph is not None:
        write(folder / "graph.png", graph)
        pictures["graph"] = "graph.png"
    path = folder / name
    write(path, page_html(report, pictures, session, advisor))
    return path
