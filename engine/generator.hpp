// The generator object behind the host's `random` module, read and stepped where it lies.
//
// `random.randint(0, 36)` of the untouched module is `Random.randint` -> `randrange` ->
// `_randbelow_with_getrandbits` -> the C `getrandbits(6)` of `_random.Random`, which steps the
// 624 words and the position held in the object itself (Modules/_randommodule.c). Stepping that
// memory natively, under the interpreter lock and with no host code between two draws, is what
// the host's own calls do: a reseed, `setstate` or draw by other code is seen at the next draw.
#pragma once

#include <cstdint>
#include <optional>

#include "host.hpp"

namespace qv {

// The 624 words of an MT19937 generator and the position of the next word (0 to 624).
struct GeneratorState {
    std::uint32_t* words;
    int* index;
};

// Reads the internal state of `getstate()` (624 words and the position) into `words` and
// `index`; false when it is not of that form.
bool read_mt_state(PyObject* internal, std::uint32_t* words, int* index);

// Examines the `random` module when the engine loads: records the methods that `randint(0, 36)`
// goes through, and checks the generator object's layout against the interpreter's own answers
// (a private instance, seeded and drawn from, against its `getstate()`). Never fails the load: a
// check that does not pass, or methods that are not the `random` module's own, leave the host
// road.
void examine_random(const Ref& random_module);

// The generator behind `random.randint` when `random` is the untouched module: its `randint` is
// the bound method of a plain `random.Random` whose class and instance still have the methods
// recorded at load. Empty otherwise.
Ref untouched_generator(const Ref& random_module);

// The memory of `generator` (from `untouched_generator`), when the layout check passed.
std::optional<GeneratorState> in_place(const Ref& generator);

}  // namespace qv
