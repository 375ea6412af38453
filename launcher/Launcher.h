#pragma once

#include "platform/Device.h"

#include <filesystem>

// The window a running Melodex has: the launcher's own strings name no
// window of Melodex, so the launcher looks for this one instead.
inline constexpr char16_t MELODEX_WINDOW_CLASS[] = u"MELODEX";
inline constexpr char16_t MELODEX_WINDOW_TITLE[] = u"Melodex";

// Hopgate's whole run: brings a running Melodex forward, or else starts the
// program at melodexProgram with no arguments. Nothing is shown and nothing
// is reported, whatever happens; the result is the exit code, always 0.
int hopgateMain(platform::Device&, const std::filesystem::path& melodexProgram);

// Where Melodex is installed: the folder the running program's own file is in.
// Empty when that file cannot be found.
std::filesystem::path melodexBesideThisProgram();
