#pragma once

#include "shell/Navigation.h"

// The program's screens by id: how to make each, or none for an id the
// program has no screen for.
ScreenFactory screenFactory(ScreenId id);
