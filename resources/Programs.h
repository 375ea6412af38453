#pragma once

// The platform's display uses the resource names (ResourceIds.h), so nothing
// under resources/ includes from the platform: Module is only declared here.
namespace platform {
class Module;
}

// The resources of each program, compiled in by resources/.
const platform::Module& melodexModule();
const platform::Module& hopgateModule();
