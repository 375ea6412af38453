#pragma once

#include "platform/Module.h"

// The resources of each program, compiled in by resources/.
const platform::Module& melodexModule();
const platform::Module& hopgateModule();
