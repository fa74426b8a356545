// Absorbing Markov chains solved from one source: strongly connected components, the expected
// visits of each state, and the least sum of an integer weight over the paths to each state.
//
// A graph gives its vertices by index and learns its edges as the search first reaches a vertex:
//   std::int32_t count() const;            vertices known so far
//   void expand(std::int32_t v);           computes v's edges (may add vertices)
//   std::uint32_t first(std::int32_t v) const, last(std::int32_t v) const;   v's edges
//   std::int32_t target(std::uint32_t e) const;
//   double probability(std::uint32_t e) const;
//   std::int64_t weight(std::uint32_t e) const;  (for least_sums)
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qv::stats::chain {

// The components, each a run of `members`, sinks first: a component's edges lead only into
// itself and into components listed before it. Within a component, the members come in the
// reverse of the order in which the search left them, so that only edges back to a vertex the
// search had not yet left lead backwards (or in an order of the graph's own: order_members).
struct Components {
    std::vector<std::int32_t> members;
    std::vector<std::int32_t> begin{0};  // component c is members[begin[c], begin[c + 1])
    std::vector<std::int32_t> of;        // the component of each vertex
    std::vector<std::int32_t> position;  // where each vertex is in `members`
    std::int32_t count() const { return static_cast<std::int32_t>(begin.size()) - 1; }
    void clear() {
        members.clear();
        begin.assign(1, 0);
        of.clear();
        position.clear();
    }
};

// Tarjan's algorithm, without recursion, over the vertices reachable from `source`; `check()` is
// called every few thousand steps (it throws to stop).
template <class Graph, class Check>
void find_components(Graph& graph, std::int32_t source, Components& out, std::vector<std::int32_t>& scratch,
                     const Check& check) {
    constexpr std::int32_t unvisited = -1;
    out.clear();
    std::vector<std::int32_t>& index = out.of;  // the visit number while searching, then the component
    std::vector<std::int32_t>& low = scratch;
    struct Frame {
        std::int32_t v;
        std::uint32_t next;
    };
    std::vector<Frame> calls;
    std::vector<std::int32_t> stack;
    // The vertices in the order the search left them, those of components not yet listed (and
    // some listed ones, dropped as they are passed).
    std::vector<std::int32_t> left;
    std::int32_t visits = 0;
    std::uint32_t steps = 0;
    // Vertices on the stack keep their visit number; assigned ones get -2 - component.
    auto on_stack = [&](std::int32_t w) { return index[w] >= 0; };
    auto enter = [&](std::int32_t v) {
        graph.expand(v);
        const auto known = static_cast<std::size_t>(graph.count());
        if (index.size() < known) {
            index.resize(known, unvisited);
            low.resize(known, 0);
        }
        index[v] = low[v] = visits++;
        stack.push_back(v);
        calls.push_back({v, graph.first(v)});
    };
    index.assign(static_cast<std::size_t>(graph.count()), unvisited);
    low.assign(index.size(), 0);
    index[source] = unvisited;
    enter(source);
    while (!calls.empty()) {
        if ((++steps & 0xfff) == 0) check();
        Frame& frame = calls.back();
        const std::int32_t v = frame.v;
        if (frame.next < graph.last(v)) {
            const std::int32_t w = graph.target(frame.next++);
            if (index[w] == unvisited)
                enter(w);
            else if (on_stack(w))
                low[v] = std::min(low[v], index[w]);
            continue;
        }
        calls.pop_back();
        left.push_back(v);
        if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
        if (low[v] != index[v]) continue;
        const std::int32_t component = out.count();
        const auto begin = out.members.size();
        std::size_t size = 0;
        std::int32_t w;
        do {
            w = stack.back();
            stack.pop_back();
            index[w] = -2 - component;
            ++size;
        } while (w != v);
        // Every member was left after v was entered, and whatever was left since then and is not
        // a member belongs to a component already listed: the members are the latest left.
        while (out.members.size() - begin < size) {
            w = left.back();
            left.pop_back();
            if (index[w] == -2 - component) out.members.push_back(w);
        }
        for (auto at = begin; at != out.members.size(); ++at) low[out.members[at]] = static_cast<std::int32_t>(at);
        out.begin.push_back(static_cast<std::int32_t>(out.members.size()));
    }
    for (std::int32_t& c : index) c = c <= -2 ? -2 - c : unvisited;
    out.position.swap(low);
}

// Orders the members of each larger component by `key_of(v)`, ascending (ties as they were): where the graph knows an
// order in which few edges lead backwards, the sweeps below go round fewer times.
template <class KeyOf>
void order_members(Components& components, const KeyOf& key_of) {
    using Key = decltype(key_of(std::int32_t{}));
    std::vector<std::pair<Key, std::int32_t>> keyed;
    for (std::int32_t c = 0; c < components.count(); ++c) {
        const std::int32_t first = components.begin[c], last = components.begin[c + 1];
        if (last - first == 1) continue;
        keyed.clear();
        for (std::int32_t i = first; i < last; ++i)
            keyed.emplace_back(key_of(components.members[i]), components.members[i]);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::int32_t i = first; i < last; ++i) {
            components.members[i] = keyed[i - first].second;
            components.position[keyed[i - first].second] = i;
        }
    }
}

struct NotConverged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The expected visits of each vertex: `mass` holds the source's mass on entry (1 at the source)
// and each vertex's expected visits on return, n = source + P^T n, the vertices that do not
// `emits(v)` absorbing. Components are taken in order (a single vertex with a loop onto itself
// in one step); within a larger one the mass is pushed on in sweeps until what is left to push is
// below 2^-53 of what entered: below what a double tells apart from it.
template <class Graph, class Emits, class Check>
void visits(const Graph& graph, const Components& components, std::vector<double>& mass, const Emits& emits,
            const Check& check) {
    struct Inner {
        std::int32_t to;
        double probability;
    };
    std::vector<double> pending, total;
    std::vector<Inner> inner;
    std::vector<std::uint32_t> inner_begin, inner_back;  // by member: its edges, those back from inner_back
    std::uint32_t steps = 0;
    for (std::int32_t c = components.count() - 1; c >= 0; --c) {
        const std::int32_t first = components.begin[c], last = components.begin[c + 1];
        if (last - first == 1) {
            const std::int32_t v = components.members[first];
            if (mass[v] == 0 || !emits(v)) continue;
            double staying = 0;
            for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e)
                if (graph.target(e) == v) staying += graph.probability(e);
            const double n = mass[v] / (1 - staying);
            mass[v] = n;
            for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e)
                if (graph.target(e) != v) mass[graph.target(e)] += n * graph.probability(e);
            if ((++steps & 0xfff) == 0) check();
            continue;
        }
        // Pushed in sweeps over the component's own edges, with what entered each member from
        // outside; `pending` is what has entered a member and is not yet passed on. A member's
        // edges forward (to members after it) come first, those back (to itself or before it)
        // last: what these push is all that is pending after the sweep. What left the members
        // then goes out once, by their totals.
        const std::int32_t size = last - first;
        inner_begin.assign(1, 0);
        inner_back.clear();
        inner.clear();
        double entered = 0;
        pending.assign(static_cast<std::size_t>(size), 0.0);
        total.assign(static_cast<std::size_t>(size), 0.0);
        for (std::int32_t i = 0; i < size; ++i) {
            const std::int32_t v = components.members[first + i];
            pending[i] = mass[v];
            entered += mass[v];
            for (const bool forward : {true, false}) {
                if (emits(v))
                    for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e) {
                        const std::int32_t to = graph.target(e);
                        if (components.of[to] == c && (components.position[to] - first > i) == forward)
                            inner.push_back({components.position[to] - first, graph.probability(e)});
                    }
                (forward ? inner_back : inner_begin).push_back(static_cast<std::uint32_t>(inner.size()));
            }
        }
        if (entered == 0) continue;
        for (int sweep = 0;; ++sweep) {
            double left = 0;
            for (std::int32_t i = 0; i < size; ++i) {
                const double n = pending[i];
                if (n == 0) continue;
                pending[i] = 0;
                total[i] += n;
                for (std::uint32_t e = inner_begin[i]; e < inner_back[i]; ++e)
                    pending[inner[e].to] += n * inner[e].probability;
                for (std::uint32_t e = inner_back[i]; e < inner_begin[i + 1]; ++e) {
                    const double pushed = n * inner[e].probability;
                    pending[inner[e].to] += pushed;
                    left += pushed;
                }
            }
            if ((steps += static_cast<std::uint32_t>(size)) >= 0x1000) {
                steps = 0;
                check();
            }
            if (left <= entered * 0x1p-53) break;
            if (sweep >= 1 << 20) throw NotConverged("the expected visits did not converge");
        }
        for (std::int32_t i = 0; i < size; ++i) {
            const std::int32_t v = components.members[first + i];
            const double n = total[i] + pending[i];
            mass[v] = n;
            if (!emits(v)) continue;
            for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e)
                if (components.of[graph.target(e)] != c) mass[graph.target(e)] += n * graph.probability(e);
        }
    }
}

// Least sums of the edges' weights over the paths from the source: `least` holds 0 at the source
// and `unreached` elsewhere on entry, and on return each vertex's least sum, `unbounded` where a
// cycle of negative sum lies on a path to it. Only the edges of vertices that `emits(v)` are
// followed; a weight may be `unreached` (no such path) or `unbounded`. Within a component,
// Bellman-Ford's passes, a cycle among the vertices' last improvers being the sign of a cycle of
// negative sum.
inline constexpr std::int64_t unreached = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::min();

template <class Graph, class Emits, class Check>
void least_sums(const Graph& graph, const Components& components, std::vector<std::int64_t>& least, const Emits& emits,
                const Check& check) {
    // A weight may itself be `unreached` (no path) or `unbounded`.
    auto plus = [](std::int64_t a, std::int64_t w) {
        if (w == unreached) return unreached;
        return a == unbounded || w == unbounded ? unbounded : a + w;
    };
    std::vector<std::int32_t> parent, stack;
    std::vector<std::uint8_t> mark;
    std::uint32_t steps = 0;
    for (std::int32_t c = components.count() - 1; c >= 0; --c) {
        const std::int32_t first = components.begin[c], last = components.begin[c + 1];
        const std::int32_t size = last - first;
        bool reached = false;
        for (std::int32_t i = first; i < last; ++i) reached |= least[components.members[i]] != unreached;
        if (!reached) continue;
        if (size == 1) {
            const std::int32_t v = components.members[first];
            bool negative = false;
            if (emits(v))
                for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e)
                    negative |= graph.target(e) == v && graph.weight(e) < 0;
            if (negative) least[v] = unbounded;
        } else {
            // Every vertex that a path from an unbounded one reaches within the component is
            // unbounded; the others are relaxed again, until a pass improves nothing.
            auto spread = [&](std::int32_t from) {
                stack.assign(1, from);
                least[components.members[first + from]] = unbounded;
                while (!stack.empty()) {
                    const std::int32_t v = components.members[first + stack.back()];
                    stack.pop_back();
                    if (!emits(v)) continue;
                    for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e) {
                        const std::int32_t w = graph.target(e);
                        if (components.of[w] != c || least[w] == unbounded || graph.weight(e) == unreached) continue;
                        least[w] = unbounded;
                        stack.push_back(components.position[w] - first);
                    }
                }
            };
            for (std::int32_t i = 0; i < size; ++i)
                if (least[components.members[first + i]] == unbounded) spread(i);
            for (bool settled = false; !settled;) {
                parent.assign(static_cast<std::size_t>(size), -1);
                std::int32_t cycle = -1;
                for (int pass = 0; cycle < 0; ++pass) {
                    std::int32_t improved = -1;
                    for (std::int32_t i = first; i < last; ++i) {
                        const std::int32_t v = components.members[i];
                        if (least[v] == unreached || least[v] == unbounded || !emits(v)) continue;
                        for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e) {
                            const std::int32_t w = graph.target(e);
                            if (components.of[w] != c || least[w] == unbounded) continue;
                            const std::int64_t sum = plus(least[v], graph.weight(e));
                            if (sum == unreached || !(least[w] == unreached || sum < least[w])) continue;
                            least[w] = sum;
                            parent[components.position[w] - first] = i - first;
                            improved = components.position[w] - first;
                            if (sum == unbounded) cycle = improved;
                        }
                        if ((++steps & 0xfff) == 0) check();
                    }
                    if (improved < 0) {
                        settled = cycle < 0;
                        break;
                    }
                    // A cycle among the parents (always of negative sum): 0 unseen, 1 on the
                    // current walk, 2 done; or still improving after as many passes as vertices.
                    mark.assign(static_cast<std::size_t>(size), 0);
                    for (std::int32_t start = 0; start < size && cycle < 0; ++start) {
                        std::int32_t u = start;
                        while (u >= 0 && mark[u] == 0) {
                            mark[u] = 1;
                            u = parent[u];
                        }
                        if (u >= 0 && mark[u] == 1) cycle = u;
                        for (u = start; u >= 0 && mark[u] == 1; u = parent[u]) mark[u] = 2;
                    }
                    if (cycle < 0 && pass >= size) cycle = improved;
                }
                if (cycle >= 0) spread(cycle);
            }
        }
        for (std::int32_t i = first; i < last; ++i) {
            const std::int32_t v = components.members[i];
            if (least[v] == unreached || !emits(v)) continue;
            for (std::uint32_t e = graph.first(v); e < graph.last(v); ++e) {
                const std::int32_t w = graph.target(e);
                if (components.of[w] == c) continue;
                const std::int64_t sum = plus(least[v], graph.weight(e));
                if (sum != unreached && (least[w] == unreached || sum < least[w])) least[w] = sum;
            }
        }
    }
}

}  // namespace qv::stats::chain
