/*
 * Builds the surroundings of a device test: a temporary folder, small file helpers, and a device
 * on backends the test can steer or inspect. The TestDevice constructor keeps plain pointers to
 * the backends a test needs, hands their ownership to the device, and then puts the driver on top
 * of it.
 */
#include "TestDevice.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp writes the name it chose over the X's, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "melodex-test-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // A test may have taken rights away from the folder, and remove_all could not empty it without
    // them. Errors are dropped, as a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

TestDevice::TestDevice(const std::filesystem::path& root, int32_t width, int32_t height)
{
    platform::DeviceSettings settings;
    settings.root = root;
    settings.width = width;
    settings.height = height;
    auto clock = std::make_unique<platform::ManualClock>();
    // Taken before the move below empties the unique_ptr; the pointer is good only while the
    // backend lives.
    manualClock = clock.get();
    auto recording = std::make_unique<RecordingShell>();
    shell = recording.get();
    auto recordingSms = std::make_unique<RecordingSms>();
    sms = recordingSms.get();
    platform::Backends backends;
    backends.display = std::make_unique<platform::HeadlessDisplay>(width, height);
    backends.clock = std::move(clock);
    backends.shell = std::move(recording);
    auto microphone = std::make_unique<platform::HeadlessCapture>();
    capture = microphone.get();
    backends.capture = std::move(microphone);
    auto speaker = std::make_unique<platform::HeadlessSound>();
    sound = speaker.get();
    backends.sound = std::move(speaker);
    backends.sms = std::move(recordingSms);
    auto routed = std::make_unique<RoutedHttp>();
    http = routed.get();
    backends.http = std::move(routed);
    device = std::make_unique<platform::Device>(settings, std::move(backends));
    driver = std::make_unique<platform::DeviceDriver>(*device);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace testing_support
