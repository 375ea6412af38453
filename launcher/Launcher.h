#pragma once

#include "platform/Device.h"

#include <filesystem>
#include <memory>
#include <string>

// The window a running Melodex has: the launcher's own strings name no
// window of Melodex, so the launcher looks for this one instead.
inline constexpr char16_t MELODEX_WINDOW_CLASS[] = u"MELODEX";
inline constexpr char16_t MELODEX_WINDOW_TITLE[] = u"Melodex";

// Opens the device Hopgate runs on, from the MELODEX_* settings Melodex reads,
// refusing the settings Melodex would refuse. It has what the launcher uses
// (the device root, with its instance channels and window lookup, and a shell
// that starts programs) and no window, microphone, sounds, messages or
// internet, so the program links none of their libraries. Returns 0, or 2
// with a one-line reason in error.
int openLauncherDevice(std::unique_ptr<platform::Device>&, std::string& error);

// Hopgate's whole run: brings a running Melodex forward, or else starts the
// program at melodexProgram with no arguments. Nothing is shown and nothing
// is reported, whatever happens; the result is the exit code, always 0.
int hopgateMain(platform::Device&, const std::filesystem::path& melodexProgram);

// Where Melodex is installed: the folder the running program's own file is in.
// Empty when that file cannot be found.
std::filesystem::path melodexBesideThisProgram();
