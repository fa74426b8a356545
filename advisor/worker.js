// The solver's worker, after emscripten's glue (which defines createQuorvane). The page sends
// the compiled WebAssembly module first, then requests {id, settings}, each answered with
// {id, result}: exact's figures, or {error: {name, message}}; `fatal` where the module cannot go on.
// Requests that come before the module wait for it.
let received;
const solver = new Promise((resolve) => (received = resolve)).then((module) =>
    createQuorvane({
        instantiateWasm(imports, receive) {
            WebAssembly.instantiate(module, imports).then((instance) => receive(instance));
            return {};
        },
    }),
);
self.onmessage = (event) => {
    const message = event.data;
    if (message.module) {
        received(message.module);
        return;
    }
    solver.then(
        (module) => {
            try {
                self.postMessage({ id: message.id, result: module.exact(message.settings) });
            } catch (error) {
                // An abort of the module (memory beyond its maximum): it is not used again.
                const text = String((error && error.message) || error);
                self.postMessage({ id: message.id, result: { error: { name: "MemoryError", message: text } }, fatal: true });
            }
        },
        (error) => {
            const text = String((error && error.message) || error);
            self.postMessage({ id: message.id, result: { error: { name: "RuntimeError", message: text } }, fatal: true });
        },
    );
};
