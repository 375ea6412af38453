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
// and title. Only processes of the same user are answered. The instance is
// taken in one step, by a lock on a file beside the socket that the running
// instance holds until it ends (and then removes), so of two programs started
// at the same moment exactly one gets it.
class InstanceChannel {
public:
    enum ListenResult {
        LISTENING = 0,
        TAKEN = 1,       // another instance holds it
        UNAVAILABLE = 2, // no runtime folder, or the socket cannot be made
    };

    static std::filesystem::path socketPath(const std::filesystem::path& root, const std::u16string& className,
                                            const std::u16string& title);

    // Connects to the instance listening at path; -1 when none answers.
    static int connect(const std::filesystem::path&);
    // Asks the connected instance to activate its window and waits for its
    // answer. Closes the connection.
    static bool requestActivation(int connection);

    // Takes the instance and starts answering at path; onActivate runs on the
    // channel's own thread. The channel is set only when LISTENING is returned.
    static ListenResult listen(const std::filesystem::path&, std::function<void()> onActivate,
                               std::unique_ptr<InstanceChannel>& channel);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

private:
    InstanceChannel(std::filesystem::path, int lock, int listener, int stopPipe[2], std::function<void()>);
    void serve();

    std::filesystem::path m_path;
    int m_lock;
    int m_listener;
    int m_stopRead;
    int m_stopWrite;
    std::function<void()> m_onActivate;
    std::thread m_thread;
};

} // namespace platform
