#include "Script.h"

#include "../DeviceDriver.h"

#include "../Device.h"
#include "../Images.h"
#include "HeadlessDisplay.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {

uint32_t keyCodeFromName(const std::string& name)
{
    static const std::map<std::string, uint32_t> names = {
        { "F1", VK_F1 },
        { "F2", VK_F2 },
        { "F3", VK_F3 },
        { "TALK", VK_F3 },
        { "UP", VK_UP },
        { "DOWN", VK_DOWN },
        { "LEFT", VK_LEFT },
        { "RIGHT", VK_RIGHT },
        { "RETURN", VK_RETURN },
        { "ENTER", VK_RETURN },
        { "ESCAPE", VK_ESCAPE },
        { "BACK", VK_BACK },
        { "DELETE", VK_DELETE },
        { "CLEAR", VK_CLEAR },
        { "VOLUME_UP", VK_VOLUME_UP },
        { "VOLUME_DOWN", VK_VOLUME_DOWN },
    };
    std::string upper;
    for (char c : name)
        upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    if (auto it = names.find(upper); it != names.end())
        return it->second;
    if (upper.size() == 1 && std::isdigit(static_cast<unsigned char>(upper[0])))
        return uint32_t(VK_0 + (upper[0] - '0'));
    if (upper.size() >= 2 && upper.size() <= 3 && std::all_of(upper.begin(), upper.end(), ::isdigit)) {
        unsigned long code = std::stoul(upper);
        return code > 0 && code < 256 ? uint32_t(code) : 0;
    }
    return 0;
}

int parseScript(const std::filesystem::path& path, std::vector<ScriptCommand>& commands, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = path.string() + ": cannot read the script";
        return 2;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string verb, argument, extra;
        words >> verb >> argument >> extra;
        auto fail = [&](const std::string& reason) {
            error = path.string() + ":" + std::to_string(number) + ": " + reason;
            return 2;
        };
        if (verb.empty() || verb[0] == '#')
            continue;
        if (!extra.empty())
            return fail("too many words in '" + line + "'");
        if (verb == "wait") {
            char* end = nullptr;
            unsigned long long ms = std::strtoull(argument.c_str(), &end, 10);
            if (argument.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(argument[0])))
                return fail("wait needs a number of milliseconds");
            commands.push_back({ ScriptCommand::WAIT, ms, 0, {} });
        } else if (verb == "key") {
            uint32_t code = keyCodeFromName(argument);
            if (code == 0)
                return fail("unknown key '" + argument + "'");
            commands.push_back({ ScriptCommand::KEY, 0, code, {} });
        } else if (verb == "shot") {
            if (argument.empty())
                return fail("shot needs a file name");
            commands.push_back({ ScriptCommand::SHOT, 0, 0, argument });
        } else {
            return fail("unknown command '" + verb + "' (use wait, key or shot)");
        }
    }
    return 0;
}

ScriptRunner::ScriptRunner(Device& device, HeadlessDisplay& display, std::vector<ScriptCommand> commands)
    : m_device(device)
    , m_display(display)
    , m_commands(std::move(commands))
{
    m_thread = std::thread([this] { run(); });
}

ScriptRunner::~ScriptRunner()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

void ScriptRunner::run()
{
    for (const auto& command : m_commands) {
        std::unique_lock guard(m_lock);
        if (m_stop)
            return;
        switch (command.kind) {
        case ScriptCommand::WAIT:
            m_stopped.wait_for(guard, std::chrono::milliseconds(command.waitMs), [this] { return m_stop; });
            break;
        case ScriptCommand::KEY:
            DeviceDriver(m_device).pressKey(command.key);
            break;
        case ScriptCommand::SHOT:
            if (!writePng(m_display.snapshot(), command.file))
                std::fprintf(stderr, "melodex: cannot write %s\n", command.file.c_str());
            break;
        }
    }
    m_device.postQuitMessage(0);
}

} // namespace platform
