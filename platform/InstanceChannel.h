#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// How a second start of a program finds the window of the first one and asks
// it to come forward: the first instance listens on a Unix socket in the
// user's runtime folder, named after the device root and the window's class
// and title. Only processes of the same user are answered.
class InstanceChannel {
public:
    static std::filesystem::path socketPath(const std::filesystem::path& root, const std::u16string& className,
                                            const std::u16string& title);

    // Connects to the instance listening at path; -1 when none answers.
    static int connect(const std::filesystem::path&);
    // Asks the connected instance to activate its window and waits for its
    // answer. Closes the connection.
    static bool requestActivation(int connection);

    // Starts answering at path; onActivate runs on the channel's own thread.
    // None when the socket cannot be made.
    static std::unique_ptr<InstanceChannel> listen(const std::filesystem::path&, std::function<void()> onActivate);
    ~InstanceChannel();

private:
    InstanceChannel(std::filesystem::path, int listener, int stopPipe[2], std::function<void()>);
    void serve();

    std::filesystem::path m_path;
    int m_listener;
    int m_stopRead;
    int m_stopWrite;
    std::function<void()> m_onActivate;
    std::thread m_thread;
};

} // namespace platform
