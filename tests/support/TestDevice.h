#pragma once

#include "platform/Device.h"
#include "platform/DeviceDriver.h"
#include "platform/curl/CurlHttp.h"
#include "platform/headless/HeadlessCapture.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/headless/HeadlessSound.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Remembers what the program asked the shell to start instead of starting it.
class RecordingShell final : public platform::Shell {
public:
    bool openUrl(const std::string& url) override
    {
        urls.push_back(url);
        return succeed;
    }
    bool startProgram(const std::string& program, const std::vector<std::string>&) override
    {
        programs.push_back(program);
        return succeed;
    }
    std::vector<std::string> urls;
    std::vector<std::string> programs;
    bool succeed = true;
};

// Remembers the messages the program sends instead of sending them; a test
// sets what opening and sending answer.
class RecordingSms final : public platform::Sms {
public:
    struct Message {
        std::u16string number;
        std::u16string text;
    };
    platform::SmsResult open(std::unique_ptr<platform::SmsChannel>& channel) override
    {
        ++opened;
        if (openResult == platform::SMS_OK)
            channel = std::make_unique<Channel>(*this);
        return openResult;
    }
    std::vector<Message> sent;
    int32_t opened = 0;
    int32_t closed = 0;
    platform::SmsResult openResult = platform::SMS_OK;
    platform::SmsResult sendResult = platform::SMS_OK;

private:
    struct Channel final : platform::SmsChannel {
        explicit Channel(RecordingSms& sms)
            : sms(sms)
        {
        }
        ~Channel() override { ++sms.closed; }
        platform::SmsResult send(const platform::SmsAddress& to, std::u16string_view text) override
        {
            sms.sent.push_back({ to.address, std::u16string(text) });
            return sms.sendResult;
        }
        RecordingSms& sms;
    };
};

// The device's HTTP over libcurl, routed as the test says before it makes a
// request: "localhost:80:127.0.0.1:PORT" sends what the program addresses to
// localhost to a server the test started.
class RoutedHttp final : public platform::Http {
public:
    std::unique_ptr<platform::HttpSession> openSession(const std::string& userAgent) override
    {
        return platform::CurlHttp(connectTo).openSession(userAgent);
    }
    std::string connectTo; // as MELODEX_CONNECT_TO
};

// A fresh folder below the system's temporary folder, removed afterwards.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A headless device on a clock the test drives, with its own root folder.
struct TestDevice {
    explicit TestDevice(const std::filesystem::path& root, int32_t width = 240, int32_t height = 320);

    platform::Device& operator*() { return *device; }
    platform::Device* operator->() { return device.get(); }
    platform::ManualClock& clock() { return *manualClock; }

    // What a user and time do to the device; see platform::DeviceDriver.
    bool dispatchPending() { return driver->dispatchPending(); }
    bool advanceClock(uint64_t ms) { return driver->advanceClock(ms); }
    void pressKey(uint32_t virtualKey) { driver->pressKey(virtualKey); }
    bool waitForPosted(std::chrono::milliseconds limit) { return driver->waitForPosted(limit); }
    void stopWorkers() { driver->stopWorkers(); }

    std::unique_ptr<platform::Device> device;
    std::unique_ptr<platform::DeviceDriver> driver;
    platform::ManualClock* manualClock = nullptr;
    RecordingShell* shell = nullptr;
    // The microphone hears silence until the test gives it samples.
    platform::HeadlessCapture* capture = nullptr;
    platform::HeadlessSound* sound = nullptr;
    RecordingSms* sms = nullptr;
    RoutedHttp* http = nullptr;
};

std::string readFile(const std::filesystem::path&);
void writeFile(const std::filesystem::path&, const std::string&);

} // namespace testing_support
