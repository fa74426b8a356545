"use strict";
// The advisor page: the player's settings from the address, the exact figures from the solver
// (quorvane_stats.exact compiled to WebAssembly, run in a Web Worker), and window.quorvane.
(() => {
    const TABLES = JSON.parse(document.getElementById("tables").textContent);
    const DEFAULTS = {
        table: "French Roulette",
        base_unit: 1,
        balance: 100,
        goal: 10,
        max_loss: 50,
        mode: "Conservative",
        currency: "USD",
        round_seconds: 2,
        sessions: 10,
        priority: "reach",
    };
    const NUMBERS = ["base_unit", "balance", "goal", "max_loss", "round_seconds", "sessions"];

    // ---- The solver ---------------------------------------------------------------------------

    const wasmText = document.getElementById("solver-wasm").textContent.trim();
    const wasmBytes = Uint8Array.from(atob(wasmText), (c) => c.charCodeAt(0));
    const compiled = WebAssembly.compile(wasmBytes);
    const workerUrl = URL.createObjectURL(
        new Blob([document.getElementById("solver-worker").textContent], { type: "text/javascript" }),
    );

    function pythonError(name, message) {
        const error = new Error(message);
        error.name = name;
        return error;
    }

    // One worker; a new request cancels the one in flight (the worker is ended and replaced, the
    // only way to stop a computation in a worker without shared memory).
    class Solver {
        // `url` the worker's script; `solver` whether it is the WebAssembly solver's, which is
        // handed the compiled module first.
        constructor(url = workerUrl, solver = true) {
            this.url = url;
            this.solver = solver;
            this.worker = null;
            this.pending = null;
            this.next = 0;
        }

        start() {
            const worker = new Worker(this.url);
            if (this.solver) compiled.then((module) => worker.postMessage({ module }));
            worker.onmessage = (event) => {
                const { id, result, fatal } = event.data;
                if (!this.pending || this.pending.id !== id) return;
                const { resolve, reject } = this.pending;
                this.pending = null;
                if (fatal) this.stop();
                if (result.error) reject(pythonError(result.error.name, result.error.message));
                else resolve(result);
            };
            worker.onerror = (event) => {
                event.preventDefault();
                const pending = this.pending;
                this.pending = null;
                this.stop();
                if (pending) pending.reject(pythonError("RuntimeError", String(event.message || "the solver failed")));
            };
            this.worker = worker;
        }

        stop() {
            if (this.worker) this.worker.terminate();
            this.worker = null;
        }

        cancel() {
            if (!this.pending) return;
            const { reject } = this.pending;
            this.pending = null;
            this.stop();
            reject(pythonError("AbortError", "cancelled by a newer request"));
        }

        solve(settings) {
            this.cancel();
            if (!this.worker) this.start();
            return new Promise((resolve, reject) => {
                const id = ++this.next;
                try {
                    this.worker.postMessage({ id, settings });
                } catch (error) {
                    reject(pythonError("TypeError", `settings that cannot be sent to the solver: ${error.message}`));
                    return;
                }
                this.pending = { id, resolve, reject };
            });
        }

        get busy() {
            return this.pending !== null;
        }
    }

    const programs = new Solver();
    const yours = new Solver();

    // ---- The settings and the address ----------------------------------------------------------

    const form = document.getElementById("settings");
    const field = (name) => form.elements.namedItem(name);

    function tableOf(name) {
        return TABLES.find((t) => t.name === name);
    }

    // The settings the page starts from where its address gives none: {settings: {key: value},
    // session_page: a file beside this one}, filled in by the demo; {} in the page as built.
    const START = (() => {
        try {
            const start = JSON.parse(document.getElementById("start").textContent);
            return start !== null && typeof start === "object" ? start : {};
        } catch {
            return {};
        }
    })();

    // `settings` with the keys of `given` ([key, text] pairs) that are valid settings.
    function withGiven(settings, given) {
        settings = { ...settings };
        for (const [key, value] of given) {
            if (!Object.hasOwn(DEFAULTS, key)) continue;
            if (NUMBERS.includes(key)) {
                const number = Number(value);
                if (value.trim() !== "" && Number.isFinite(number) && number > 0) settings[key] = number;
            } else if (key === "table") {
                if (tableOf(value)) settings.table = value;
            } else if (key === "mode") {
                if (value === "Normal" || value === "Conservative") settings.mode = value;
            } else if (key === "priority") {
                if ([...document.getElementById("priority").options].some((o) => o.value === value))
                    settings.priority = value;
            } else if (value.trim() !== "") {
                settings[key] = value.trim();
            }
        }
        settings.sessions = Math.min(100, Math.max(1, Math.round(settings.sessions)));
        return settings;
    }

    // The defaults, then the page's starting settings, then the address: the address wins.
    const STARTING = withGiven(
        DEFAULTS,
        Object.entries(START.settings !== null && typeof START.settings === "object" ? START.settings : {})
            .filter(([, value]) => typeof value === "string" || typeof value === "number")
            .map(([key, value]) => [key, String(value)]),
    );
    function fromAddress() {
        return withGiven(STARTING, new URLSearchParams(location.hash.replace(/^#/, "")));
    }

    // The link to the demo's page of the session played, where the starting settings name one: a
    // file's name beside this page, nothing else.
    if (typeof START.session_page === "string" && /^[\w.-]+\.html$/.test(START.session_page)) {
        const paragraph = document.getElementById("session-page");
        Object.assign(paragraph.querySelector("a"), { href: START.session_page, textContent: START.session_page });
        paragraph.hidden = false;
    }

    function address(settings) {
        const params = new URLSearchParams();
        for (const key of Object.keys(DEFAULTS)) params.set(key, String(settings[key]));
        return "#" + params.toString().replace(/\+/g, "%20");
    }

    function fillForm(settings) {
        const tableMenu = field("table");
        tableMenu.replaceChildren(...TABLES.map((t) => new Option(t.name, t.name)));
        tableMenu.value = settings.table;
        const units = [...tableOf(settings.table).base_units];
        if (!units.includes(settings.base_unit)) units.push(settings.base_unit);
        field("base_unit").replaceChildren(...units.map((u) => new Option(String(u), String(u))));
        field("base_unit").value = String(settings.base_unit);
        for (const key of ["balance", "goal", "max_loss", "mode", "currency", "round_seconds", "sessions"])
            field(key).value = String(settings[key]);
        document.getElementById("priority").value = settings.priority;
    }

    function fromForm() {
        const settings = { ...current };
        settings.table = field("table").value;
        settings.mode = field("mode").value;
        settings.currency = field("currency").value.trim() || DEFAULTS.currency;
        for (const key of NUMBERS) {
            const number = Number(field(key).value);
            if (field(key).value.trim() !== "" && Number.isFinite(number) && number > 0) settings[key] = number;
        }
        settings.sessions = Math.min(100, Math.max(1, Math.round(settings.sessions)));
        return settings;
    }

    // What exact is asked for a setting of the page.
    function exactSettings(settings) {
        const table = tableOf(settings.table);
        return {
            base_unit: settings.base_unit,
            initial_balance: settings.balance,
            goal: settings.goal,
            max_loss: settings.max_loss,
            conservative: settings.mode === "Conservative",
            la_partage: table.la_partage,
            limits: table.limits,
        };
    }

    // ---- Words and numbers --------------------------------------------------------------------

    // Two decimals; only a certainty is 0% or 100% (as the demo's console says it).
    function percent(p) {
        if (p <= 0) return "0%";
        if (p >= 1) return "100%";
        if (p < 0.00005) return "under 0.01%";
        if (p >= 0.99995) return "over 99.99%"; // 100 × 0.99995 prints as 100.00
        return `${(100 * p).toFixed(2)}%`;
    }
    // An amount with its sign; one under half a cent to two significant digits (−0.0031), never
    // a loss shown as −0.00.
    function money(x, settings) {
        const sign = x < 0 ? "−" : x > 0 ? "+" : "";
        const size = Math.abs(x);
        const digits = size === 0 || size >= 0.005 ? 2 : 1 - Math.floor(Math.log10(size));
        return `${sign}${size.toFixed(digits)} ${settings.currency}`;
    }
    const settingName = (s) => `${s.table}, base unit ${s.base_unit}, ${s.mode}`;

    // The player's figures from exact's result.
    function playerFigures(result, settings) {
        const start = settings.balance;
        let win = 0, winMass = 0, loss = 0, lossMass = 0, atLimit = 0, worst = Infinity;
        for (const [balance, p] of result.final_balances) {
            if (!(p > 0)) continue;
            const change = balance - start;
            worst = Math.min(worst, change);
            if (change >= settings.goal - 1e-9) {
                win += p * change;
                winMass += p;
            } else {
                loss += p * -change;
                lossMass += p;
            }
            if (Math.abs(change + settings.max_loss) < 5e-3) atLimit += p;
        }
        const secondsPerSession = result.mean_spins * settings.round_seconds;
        // Where the table could refuse a chip, exact gives no account figures: the strategy's own
        // record stands in, and the page says whose figures these are.
        const perSession = result.mean_account_result ?? result.mean_result;
        return {
            reach: result.won,
            averageWin: winMass > 0 ? win / winMass : null,
            averageLoss: lossMass > 0 ? loss / lossMass : null,
            perSession,
            perHour: secondsPerSession > 0 ? (perSession / secondsPerSession) * 3600 : 0,
            per100Spins: result.mean_spins > 0 ? (perSession / result.mean_spins) * 100 : 0,
            worst: Number.isFinite(worst) ? worst : 0,
            atLimit,
        };
    }

    // The spins' median and 95th in 100, where exact gives their distribution ({spins: probability}).
    // The spins' distribution as [spins, probability] pairs of positive probability, by spins.
    function spinsPairs(spins) {
        return (spins instanceof Map ? [...spins] : Object.entries(spins).map(([k, v]) => [Number(k), v]))
            .filter(([, p]) => p > 0)
            .sort((a, b) => a[0] - b[0]);
    }

    function spinsQuantiles(spins) {
        const pairs = spinsPairs(spins);
        const at = (q) => {
            let sum = 0;
            for (const [n, p] of pairs) if ((sum += p) >= q - 1e-12) return n;
            return pairs.length ? pairs[pairs.length - 1][0] : 0;
        };
        return { median: at(0.5), p95: at(0.95) };
    }

    function fillList(element, rows) {
        element.replaceChildren(
            ...rows.flatMap(([term, text]) => [
                Object.assign(document.createElement("dt"), { textContent: term }),
                Object.assign(document.createElement("dd"), { textContent: text }),
            ]),
        );
    }

    function show(settings, result) {
        const f = playerFigures(result, settings);
        const m = (x) => money(x, settings);
        if (!(result.mean_spins > 0)) {
            fillList(document.getElementById("figures"), [
                [
                    "No session plays",
                    `the first stake, ${m(Math.round(settings.base_unit * 100) / 100).slice(1)}, cannot be placed ` +
                        `within these amounts: the session ends where it starts`,
                ],
            ]);
            chart("balances-chart", [], "", "");
            showSpins(settings, null);
            return;
        }
        let spins = `${result.mean_spins.toFixed(1)} on average`;
        if (result.spins) {
            const q = spinsQuantiles(result.spins);
            spins += `; half the sessions take ${q.median} or fewer, 95 in 100 take ${q.p95} or fewer`;
        }
        showSpins(settings, result);
        const minutes = (result.mean_spins * settings.round_seconds) / 60;
        fillList(document.getElementById("figures"), [
            ["Reach the goal", `${percent(f.reach)} of sessions`],
            [
                "Average win",
                f.averageWin === null ? "no session reaches the goal" : `${m(f.averageWin)} when the goal is reached`,
            ],
            [
                "Average loss",
                f.averageLoss === null ? "every session reaches the goal" : `${m(-f.averageLoss)} when it is not`,
            ],
            [
                "Expected result",
                `${m(f.perSession)} a session (${percent(f.reach)} × ${m(f.averageWin || 0)} ` +
                    `+ ${percent(1 - f.reach)} × ${m(-(f.averageLoss || 0))} = ${m(result.mean_result)}); ` +
                    `${m(f.perHour)} an hour at ${settings.round_seconds} s a round; ${m(f.per100Spins)} per 100 spins`,
            ],
            ["Worst end", m(f.worst)],
            [
                "How sessions end",
                `goal reached ${percent(result.won)}; stopped by the loss limit ${percent(result.lost)} ` +
                    `(the next stake would pass it; ${percent(f.atLimit)} end exactly at ${m(-settings.max_loss)}); ` +
                    `stopped by the table's limit ${percent(result.table_limit)}; ` +
                    `back at the starting balance ${percent(result.tied)}`,
            ],
            ["Spins", `${spins}: about ${minutes.toFixed(1)} minutes at the table`],
            ...(result.refusal_reachable
                ? [
                      [
                          "The table",
                          `could refuse a chip of these stakes (its limits, or its account): in ` +
                              `${percent(result.table_refusal)} of sessions. The figures above are those of a table ` +
                              "that takes every chip.",
                      ],
                  ]
                : []),
        ]);
        const points = [...result.final_balances]
            .filter(([, p]) => p > 0)
            .map(([balance, p]) => ({ x: Math.round((balance - settings.balance) * 100) / 100, y: 100 * p }));
        chart("balances-chart", points, `Result of a session (${settings.currency})`, "Sessions (%)", settings.currency);
    }

    // The spins' exact distribution as a chart, with its median and 95 in 100 in words beside it;
    // nothing where exact gives none (`result` null: none to show).
    function showSpins(settings, result) {
        const figure = document.getElementById("spins");
        const spins = result && result.spins;
        figure.hidden = !spins;
        if (!spins) {
            chart("spins-chart", [], "", "");
            return;
        }
        const q = spinsQuantiles(spins);
        // The time at the table: seconds under a minute and a half, minutes above.
        const lasting = (n) => {
            const seconds = n * settings.round_seconds;
            return seconds < 90 ? `${Math.round(seconds)} s` : `${(seconds / 60).toFixed(1)} minutes`;
        };
        document.getElementById("spins-caption").textContent =
            `How long a session lasts: the share of sessions that end after each number of spins. Half the ` +
            `sessions end within ${q.median} spins (${lasting(q.median)} at ${settings.round_seconds} s a ` +
            `round), 95 in 100 within ${q.p95} (${lasting(q.p95)}).`;
        const points = spinsPairs(spins).map(([n, p]) => ({ x: Number(n), y: 100 * p }));
        chart("spins-chart", points, "spins", "share of sessions, %", "", SPINS, () => "#1f5fbf");
    }

    // ---- Charts (Chart.js) ---------------------------------------------------------------------

    const charts = new Map();
    // The most bars a chart draws: more results are summed in bins of a whole number of the axis's
    // steps (cents, or spins; the figures stay exact, the picture only groups them), the bin said
    // on the share's axis. `unit`: the steps in one of the axis's units, and the unit's name.
    const BARS = 400;
    const SPINS = { steps: 1, name: "spins" };
    function binned(points, unit, yTitle) {
        if (points.length <= BARS) return [points, yTitle];
        const low = points[0].x, high = points[points.length - 1].x;
        // The bin: 1, 2 or 5 × 10^k steps, the least that keeps to BARS bars.
        const least = Math.ceil(((high - low) * unit.steps) / BARS);
        const power = 10 ** Math.floor(Math.log10(least));
        const width = ([1, 2, 5, 10].map((f) => f * power).find((w) => w >= least) || 10 * power) / unit.steps;
        const bins = new Map();
        for (const { x, y } of points) {
            const start =
                Math.round((low + Math.floor((x - low) / width + 1e-9) * width) * unit.steps) / unit.steps;
            bins.set(start, (bins.get(start) || 0) + y);
        }
        const digits = Math.round(Math.log10(unit.steps));
        return [[...bins].map(([x, y]) => ({ x, y })), `${yTitle}, by ${width.toFixed(digits)} ${unit.name}`];
    }

    // A bar chart of `points` ({x, y}, by x); `unit` as binned's, by default the currency's cents;
    // `colour(x)` a bar's colour, by default red for a loss and green for a win.
    function chart(id, points, xTitle, yTitle, currency = "", unit = null, colour = null) {
        if (charts.has(id)) charts.get(id).destroy();
        charts.delete(id);
        if (typeof Chart === "undefined" || points.length === 0) return;
        [points, yTitle] = binned(points, unit || { steps: 100, name: currency }, yTitle);
        colour ||= (x) => (x < 0 ? "#c0392b" : "#2e7d32");
        charts.set(
            id,
            new Chart(document.getElementById(id), {
                type: "bar",
                data: {
                    datasets: [
                        {
                            data: points,
                            backgroundColor: points.map((p) => colour(p.x)),
                            barPercentage: 1,
                            categoryPercentage: 1,
                            minBarLength: 2,
                        },
                    ],
                },
                options: {
                    animation: false,
                    maintainAspectRatio: false,
                    plugins: {
                        legend: { display: false },
                        tooltip: {
                            callbacks: {
                                label: (c) =>
                                    `${c.parsed.x.toFixed(unit ? 0 : 2)}: ${c.parsed.y.toFixed(4)}%`,
                            },
                        },
                    },
                    scales: {
                        // The spins' axis from zero, as the share's.
                        x: {
                            type: "linear",
                            min: unit === SPINS ? 0 : undefined,
                            title: { display: true, text: xTitle },
                        },
                        y: { beginAtZero: true, title: { display: true, text: yTitle } },
                    },
                },
            }),
        );
    }

    // ---- A night: N sessions one after another ---------------------------------------------------

    // The most multiply-adds a night's convolution may take (a few seconds, in a worker).
    const NIGHT_WORK = 2e9;

    // The exact distribution of the total of `n` sessions whose results are `atoms` ([cents,
    // probability]): a direct convolution, on the lattice of the results' common step. Returns
    // {lowest, step, mass} (result i: lowest + i × step cents), or {tooLarge: true} past `work`.
    // Runs in a worker of its own (its source is this function's), so it holds nothing else.
    function convolve(atoms, n, work) {
        const gcd = (a, b) => (b === 0 ? Math.abs(a) : gcd(b, a % b));
        const low = Math.min(...atoms.map(([c]) => c));
        let step = 0;
        for (const [c] of atoms) step = gcd(step, c - low);
        step = step || 1;
        const offsets = atoms.map(([c, p]) => [(c - low) / step, p]);
        const width = Math.max(...offsets.map(([o]) => o));
        if (((n * (n + 1)) / 2) * (width + 1) * offsets.length > work) return { tooLarge: true };
        let mass = new Float64Array([1]);
        for (let k = 0; k < n; ++k) {
            const next = new Float64Array(mass.length + width);
            for (let i = 0; i < mass.length; ++i) {
                const q = mass[i];
                if (q !== 0) for (const [o, p] of offsets) next[i + o] += q * p;
            }
            mass = next;
        }
        return { lowest: low * n, step, mass };
    }

    const nights = new Solver(
        URL.createObjectURL(
            new Blob(
                [
                    `${convolve.toString()}\nself.onmessage = (event) => {\n` +
                        "    const { id, settings } = event.data;\n" +
                        "    self.postMessage({ id, result: convolve(settings.atoms, settings.n, settings.work) });\n" +
                        "};\n",
                ],
                { type: "text/javascript" },
            ),
        ),
        false,
    );

    async function showNight(settings, result, mine) {
        const n = settings.sessions;
        const m = (x) => money(x, settings);
        document.body.dataset.night = "solving";
        document.getElementById("night-intro").textContent =
            `${n} sessions one after another, each from a starting balance of ${m(settings.balance).slice(1)}: ` +
            "the total of their results, exactly.";
        const atoms = [...result.final_balances]
            .filter(([, p]) => p > 0)
            .map(([balance, p]) => [Math.round((balance - settings.balance) * 100), p]);
        fillList(document.getElementById("night-figures"), [["The night", "computing its distribution…"]]);
        let night;
        try {
            night = await nights.solve({ atoms, n, work: NIGHT_WORK });
        } catch (error) {
            return; // a newer night, or newer settings
        }
        if (mine !== generation) return;
        if (night.tooLarge) {
            fillList(document.getElementById("night-figures"), [
                ["Expected result", `${m(n * result.mean_result)} for the night`],
                ["Its distribution", `too large to compute in this page for ${n} sessions at this base unit`],
            ]);
            chart("night-chart", [], "", "");
            document.body.dataset.night = "done";
            return;
        }
        let down = 0, beyond = 0, up = 0, expected = 0, worst = null;
        const points = [];
        const limit = Math.round(settings.max_loss * 100);
        night.mass.forEach((p, i) => {
            if (!(p > 0)) return;
            const cents = night.lowest + i * night.step;
            if (worst === null) worst = cents;
            if (cents < 0) down += p;
            if (cents > 0) up += p;
            if (cents < -limit) beyond += p;
            expected += p * cents;
            points.push({ x: cents / 100, y: 100 * p });
        });
        fillList(document.getElementById("night-figures"), [
            ["Down at the end of the night", `${percent(down)} of nights`],
            ["Up at the end of the night", `${percent(up)} of nights`],
            [`Down more than one loss limit (${m(-settings.max_loss)})`, `${percent(beyond)} of nights`],
            ["Expected result", `${m(expected / 100)} for the night`],
            ["Worst night", m((worst ?? 0) / 100)],
        ]);
        chart("night-chart", points, `Total of ${n} sessions (${settings.currency})`, "Nights (%)", settings.currency);
        document.body.dataset.night = "done";
    }

    // ---- The host's own estimate and pick ---------------------------------------------------------

    // Quorvane_Percentage plays the simulator's rules on ENGINE_SESSIONS sessions, and
    // Quorvane_Optimal_Base_Unit estimates each of the table's base units so.
    const ENGINE_SESSIONS = 10000;
    const SIMULATOR_RULES = "the high half, no switch, no mode, no la partage, no table limit";

    // Whether the host's estimate `estimate` of a reach rate is further from `exact` than the
    // estimate's 95% sampling error.
    function apart(estimate, exact) {
        const error = 1.96 * Math.sqrt((estimate * (1 - estimate)) / ENGINE_SESSIONS);
        return Math.abs(estimate - exact) > Math.max(error, 1e-12);
    }

    function simulatorSettings(settings, base_unit) {
        return {
            base_unit,
            initial_balance: settings.balance,
            goal: settings.goal,
            max_loss: settings.max_loss,
            rules: "simulator",
            spins: false,
        };
    }

    // exact's figures of a base unit at the player's amounts under the simulator's rules, solved
    // on the page's own solver once while the amounts stay.
    const simulations = new Map();
    async function simulated(settings, base_unit) {
        const asked = simulatorSettings(settings, base_unit);
        const key = JSON.stringify(asked);
        if (!simulations.has(key)) simulations.set(key, await yours.solve(asked));
        return simulations.get(key);
    }

    // What exact is asked for a setting of the comparison (table, base unit, mode) at the
    // player's amounts: without the spins' distribution (the costly part of a solve).
    function rowSettings(settings, setting) {
        return { ...exactSettings({ ...settings, ...setting }), spins: false };
    }

    // A setting of the comparison at the player's amounts, solved once whoever asks for it (the
    // comparison, the host's pick): a Promise of its entry, {setting, result} or {setting, error},
    // kept while the amounts stay. A solve cancelled (by a newer request on its solver) is
    // forgotten, and the Promise rejected with the AbortError.
    function rowEntry(settings, setting, solver) {
        const asked = rowSettings(settings, setting);
        const key = JSON.stringify(asked);
        if (!solved.has(key)) {
            const entry = solver.solve(asked).then(
                (result) => ({ setting, result }),
                (error) => {
                    if (error.name !== "AbortError") return { setting, error: `${error.name}: ${error.message}` };
                    if (solved.get(key) === entry) solved.delete(key);
                    throw error;
                },
            );
            solved.set(key, entry);
        }
        return solved.get(key);
    }

    // The entry of a setting for the settings of generation `mine`: solved on `solver` again where
    // the solve it waited for was cancelled by another's newer request; an AbortError once the
    // settings are not the page's.
    async function rowFor(settings, setting, solver, mine) {
        for (;;) {
            try {
                return await rowEntry(settings, setting, solver);
            } catch (error) {
                if (error.name !== "AbortError" || mine !== generation) throw error;
            }
        }
    }

    // What Quorvane_Optimal_Base_Unit picks at the player's table and amounts, without its
    // sampling: of the table's base units, the first with the highest reach rate under the
    // simulator's rules (a base unit over the goal, the balance or the loss limit, or whose stake
    // rounds to nothing, counts as 0). With that reach, the pick's at the player's table and mode,
    // and the base unit that reaches the goal most often there: {unit, simulator, table, best:
    // {unit, won}}; null where no base unit fits.
    async function hostPick(settings, result, simulator, mine) {
        const units = tableOf(settings.table).base_units;
        const estimates = [];
        for (const unit of units) {
            const fits =
                unit <= settings.goal &&
                unit <= settings.balance &&
                unit <= settings.max_loss &&
                Math.round(unit * 100) > 0;
            if (!fits) estimates.push(0);
            else if (unit === settings.base_unit) estimates.push(simulator.won);
            else estimates.push((await simulated(settings, unit)).won);
        }
        const highest = Math.max(...estimates);
        if (!(highest > 0)) return null;
        const pick = units[estimates.indexOf(highest)];
        const tableReach = [];
        for (const unit of units) {
            if (unit === settings.base_unit) {
                tableReach.push(result.won);
                continue;
            }
            const setting = { table: settings.table, base_unit: unit, mode: settings.mode };
            const entry = await rowFor(settings, setting, yours, mine);
            if (entry.error) throw new Error(entry.error);
            tableReach.push(entry.result.won);
        }
        const most = Math.max(...tableReach);
        return {
            unit: pick,
            simulator: highest,
            table: tableReach[units.indexOf(pick)],
            best: { unit: units[tableReach.indexOf(most)], won: most },
        };
    }

    // The warning's sentences: where the host's estimate of the player's base unit, or its pick
    // of a base unit, does not describe the player's table.
    function estimateWarning(settings, result, simulator) {
        if (!apart(simulator.won, result.won)) return [];
        return [
            `The host's own estimate (Quorvane_Percentage) does not describe your table: it plays the ` +
                `simulator's rules (${SIMULATOR_RULES}), where base unit ${settings.base_unit} reaches the goal ` +
                `in ${percent(simulator.won)} of sessions; at ${settings.table} in ${settings.mode} mode it is ` +
                `${percent(result.won)}. The figures below are your table's.`,
        ];
    }

    function pickWarning(settings, pick) {
        if (pick === null) return [];
        const where = `at ${settings.table} in ${settings.mode} mode`;
        const lines = [];
        if (apart(pick.simulator, pick.table))
            lines.push(
                `The host's pick of a base unit (Quorvane_Optimal_Base_Unit) does not describe your table: it ` +
                    `picks base unit ${pick.unit}, which reaches the goal in ${percent(pick.simulator)} of sessions ` +
                    `under the simulator's rules (${SIMULATOR_RULES}); ${where} base unit ${pick.unit} reaches it ` +
                    `in ${percent(pick.table)}.`,
            );
        if (pick.best.unit !== pick.unit && pick.best.won > pick.table + 1e-12)
            lines.push(
                `The host's pick is not the base unit that reaches the goal most often ${where}: base unit ` +
                    `${pick.best.unit} reaches it in ${percent(pick.best.won)} of sessions, the host's pick, ` +
                    `base unit ${pick.unit}, in ${percent(pick.table)}.`,
            );
        return lines;
    }

    function showWarning(lines) {
        const warning = document.getElementById("warning");
        warning.replaceChildren(
            ...lines.map((text) => Object.assign(document.createElement("p"), { textContent: text })),
        );
        warning.hidden = lines.length === 0;
    }

    // The warning of the player's setting: the host's estimate first, then its pick, once the
    // comparison (`compared`, a Promise) is done: the pick's solves do not slow it, and the
    // table's figures that the pick needs are among its own.
    async function warn(settings, result, mine, compared) {
        try {
            const simulator = await simulated(settings, settings.base_unit);
            if (mine !== generation) return;
            const lines = estimateWarning(settings, result, simulator);
            showWarning(lines);
            await compared;
            if (mine !== generation) return;
            const pick = await hostPick(settings, result, simulator, mine);
            if (mine !== generation) return;
            showWarning([...lines, ...pickWarning(settings, pick)]);
        } catch (error) {
            if (error.name === "AbortError" || mine !== generation) return;
            // A base unit the solver refuses: the pick cannot be known; the estimate's stands.
        }
        document.body.dataset.warning = "done";
    }

    // ---- What to play -------------------------------------------------------------------------------

    const COLUMNS = [
        { key: "name", title: "Setting", text: true },
        { key: "reach", title: "Reach the goal" },
        { key: "perSession", title: "A session" },
        { key: "perHour", title: "An hour" },
        { key: "averageLoss", title: "Average loss when missed" },
        { key: "tableLimit", title: "Stops at the table's limit" },
        { key: "verdict", title: "Verdict", text: true },
    ];
    const PRIORITIES = {
        reach: {
            key: "reach",
            criterion: "Best first: the settings whose sessions reach the goal most often.",
            best: "To reach the goal most often",
        },
        hour: {
            key: "perHour",
            criterion: `Best first: the settings that lose least an hour of play, at your round's seconds.`,
            best: "To lose least an hour",
        },
        session: {
            key: "perSession",
            criterion: "Best first: the settings that lose least a session, however long it takes.",
            best: "To lose least a session",
        },
    };
    // The comparison's workers: one a core, at most four.
    const comparers = Array.from(
        { length: Math.max(1, Math.min(4, navigator.hardwareConcurrency || 1)) },
        () => new Solver(),
    );
    const solved = new Map(); // rowEntry's Promises by their settings, kept while the amounts stay
    let rows = [];
    let sortKey = null;
    let sortDescending = true;

    function sameFigures(a, b) {
        const close = (x, y) => Math.abs(x - y) <= 1e-12 * Math.max(1, Math.abs(x), Math.abs(y));
        return ["won", "lost", "tied", "table_limit", "mean_account_result", "mean_spins", "mean_staked"].every((k) =>
            close(a[k], b[k]),
        );
    }

    // The rows of the solved settings: identical modes merged, each with its figures and verdict.
    function comparisonRows(settings, results) {
        const out = [];
        for (const [key, entry] of results) {
            const { setting, result, error } = entry;
            const twin = out.find(
                (r) =>
                    r.setting.table === setting.table &&
                    r.setting.base_unit === setting.base_unit &&
                    r.result &&
                    result &&
                    sameFigures(r.result, result),
            );
            const yours = setting.table === settings.table && setting.base_unit === settings.base_unit &&
                setting.mode === settings.mode;
            if (twin) {
                twin.name = `${setting.table}, base unit ${setting.base_unit}: Normal and Conservative play alike`;
                twin.yours ||= yours;
                continue;
            }
            const row = { key, setting, result, error, yours, name: settingName(setting) };
            if (result) {
                const f = playerFigures(result, { ...settings, ...setting });
                Object.assign(row, {
                    reach: f.reach,
                    perSession: f.perSession,
                    perHour: f.perHour,
                    averageLoss: f.averageLoss === null ? 0 : -f.averageLoss,
                    tableLimit: result.table_limit,
                    plays: result.mean_spins > 0 && !result.refusal_reachable,
                });
            }
            out.push(row);
        }
        const playing = out.filter((r) => r.plays);
        const m = (x) => money(x, settings);
        for (const row of out) {
            if (row.error) row.verdict = `no figures: ${row.error}`;
            else if (row.result.refusal_reachable) row.verdict = "the table could refuse a chip: no figures of this table";
            else if (!(row.result.mean_spins > 0)) row.verdict = "no first stake can be placed";
            else {
                const better = playing.find(
                    (o) =>
                        o !== row &&
                        o.reach >= row.reach &&
                        o.perHour >= row.perHour &&
                        (o.reach > row.reach + 1e-12 || o.perHour > row.perHour + 1e-12),
                );
                row.verdict = better
                    ? `beaten by ${better.name}: it reaches the goal at least as often and loses no more an hour`
                    : "not beaten: no other setting reaches the goal more often and loses less an hour";
                if (row.tableLimit > 0.5)
                    row.verdict += `; it mostly stops at the table's limit (${percent(row.tableLimit)} of sessions), so it loses little because it barely plays`;
            }
            row.cells = {
                name: row.name + (row.yours ? " (yours)" : ""),
                reach: row.plays ? percent(row.reach) : "",
                perSession: row.plays ? m(row.perSession) : "",
                perHour: row.plays ? m(row.perHour) : "",
                averageLoss: row.plays ? m(row.averageLoss) : "",
                tableLimit: row.plays ? percent(row.tableLimit) : "",
                verdict: row.verdict,
            };
        }
        return out;
    }

    function renderComparison(settings) {
        const priority = PRIORITIES[document.getElementById("priority").value] || PRIORITIES.reach;
        document.getElementById("criterion").textContent = priority.criterion;
        const key = sortKey || priority.key;
        const column = COLUMNS.find((c) => c.key === key);
        const sorted = [...rows].sort((a, b) => {
            if (column.text) return (sortDescending ? -1 : 1) * String(a.cells[key]).localeCompare(String(b.cells[key]));
            const x = a.plays ? a[key] : -Infinity, y = b.plays ? b[key] : -Infinity;
            return sortDescending ? y - x : x - y;
        });
        const head = document.querySelector("#comparison thead tr");
        head.replaceChildren(
            ...COLUMNS.map((c) => {
                const th = document.createElement("th");
                th.scope = "col";
                if (c.key === key) th.setAttribute("aria-sort", sortDescending ? "descending" : "ascending");
                const button = Object.assign(document.createElement("button"), { type: "button", textContent: c.title });
                button.addEventListener("click", () => {
                    sortDescending = sortKey === c.key || (sortKey === null && c.key === priority.key) ? !sortDescending : !c.text;
                    sortKey = c.key;
                    renderComparison(settings);
                    document.querySelector(`#comparison th:nth-child(${COLUMNS.indexOf(c) + 1}) button`).focus();
                });
                th.append(button);
                return th;
            }),
        );
        document.querySelector("#comparison tbody").replaceChildren(
            ...sorted.map((row) => {
                const tr = document.createElement("tr");
                if (row.yours) tr.className = "yours";
                for (const c of COLUMNS) {
                    const cell = document.createElement(c.key === "name" ? "th" : "td");
                    if (c.key === "name") cell.scope = "row";
                    if (c.key === "verdict") cell.className = "verdict";
                    cell.textContent = row.cells[c.key];
                    tr.append(cell);
                }
                return tr;
            }),
        );
        const playing = rows.filter((r) => r.plays);
        const advice = [];
        if (playing.length) {
            const best = [...playing].sort((a, b) => b[priority.key] - a[priority.key]);
            const fair = best.filter((r) => r.tableLimit <= 0.5);
            const pick = fair[0] || best[0];
            const m = (x) => money(x, settings);
            advice.push(
                `${priority.best}: ${pick.name} (reaches the goal in ${percent(pick.reach)} of sessions, ` +
                    `${m(pick.perSession)} a session, ${m(pick.perHour)} an hour).`,
            );
            if (best[0] !== pick)
                advice.push(
                    `${best[0].name} loses less only because it mostly stops at the table's limit ` +
                        `(${percent(best[0].tableLimit)} of sessions): it barely plays.`,
                );
            advice.push("Not playing is the only way not to lose.");
        }
        document.getElementById("advice").replaceChildren(
            ...advice.map((text) => Object.assign(document.createElement("li"), { textContent: text })),
        );
    }

    // Every table × offered base unit × mode at the player's amounts, the largest base units (the
    // quickest) first; rows appear as they are solved.
    async function compare(settings, mine) {
        const list = [];
        for (const table of TABLES)
            for (const unit of table.base_units)
                for (const mode of ["Normal", "Conservative"]) list.push({ table: table.name, base_unit: unit, mode });
        list.sort((a, b) => b.base_unit - a.base_unit);
        const entries = new Array(list.length);
        const compareStatus = document.getElementById("compare-status");
        document.body.dataset.compare = "solving";
        const started = performance.now();
        let next = 0, done = 0;
        const progressLine = () =>
            (compareStatus.textContent =
                `Solving every setting exactly: ${done} of ${list.length} done, ` +
                `${((performance.now() - started) / 1000).toFixed(1)} s…`);
        progressLine();
        // Each worker of the pool takes the next setting; the rows show in the list's order.
        const run = async (solver) => {
            while (next < list.length) {
                const i = next++;
                let entry;
                try {
                    entry = await rowFor(settings, list[i], solver, mine);
                } catch {
                    return false; // newer settings
                }
                if (mine !== generation) return false;
                entries[i] = [JSON.stringify(rowSettings(settings, list[i])), entry];
                ++done;
                progressLine();
                rows = comparisonRows(settings, new Map(entries.filter(Boolean)));
                renderComparison(settings);
            }
            return true;
        };
        const finished = await Promise.all(comparers.map(run));
        if (mine !== generation || !finished.every(Boolean)) return;
        const seconds = (performance.now() - started) / 1000;
        compareStatus.textContent = `All ${list.length} settings solved exactly in ${seconds.toFixed(1)} s.`;
        document.body.dataset.compareSeconds = String(seconds);
        document.body.dataset.compare = "done";
    }

    // ---- The page's loop: settings -> solve -> figures ----------------------------------------

    const status = document.getElementById("status");
    const progress = document.getElementById("progress");
    let current = fromAddress();
    let generation = 0;
    let ticker = null;
    let amounts = null;

    function busy(text) {
        const started = performance.now();
        clearInterval(ticker);
        progress.hidden = false;
        status.classList.remove("error");
        const tick = () => (status.textContent = `${text} ${((performance.now() - started) / 1000).toFixed(1)} s`);
        tick();
        ticker = setInterval(tick, 200);
    }

    function idle(text, error = false) {
        clearInterval(ticker);
        progress.hidden = true;
        status.textContent = text;
        status.classList.toggle("error", error);
    }

    async function update() {
        const settings = current;
        const mine = ++generation;
        const given = JSON.stringify([settings.balance, settings.goal, settings.max_loss]);
        if (given !== amounts) {
            solved.clear();
            simulations.clear();
        }
        amounts = given;
        document.body.dataset.state = "solving";
        document.body.dataset.warning = "solving";
        busy("Solving your setting exactly…");
        let result;
        try {
            result = await yours.solve(exactSettings(settings));
            if (mine !== generation) return;
            show(settings, result);
            showNight(settings, result, mine);
            idle(`Exact: ${result.states.toLocaleString("en")} states of the session solved.`);
            document.body.dataset.state = "done";
        } catch (error) {
            if (error.name === "AbortError" || mine !== generation) return;
            for (const id of ["figures", "night-figures"]) document.getElementById(id).replaceChildren();
            chart("balances-chart", [], "", "");
            showSpins(settings, null);
            chart("night-chart", [], "", "");
            document.getElementById("warning").hidden = true;
            idle(`${error.name}: ${error.message}`, true);
            document.body.dataset.state = "error";
        }
        const compared = compare(settings, mine);
        if (result) warn(settings, result, mine, compared);
    }

    // The priority: the comparison sorted again from it (no heading's order kept), and the address.
    function setPriority(priority) {
        current = { ...current, priority };
        document.getElementById("priority").value = priority;
        history.replaceState(null, "", address(current));
        sortKey = null;
        sortDescending = true;
        renderComparison(current);
    }

    // The settings shown, solved, and written whole into the address.
    function apply(settings) {
        if (settings.priority !== current.priority) {
            sortKey = null;
            sortDescending = true;
        }
        current = settings;
        fillForm(settings);
        history.replaceState(null, "", address(settings));
        update();
    }

    form.addEventListener("change", (event) => {
        const settings = fromForm();
        if (event.target === field("table")) {
            // The table's own base units; the one chosen stays where the table offers it.
            const units = tableOf(settings.table).base_units;
            if (!units.includes(settings.base_unit)) settings.base_unit = units.includes(1) ? 1 : units[0];
        }
        apply(settings);
    });
    form.addEventListener("submit", (event) => event.preventDefault());
    window.addEventListener("hashchange", () => {
        const settings = fromAddress();
        // A new priority alone sorts the rows again; other settings are solved again.
        if (Object.keys(DEFAULTS).every((key) => key === "priority" || settings[key] === current[key]))
            setPriority(settings.priority);
        else apply(settings);
    });
    document.getElementById("priority").addEventListener("change", (event) => setPriority(event.target.value));

    window.quorvane = Object.freeze({
        // quorvane_stats.exact's figures of `settings` (its keyword names as keys): a Promise of
        // the same dict, "final_balances" a Map; a rejection named as exact's exception. A new
        // call cancels the one in flight (rejected with an AbortError).
        exact: (settings) => programs.solve(settings),
        // The page's settings, as its address gives them.
        settings: () => ({ ...current }),
    });

    apply(current);
})();
