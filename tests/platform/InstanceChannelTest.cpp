// Taking the instance: one window of a class and title per device root, even
// when two programs start at the same moment or one died without cleaning up.
#include "platform/InstanceChannel.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;

namespace {

intptr_t ignore(Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return w.defWindowProc(message, wParam, lParam);
}

TEST(InstanceChannelTest, WhileOneInstanceRunsNoOtherGetsAWindowAfterwardsOneDoes)
{
    TemporaryFolder root;
    auto first = std::make_unique<TestDevice>(root.path());
    ASSERT_TRUE((*first)->createWindow(u"MELODEX", u"Melodex", ignore));

    TestDevice second(root.path());
    EXPECT_EQ(second->createWindow(u"MELODEX", u"Melodex", ignore), nullptr);
    EXPECT_TRUE(second->createWindow(u"MELODEX", u"Another title", ignore)) << "other windows are not affected";

    first.reset();
    // The instance that ended leaves nothing in the user's runtime folder.
    auto path = InstanceChannel::socketPath(root.path(), u"MELODEX", u"Melodex");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).replace_extension(".lock")));
    TestDevice third(root.path());
    EXPECT_TRUE(third->createWindow(u"MELODEX", u"Melodex", ignore));
    EXPECT_TRUE(second->findWindow(u"MELODEX", u"Melodex")) << "the new instance answers";
}

TEST(InstanceChannelTest, TheLockIsTakenInOneStepWhateverTheOrder)
{
    TemporaryFolder root;
    auto path = InstanceChannel::socketPath(root.path(), u"MELODEX", u"Melodex");
    ASSERT_FALSE(path.empty());
    // The first taker holds the instance before its socket answers anybody:
    // a second taker must not mistake that moment for a dead instance.
    std::unique_ptr<InstanceChannel> first, second;
    ASSERT_EQ(InstanceChannel::listen(
                  path, [] {}, first),
              InstanceChannel::LISTENING);
    EXPECT_EQ(InstanceChannel::listen(
                  path, [] {}, second),
              InstanceChannel::TAKEN);
    EXPECT_FALSE(second);
    int connection = InstanceChannel::connect(path);
    EXPECT_GE(connection, 0) << "the second attempt left the first one's socket alone";
    if (connection >= 0)
        close(connection);
}

TEST(InstanceChannelTest, ASocketLeftByAnInstanceThatDiedIsReplaced)
{
    TemporaryFolder root;
    auto path = InstanceChannel::socketPath(root.path(), u"MELODEX", u"Melodex");
    // A bound socket whose owner is gone: the file stays, nobody answers.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    TestDevice device(root.path());
    EXPECT_TRUE(device->createWindow(u"MELODEX", u"Melodex", ignore));
    TestDevice other(root.path());
    EXPECT_TRUE(other->findWindow(u"MELODEX", u"Melodex"));
}

} // namespace
