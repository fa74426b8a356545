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
        constructor() {
            this.worker = null;
            this.pending = null;
            this.next = 0;
        }

        start() {
            const worker = new Worker(workerUrl);
            compiled.then((module) => worker.postMessage({ module }));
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

    function fromAddress() {
        const given = new URLSearchParams(location.hash.replace(/^#/, ""));
        const settings = { ...DEFAULTS };
        for (const [key, value] of given) {
            if (!(key in DEFAULTS)) continue;
            if (NUMBERS.includes(key)) {
                const number = Number(value);
                if (value.trim() !== "" && Number.isFinite(number) && number > 0) settings[key] = number;
            } else if (key === "table") {
                if (tableOf(value)) settings.table = value;
            } else if (key === "mode") {
                if (value === "Normal" || value === "Conservative") settings.mode = value;
            } else if (value.trim() !== "") {
                settings[key] = value.trim();
            }
        }
        settings.sessions = Math.min(100, Math.max(1, Math.round(settings.sessions)));
        return settings;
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

    const percent = (p) => `${(100 * p).toFixed(2)}%`;
    function money(x, settings) {
        const sign = x < 0 ? "−" : x > 0 ? "+" : "";
        return `${sign}${Math.abs(x).toFixed(2)} ${settings.currency}`;
    }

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
        return {
            reach: result.won,
            averageWin: winMass > 0 ? win / winMass : null,
            averageLoss: lossMass > 0 ? loss / lossMass : null,
            perSession: result.mean_account_result,
            perHour: secondsPerSession > 0 ? (result.mean_account_result / secondsPerSession) * 3600 : 0,
            per100Spins: result.mean_spins > 0 ? (result.mean_account_result / result.mean_spins) * 100 : 0,
            worst: Number.isFinite(worst) ? worst : 0,
            atLimit,
        };
    }

    function show(settings, result) {
        const f = playerFigures(result, settings);
        const m = (x) => money(x, settings);
        const rows = [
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
            ["Spins", `${result.mean_spins.toFixed(1)} on average`],
        ];
        document
            .getElementById("figures")
            .replaceChildren(
                ...rows.flatMap(([term, text]) => [
                    Object.assign(document.createElement("dt"), { textContent: term }),
                    Object.assign(document.createElement("dd"), { textContent: text }),
                ]),
            );
    }

    // ---- The page's loop: settings -> solve -> figures ----------------------------------------

    const status = document.getElementById("status");
    const progress = document.getElementById("progress");
    let current = fromAddress();
    let generation = 0;
    let ticker = null;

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

    function update() {
        const settings = current;
        const mine = ++generation;
        document.body.dataset.state = "solving";
        busy("Solving your setting exactly…");
        yours.solve(exactSettings(settings)).then(
            (result) => {
                if (mine !== generation) return;
                show(settings, result);
                idle(`Exact: ${result.states.toLocaleString("en")} states of the session solved.`);
                document.body.dataset.state = "done";
            },
            (error) => {
                if (error.name === "AbortError" || mine !== generation) return;
                document.getElementById("figures").replaceChildren();
                idle(`${error.name}: ${error.message}`, true);
                document.body.dataset.state = "error";
            },
        );
    }

    // The settings shown, solved, and written whole into the address.
    function apply(settings) {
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
    window.addEventListener("hashchange", () => apply(fromAddress()));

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
