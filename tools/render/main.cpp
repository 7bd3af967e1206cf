// vorrel-render: takes of a beast rendered offline through the instrument's processor.
#include "Batch.h"
#include "Console.h"
#include "Options.h"
#include "RenderError.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
std::atomic<bool> interrupted { false };

// The first Ctrl-C lets the takes in flight stop cleanly; a second one ends the program at once.
extern "C" void onInterrupt (int signal)
{
    interrupted.store (true);
    std::signal (signal, SIG_DFL);
}

int fail (const char* message, int status)
{
    std::fputs (("vorrel-render: " + vrender::oneLine (juce::String::fromUTF8 (message)) + "\n").toRawUTF8(), stderr);
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = vrender::parseOptions (args);
        if (options.help)
        {
            std::fputs (vrender::helpText().toRawUTF8(), stdout);
            return 0;
        }
        if (options.list)
        {
            std::fputs (vrender::listText().toRawUTF8(), stdout);
            return 0;
        }
        const auto plan = vrender::makePlan (options);

        std::signal (SIGINT, onInterrupt);
        std::signal (SIGTERM, onInterrupt);
        vrender::Console console;
        return vrender::renderTakes (plan, console, interrupted);
    }
    catch (const vrender::InputError& e)
    {
        return fail (e.what(), 2);
    }
    catch (const std::exception& e)
    {
        return fail (e.what(), 1);
    }
}
