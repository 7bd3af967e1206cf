// The X types are needed to keep errors about the helper's window away from the host.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "VrWebBrowserComponent.h"

#include "JsonNesting.h"
#include "WebChannel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrweb
{

namespace
{

// Events emitted while a page loads wait for it; a page that never loads must not make them pile up.
constexpr size_t maxHeldEvents = 1024;

// Page events nested deeper are dropped unparsed: far beyond any message a page needs, far within
// the stack of any thread the parser might recurse on.
constexpr int maxEventDepth = 512;

// How long closing the browser waits for the helper (and WebKit's processes under it) to end.
constexpr int helperExitWaitMs = 3000;

// The helper's window vanishes with the helper, and the embedding still addresses it until the
// message thread learns of that. Inside a plug-in JUCE sets no X error handler, and the host's (or
// Xlib's default, which ends the process) would get those errors: while any helper window is
// embedded, errors about helper windows are dropped and all others go on to the previous handler.
class HelperWindowErrors
{
public:
    explicit HelperWindowErrors (unsigned long window)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        windows().insert (window);

        if (users++ == 0)
            previous = juce::X11Symbols::getInstance()->xSetErrorHandler (handle);
    }

    ~HelperWindowErrors()
    {
        // Errors come back asynchronously: collect those of the embedding's last requests first.
        auto* x = juce::X11Symbols::getInstance();

        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
            x->xSync (display, False);

        const std::lock_guard<std::mutex> lock (mutex);

        if (--users == 0)
        {
            const auto current = x->xSetErrorHandler (previous);

            if (current != handle) // someone installed theirs over ours: leave it
                x->xSetErrorHandler (current);

            previous = nullptr;
        }
    }

private:
    static int handle (::Display* display, XErrorEvent* error)
    {
        XErrorHandler next = nullptr;
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (windows().count (error->resourceid) != 0)
                return 0;

            next = previous;
        }

        return next != nullptr ? next (display, error) : 0;
    }

    // Window ids are not reused soon; a dead helper's stay listed for errors still on their way.
    static std::set<unsigned long>& windows()
    {
        static std::set<unsigned long> ids;
        return ids;
    }

    static inline std::mutex mutex;
    static inline int users = 0;
    static inline XErrorHandler previous = nullptr;
};

// Shows the helper's window. It paints nothing, so until the page has drawn (and after the helper
// died) the parent's own background shows through.
//
// The client may "resize the component": without that, JUCE's XEmbedComponent answers each of the
// client's ConfigureNotify events with a queued callback holding a plain pointer to itself, which
// runs on freed memory when the embedding is deleted first. With it, the same event is handled at
// once, reading the window's present size; the helper's window only ever takes the size it is given.
class PlugEmbed : private HelperWindowErrors, public juce::XEmbedComponent
{
public:
    explicit PlugEmbed (unsigned long window)
        : HelperWindowErrors (window), juce::XEmbedComponent (window, true, true)
    {
        setOpaque (false);
    }

    void paint (juce::Graphics&) override {}
};

std::string makeFrame (char kind, const void* head, size_t headSize, const void* body, size_t bodySize)
{
    const auto length = (uint32_t) (1 + headSize + bodySize);
    std::string frame;
    frame.reserve (4 + length);
    frame.append (reinterpret_cast<const char*> (&length), 4);
    frame.push_back (kind);
    frame.append (static_cast<const char*> (head), headSize);
    frame.append (static_cast<const char*> (body), bodySize);
    return frame;
}

std::string makeFrame (char kind, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return makeFrame (kind, nullptr, 0, utf8, std::strlen (utf8));
}

juce::File helperExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (VRWEB_HELPER_NAME);
}

} // namespace

//==============================================================================
// One run of the helper: the process, its socket, and the thread that reads and writes it.
// Frames are handed to the message thread; the generation tells a dead run's leftovers apart.
class WebBrowserComponent::Session
{
public:
    using Owner = juce::Component::SafePointer<WebBrowserComponent>;

    static std::unique_ptr<Session> start (Owner owner, int generation)
    {
        const auto helper = helperExecutable();

        if (! helper.existsAsFile())
            return {};

        int ends[2];

        if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return {};

        // dup2 onto the same number would keep close-on-exec set, so the helper's end must be elsewhere
        if (ends[1] == VRWEB_CHANNEL_FD)
        {
            const auto moved = fcntl (ends[1], F_DUPFD_CLOEXEC, VRWEB_CHANNEL_FD + 1);
            close (ends[1]);
            ends[1] = moved;
        }

        const auto pid = spawnHelper (helper.getFullPathName(), ends[1]);
        close (ends[1]);

        if (pid <= 0)
        {
            close (ends[0]);
            return {};
        }

        fcntl (ends[0], F_SETFL, fcntl (ends[0], F_GETFL) | O_NONBLOCK);
        return std::unique_ptr<Session> (new Session (std::move (owner), generation, pid, ends[0]));
    }

    ~Session()
    {
        stopping = true;
        wake();
        io.join();
        close (wakeFd);
        close (socketFd); // the helper reads the end of its channel and leaves
        reap();
    }

    // Never blocks: the frame is queued and the I/O thread writes it when the socket takes it.
    void send (std::string frame)
    {
        {
            const std::lock_guard<std::mutex> lock (outboxLock);
            outbox += frame;
        }

        wake();
    }

    int getGeneration() const { return generation; }

private:
    Session (Owner ownerIn, int generationIn, pid_t pidIn, int socketIn)
        : owner (std::move (ownerIn)), generation (generationIn), pid (pidIn), socketFd (socketIn),
          wakeFd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        io = std::thread ([this] { run(); });
    }

    static pid_t spawnHelper (const juce::String& path, int channel)
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, channel, VRWEB_CHANNEL_FD);
        posix_spawnattr_init (&attributes);

        // A host may block or catch signals on this thread; the helper starts with a clean slate.
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const auto parent = std::to_string ((long) getpid());
        const auto program = path.toStdString();
        char* const arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> (parent.c_str()), nullptr };

        pid_t pid = 0;
        const auto failed = posix_spawn (&pid, program.c_str(), &actions, &attributes, arguments, environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        return failed ? 0 : pid;
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof one);
    }

    void deliver (std::string frame)
    {
        juce::MessageManager::callAsync ([target = owner, gen = generation, f = std::move (frame)]() mutable
        {
            if (auto* browser = target.getComponent())
                browser->handleFrame (gen, std::move (f));
        });
    }

    // The message thread learns of a dead helper from an empty frame.
    void deliverDeath() { deliver ({}); }

    void run()
    {
        std::string inbox;
        char buffer[65536];

        while (! stopping)
        {
            bool hasOutput;
            {
                const std::lock_guard<std::mutex> lock (outboxLock);
                hasOutput = ! outbox.empty();
            }

            pollfd fds[2] = { { socketFd, (short) (POLLIN | (hasOutput ? POLLOUT : 0)), 0 }, { wakeFd, POLLIN, 0 } };

            if (poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                deliverDeath();
                return;
            }

            if (fds[1].revents != 0)
            {
                uint64_t count;
                [[maybe_unused]] const auto got = read (wakeFd, &count, sizeof count);
            }

            if (stopping)
                return;

            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                const auto got = recv (socketFd, buffer, sizeof buffer, 0);

                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                {
                    deliverDeath();
                    return;
                }

                if (got > 0)
                    inbox.append (buffer, (size_t) got);

                while (inbox.size() >= 4)
                {
                    uint32_t length;
                    std::memcpy (&length, inbox.data(), 4);

                    if (length == 0 || length > VRWEB_MAX_FRAME)
                    {
                        deliverDeath();
                        return;
                    }

                    if (inbox.size() < 4 + (size_t) length)
                        break;

                    deliver (inbox.substr (4, length));
                    inbox.erase (0, 4 + (size_t) length);
                }
            }

            if (! flush())
            {
                deliverDeath();
                return;
            }
        }
    }

    bool flush()
    {
        const std::lock_guard<std::mutex> lock (outboxLock);

        while (! outbox.empty())
        {
            const auto written = ::send (socketFd, outbox.data(), outbox.size(), MSG_DONTWAIT | MSG_NOSIGNAL);

            if (written < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;

            outbox.erase (0, (size_t) written);
        }

        return true;
    }

    // The helper leaves once its channel closes and ends only after WebKit's processes have.
    void reap()
    {
        for (int waited = 0; waited < helperExitWaitMs; waited += 2)
        {
            const auto done = waitpid (pid, nullptr, WNOHANG);

            if (done == pid || (done < 0 && errno != EINTR))
                return;

            juce::Thread::sleep (2);
        }

        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    Owner owner;
    const int generation;
    const pid_t pid;
    const int socketFd;
    const int wakeFd;
    std::atomic<bool> stopping { false };
    std::mutex outboxLock;
    std::string outbox;
    std::thread io;
};

//==============================================================================
struct WebBrowserComponent::Impl : private juce::ComponentMovementWatcher
{
    Impl (WebBrowserComponent& ownerIn, Options optionsIn)
        : juce::ComponentMovementWatcher (&ownerIn), owner (ownerIn), options (std::move (optionsIn))
    {
    }

    ~Impl() override
    {
        embed.reset();
        session.reset();
    }

    void navigate (const juce::String& url)
    {
        currentUrl = url;
        unloadedWhileHidden = false;
        startSessionIfNeeded();

        if (session != nullptr)
        {
            pageLoaded = false;
            session->send (makeFrame (VRWEB_NAVIGATE, url));
        }
    }

    void emit (const juce::Identifier& eventId, const juce::var& object)
    {
        if (! owner.isShowing() || session == nullptr)
            return;

        // The payload travels as JSON text inside a string literal, so nothing in it can run as script.
        auto script = "window.__JUCE__.backend.emitByBackend(" + juce::JSON::toString (eventId.toString())
                      + ", " + juce::JSON::toString (juce::JSON::toString (object, true)) + ");";
        auto frame = makeFrame (VRWEB_SCRIPT, script);

        if (pageLoaded)
            session->send (std::move (frame));
        else if (heldEvents.size() < maxHeldEvents)
            heldEvents.push_back (std::move (frame));
    }

    void handleFrame (int frameGeneration, std::string frame)
    {
        if (session == nullptr || frameGeneration != session->getGeneration())
            return;

        if (frame.empty())
        {
            endSession();
            return;
        }

        const auto* body = frame.data() + 1;
        const auto bodySize = frame.size() - 1;

        switch (frame[0])
        {
            case VRWEB_PLUG:
                if (bodySize >= 8)
                {
                    uint64_t window;
                    std::memcpy (&window, body, 8);
                    embed = std::make_unique<PlugEmbed> ((unsigned long) window);
                    placeEmbed();
                }
                break;

            case VRWEB_LOADED:
                pageLoaded = true;

                for (auto& held : heldEvents)
                    session->send (std::move (held));

                heldEvents.clear();
                break;

            case VRWEB_REQUEST:
                if (bodySize >= 4)
                {
                    uint32_t id;
                    std::memcpy (&id, body, 4);
                    answer (id, juce::String::fromUTF8 (body + 4, (int) bodySize - 4));
                }
                break;

            case VRWEB_EVENT:
                dispatchEvent (juce::String::fromUTF8 (body, (int) bodySize));
                break;

            default:
                break;
        }
    }

    void placeEmbed()
    {
        if (embed == nullptr)
            return;

        // An X window does not follow the visibility of its JUCE parents: take it out of the
        // hierarchy while hidden, which unmaps it.
        if (owner.isShowing())
        {
            if (embed->getParentComponent() != &owner)
                owner.addAndMakeVisible (*embed);

            embed->setBounds (owner.getLocalBounds());
            embed->updateEmbeddedBounds();
        }
        else if (embed->getParentComponent() == &owner)
        {
            owner.removeChildComponent (embed.get());
        }
    }

    void showingChanged()
    {
        placeEmbed();

        if (options.keepPageLoaded || session == nullptr || currentUrl.isEmpty())
            return;

        if (! owner.isShowing() && ! unloadedWhileHidden)
        {
            pageLoaded = false;
            session->send (makeFrame (VRWEB_NAVIGATE, juce::String ("about:blank")));
            unloadedWhileHidden = true;
        }
        else if (owner.isShowing() && unloadedWhileHidden)
        {
            navigate (currentUrl);
        }
    }

    WebBrowserComponent& owner;
    const Options options;

private:
    void startSessionIfNeeded()
    {
        if (session != nullptr)
            return;

        session = Session::start (juce::Component::SafePointer<WebBrowserComponent> (&owner), ++generation);

        if (session != nullptr && options.nativeIntegration)
            session->send (makeFrame (VRWEB_INIT, initialisationJson()));
    }

    // Also the way back after the helper died: the parent's background shows until the next navigation.
    void endSession()
    {
        embed.reset();
        session.reset();
        pageLoaded = false;
        heldEvents.clear();
        owner.repaint();
    }

    juce::String initialisationJson() const
    {
        auto* data = new juce::DynamicObject();

        for (const auto& [name, value] : options.initialisationData)
        {
            if (! data->hasProperty (name))
                data->setProperty (name, juce::Array<juce::var>());

            if (auto* values = data->getProperty (name).getArray())
                values->add (value);
        }

        return juce::JSON::toString (juce::var (data), true);
    }

    void answer (uint32_t id, const juce::String& path)
    {
        std::optional<Resource> resource;

        if (options.resourceProvider)
        {
            juce::Component::SafePointer<WebBrowserComponent> alive (&owner);
            resource = options.resourceProvider (path);

            if (alive == nullptr || session == nullptr)
                return;
        }

        const uint8_t found = resource.has_value() ? 1 : 0;
        const auto mime = resource.has_value() ? resource->mimeType.toStdString() : std::string();
        const auto mimeSize = (uint32_t) mime.size();

        std::string head;
        head.append (reinterpret_cast<const char*> (&id), 4);
        head.push_back ((char) found);
        head.append (reinterpret_cast<const char*> (&mimeSize), 4);
        head += mime;

        const auto* bytes = resource.has_value() ? resource->data.data() : nullptr;
        const auto size = resource.has_value() ? resource->data.size() : 0;
        session->send (makeFrame (VRWEB_ANSWER, head.data(), head.size(), bytes, size));
    }

    void dispatchEvent (const juce::String& json)
    {
        if (nestsTooDeep (json, maxEventDepth))
            return;

        const auto message = juce::JSON::parse (json);
        const auto eventId = message.getProperty ("eventId", {}).toString();

        if (eventId.isEmpty())
            return;

        const auto payload = message.getProperty ("payload", {});
        juce::Component::SafePointer<WebBrowserComponent> alive (&owner);

        for (const auto& [id, listener] : options.eventListeners)
        {
            if (id.toString() == eventId && listener != nullptr)
            {
                listener (payload);

                if (alive == nullptr) // a listener closed the window
                    return;
            }
        }
    }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override { placeEmbed(); }
    void componentPeerChanged() override { showingChanged(); }
    void componentVisibilityChanged() override { showingChanged(); }

    std::unique_ptr<Session> session;
    std::unique_ptr<PlugEmbed> embed;
    int generation = 0;
    bool pageLoaded = false;
    std::vector<std::string> heldEvents;
    juce::String currentUrl;
    bool unloadedWhileHidden = false;
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& options)
    : impl (std::make_unique<Impl> (*this, options))
{
    setOpaque (false);
}

WebBrowserComponent::~WebBrowserComponent() = default;

void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    impl->navigate (url);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    impl->emit (eventId, object);
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return VRWEB_ROOT;
}

void WebBrowserComponent::resized() { impl->placeEmbed(); }
void WebBrowserComponent::visibilityChanged() { impl->showingChanged(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->showingChanged(); }

void WebBrowserComponent::handleFrame (int generation, std::string frame)
{
    impl->handleFrame (generation, std::move (frame));
}

} // namespace vrweb
