#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Stops the JACK server at the suite's end, whatever the tests did (the display ends with
// the process).
struct Servers : ::testing::Environment
{
    void TearDown() override { hosttest::stopServers(); }
};
} // namespace

int main (int argc, char** argv)
{
    // Hosts must see the build, not a copy installed in the user's folders.
    const auto home = hosttest::scratchHome().getFullPathName();
    setenv ("HOME", home.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", (home + "/.local/share").toRawUTF8(), 1);
    setenv ("LV2_PATH", hosttest::lv2Bundle().getParentDirectory().getFullPathName().toRawUTF8(), 1);
    std::atexit ([] { hosttest::stopServers(); });

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        ::testing::AddGlobalTestEnvironment (new Servers);
        result = RUN_ALL_TESTS();
    }
    hosttest::scratchHome().deleteRecursively();
    return result;
}
