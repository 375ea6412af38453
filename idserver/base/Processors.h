#pragma once

namespace idserver {

// How many processors this process may run on (its affinity set, as
// taskset or a container's limits leave it), at least 1: what the machine
// has is no use when the process is held to a few of them.
unsigned allowedProcessors();

} // namespace idserver
