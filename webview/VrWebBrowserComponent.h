#pragma once

// A web view for JUCE 7 on Linux with the names and meaning of JUCE 8's WebBrowserComponent,
// limited to what the editor uses. WebKitGTK runs in a helper process (beside the plug-in binary)
// whose window is embedded here; page and plug-in talk over one socket.

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vrweb
{

class WebBrowserComponent : public juce::Component
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;
    using NativeEventListener = std::function<void (juce::var)>;

    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const
        {
            return with (&Options::nativeIntegration, enabled);
        }

        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const
        {
            return with (&Options::keepPageLoaded, true);
        }

        // The allowed origin matters only to engines that can be reached from other origins; here
        // only the provider's own root is ever served, so it is accepted and not needed.
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const
        {
            juce::ignoreUnused (allowedOrigin);
            return with (&Options::resourceProvider, std::move (provider));
        }

        // Each name holds an array: a second call with the same name appends to it.
        [[nodiscard]] Options withInitialisationData (juce::StringRef name, const juce::var& value) const
        {
            auto copy = *this;
            copy.initialisationData.emplace_back (juce::String (name), value);
            return copy;
        }

        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
        {
            auto copy = *this;
            copy.eventListeners.emplace_back (eventId, std::move (listener));
            return copy;
        }

    private:
        friend class WebBrowserComponent;

        template <typename Member, typename Value>
        Options with (Member member, Value&& value) const
        {
            auto copy = *this;
            copy.*member = std::forward<Value> (value);
            return copy;
        }

        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        ResourceProvider resourceProvider;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
    };

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    // Loads a page; starts the helper if it is not running (also after it died).
    void goToURL (const juce::String& url,
                  const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);

    // Delivers an event to the page's backend listeners. Dropped while the browser is not showing;
    // held back while a page is loading and delivered once it has loaded.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    static juce::String getResourceProviderRoot();

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    class Session;
    struct Impl;

    void handleFrame (int generation, std::string frame);

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace vrweb
