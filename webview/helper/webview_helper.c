/* The web view helper: a GtkPlug holding a WebKitWebView, driven by the plug-in over one socket.

   It runs apart from the host so that WebKitGTK and GTK never load into it, and it is the only program
   of the project that links them. Started by the plug-in as
       <helper> <plug-in pid>
   with the channel on descriptor VRWEB_CHANNEL_FD, it starts itself once more as the view process
   and supervises it. The view ends when the channel closes, when the plug-in dies, or on SIGTERM. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>
#include <spawn.h>
#include <dirent.h>
#include <stdio.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include "../WebChannel.h"
#include "bridge.js.h"

#ifndef VRWEB_APP_FOLDER
#define VRWEB_APP_FOLDER "Vorrel"
#endif

typedef struct
{
    int channel;
    GByteArray* inbox;
    WebKitWebView* view;
    GtkWidget* plug;
    WebKitUserContentManager* content;
    gboolean userScriptAdded;
    GHashTable* pendingRequests; /* request id -> WebKitURISchemeRequest (owned reference) */
    guint32 nextRequestId;
} Helper;

static Helper helper;

/* ---- start-up hygiene --------------------------------------------------------------------- */

/* A host leaks whatever descriptors it holds open into its children; keep only stdio and the channel. */
static void closeInheritedDescriptors (int keep)
{
    if (close_range ((unsigned) keep + 1, ~0u, 0) == 0)
        return;

    DIR* dir = opendir ("/proc/self/fd");

    if (dir == NULL)
        return;

    int listFd = dirfd (dir);
    int toClose[1024];
    int count = 0;

    for (struct dirent* entry; (entry = readdir (dir)) != NULL && count < 1024;)
    {
        int fd = atoi (entry->d_name);

        if (fd > keep && fd != listFd)
            toClose[count++] = fd;
    }

    closedir (dir);

    for (int i = 0; i < count; ++i)
        close (toClose[i]);
}

static char* dataFolder (const char* xdgVariable, const char* fallbackBelowHome)
{
    const char* base = g_getenv (xdgVariable);

    if (base != NULL && g_path_is_absolute (base))
        return g_build_filename (base, VRWEB_APP_FOLDER, "WebView", NULL);

    return g_build_filename (g_get_home_dir(), fallbackBelowHome, VRWEB_APP_FOLDER, "WebView", NULL);
}

/* ---- the channel ---------------------------------------------------------------------------- */

static void quit (void)
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

static gboolean writeAll (const void* data, size_t size)
{
    const char* p = data;

    while (size > 0)
    {
        ssize_t written = send (helper.channel, p, size, MSG_NOSIGNAL);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return FALSE;
        }

        p += written;
        size -= (size_t) written;
    }

    return TRUE;
}

static void sendFrame (char kind, const void* head, size_t headSize, const void* body, size_t bodySize)
{
    uint32_t length = (uint32_t) (1 + headSize + bodySize);

    if (! (writeAll (&length, sizeof length) && writeAll (&kind, 1)
           && (headSize == 0 || writeAll (head, headSize))
           && (bodySize == 0 || writeAll (body, bodySize))))
        quit(); /* the plug-in is gone */
}

/* Writes text as a script string literal (JSON string syntax), so any bytes in it stay data. */
static void appendStringLiteral (GString* out, const char* text, size_t size)
{
    g_string_append_c (out, '"');

    for (size_t i = 0; i < size; ++i)
    {
        unsigned char c = (unsigned char) text[i];

        if (c == '"' || c == '\\')
        {
            g_string_append_c (out, '\\');
            g_string_append_c (out, (char) c);
        }
        else if (c < 0x20 || c == 0x7f)
            g_string_append_printf (out, "\\u%04x", c);
        else if (c == 0xe2 && i + 2 < size && (unsigned char) text[i + 1] == 0x80
                 && ((unsigned char) text[i + 2] == 0xa8 || (unsigned char) text[i + 2] == 0xa9))
        {
            /* U+2028 and U+2029 end a line in older script parsers */
            g_string_append_printf (out, "\\u%04x", (unsigned char) text[i + 2] == 0xa8 ? 0x2028 : 0x2029);
            i += 2;
        }
        else
            g_string_append_c (out, (char) c);
    }

    g_string_append_c (out, '"');
}

static void installBridge (const char* initialisationJson, size_t size)
{
    if (helper.userScriptAdded)
        return;

    GString* source = g_string_new (bridgeScriptHead);
    appendStringLiteral (source, initialisationJson, size);
    g_string_append (source, bridgeScriptTail);

    WebKitUserScript* script = webkit_user_script_new (source->str,
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                       NULL, NULL);
    webkit_user_content_manager_add_script (helper.content, script);
    webkit_user_script_unref (script);
    g_string_free (source, TRUE);
    helper.userScriptAdded = TRUE;
}

static void answerRequest (const guint8* data, size_t size)
{
    guint32 id;
    guint8 found;
    guint32 mimeSize;

    if (size < 9)
        return;

    memcpy (&id, data, 4);
    found = data[4];
    memcpy (&mimeSize, data + 5, 4);

    if (mimeSize > size - 9)
        return;

    WebKitURISchemeRequest* request = g_hash_table_lookup (helper.pendingRequests, GUINT_TO_POINTER (id));

    if (request == NULL)
        return;

    if (! found)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
    }
    else
    {
        char* mime = g_strndup ((const char*) data + 9, mimeSize);
        GBytes* body = g_bytes_new (data + 9 + mimeSize, size - 9 - mimeSize);
        GInputStream* stream = g_memory_input_stream_new_from_bytes (body);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (body));

        /* fetch() sees only what is in the headers, so the type goes there as well */
        SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace (headers, "Content-Type", mime);
        webkit_uri_scheme_response_set_status (response, 200, "OK");
        webkit_uri_scheme_response_set_content_type (response, mime);
        webkit_uri_scheme_response_set_http_headers (response, headers);
        webkit_uri_scheme_request_finish_with_response (request, response);

        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (body);
        g_free (mime);
    }

    g_hash_table_remove (helper.pendingRequests, GUINT_TO_POINTER (id));
}

static void handleFrame (const guint8* frame, size_t size)
{
    const char* text = (const char*) frame + 1;
    size_t textSize = size - 1;

    switch (frame[0])
    {
        case VRWEB_INIT:
            installBridge (text, textSize);
            break;

        case VRWEB_NAVIGATE:
        {
            char* url = g_strndup (text, textSize);
            webkit_web_view_load_uri (helper.view, url);
            g_free (url);
            break;
        }

        case VRWEB_SCRIPT:
            webkit_web_view_evaluate_javascript (helper.view, text, (gssize) textSize, NULL, NULL, NULL, NULL, NULL);
            break;

        case VRWEB_ANSWER:
            answerRequest (frame + 1, size - 1);
            break;

        default:
            break;
    }
}

static gboolean onChannel (gint fd, GIOCondition condition, gpointer unused)
{
    (void) unused;
    guint8 buffer[65536];
    ssize_t got = read (fd, buffer, sizeof buffer);

    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;

    if (got <= 0 || (condition & (G_IO_ERR | G_IO_NVAL)))
    {
        quit();
        return G_SOURCE_REMOVE;
    }

    g_byte_array_append (helper.inbox, buffer, (guint) got);

    while (helper.inbox->len >= 4)
    {
        uint32_t length;
        memcpy (&length, helper.inbox->data, 4);

        if (length == 0 || length > VRWEB_MAX_FRAME)
        {
            quit();
            return G_SOURCE_REMOVE;
        }

        if (helper.inbox->len < 4 + length)
            break;

        handleFrame (helper.inbox->data + 4, length);
        g_byte_array_remove_range (helper.inbox, 0, 4 + length);
    }

    return G_SOURCE_CONTINUE;
}

/* ---- the web view ----------------------------------------------------------------------------- */

static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer unused)
{
    (void) unused;
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    const size_t rootSize = strlen (VRWEB_ROOT) - 1; /* keep the slash that starts the path */

    if (strncmp (uri, VRWEB_ROOT, rootSize) != 0 || uri[rootSize] != '/')
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    guint32 id = ++helper.nextRequestId;
    g_hash_table_insert (helper.pendingRequests, GUINT_TO_POINTER (id), g_object_ref (request));
    const char* path = uri + rootSize;
    sendFrame (VRWEB_REQUEST, &id, sizeof id, path, strlen (path));
}

static void onScriptMessage (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused)
{
    (void) manager;
    (void) unused;
    JSCValue* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    char* text = jsc_value_to_string (value);
    sendFrame (VRWEB_EVENT, NULL, 0, text, strlen (text));
    g_free (text);
}

static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer unused)
{
    (void) view;
    (void) unused;

    if (event == WEBKIT_LOAD_FINISHED)
        sendFrame (VRWEB_LOADED, NULL, 0, NULL, 0);
}

/* A web process that crashed leaves an empty view: end, so the plug-in sees the failure and can start afresh. */
static void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer unused)
{
    (void) view; (void) reason; (void) unused;
    quit();
}

/* The plug-in has no windows to offer; links that ask for one open in place. */
static GtkWidget* onCreate (WebKitWebView* view, WebKitNavigationAction* action, gpointer unused)
{
    (void) unused;
    WebKitURIRequest* request = webkit_navigation_action_get_request (action);

    if (request != NULL)
        webkit_web_view_load_request (view, request);

    return NULL;
}

static gboolean onTerminateSignal (gpointer unused)
{
    (void) unused;
    quit();
    return G_SOURCE_CONTINUE;
}

static int runView (pid_t supervisor)
{
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != supervisor)
        return 0;

    helper.channel = VRWEB_CHANNEL_FD;
    signal (SIGPIPE, SIG_IGN);

    /* The plug is embedded into an X11 window; WebKit on Wayland would not follow it there. */
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (NULL, NULL))
        return 1;

    g_unix_signal_add (SIGTERM, onTerminateSignal, NULL);
    g_unix_signal_add (SIGINT, onTerminateSignal, NULL);

    helper.inbox = g_byte_array_new();
    helper.pendingRequests = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, g_object_unref);

    char* dataDir = dataFolder ("XDG_DATA_HOME", ".local/share");
    char* cacheDir = dataFolder ("XDG_CACHE_HOME", ".cache");
    WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new ("base-data-directory", dataDir,
                                                                             "base-cache-directory", cacheDir,
                                                                             NULL);
    g_free (dataDir);
    g_free (cacheDir);

    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, VRWEB_SCHEME, onSchemeRequest, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, VRWEB_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, VRWEB_SCHEME);

    helper.content = webkit_user_content_manager_new();
    g_signal_connect (helper.content, "script-message-received::vrweb", G_CALLBACK (onScriptMessage), NULL);
    webkit_user_content_manager_register_script_message_handler (helper.content, "vrweb");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_html5_local_storage (settings, TRUE);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", context,
                                                 "user-content-manager", helper.content,
                                                 "settings", settings,
                                                 NULL));
    g_object_unref (settings);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), NULL);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), NULL);
    g_signal_connect (helper.view, "create", G_CALLBACK (onCreate), NULL);

    helper.plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    /* Shown (and so mapped once embedded) from the start: WebKit lays the page out at the view's
       size only while its window is mapped. */
    gtk_widget_show_all (helper.plug);

    guint64 plugId = (guint64) gtk_plug_get_id (GTK_PLUG (helper.plug));
    gdk_display_flush (gdk_display_get_default()); /* the window must exist before the plug-in embeds it */
    sendFrame (VRWEB_PLUG, &plugId, sizeof plugId, NULL, 0);

    g_unix_fd_add (helper.channel, G_IO_IN | G_IO_HUP | G_IO_ERR, onChannel, NULL);
    gtk_main();

    /* No teardown: leaving closes the connections, which ends WebKit's processes. */
    return 0;
}

/* ---- the supervisor --------------------------------------------------------------------------- */

static volatile sig_atomic_t viewPid;

static void forwardTermination (int signalNumber)
{
    (void) signalNumber;

    if (viewPid > 0)
        kill (viewPid, SIGTERM);
}

/* Well inside the plug-in's wait for this process (3 s), after which it kills this one and
   whatever is left would be orphaned in the host. */
enum { orphanGraceMs = 1500 };

static long millisecondsSince (const struct timespec* start)
{
    struct timespec now;
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (long) (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

/* Kills every process this subreaper has adopted, found by its parent in /proc. */
static void killChildren (void)
{
    DIR* proc = opendir ("/proc");

    if (proc == NULL)
        return;

    const long self = (long) getpid();
    struct dirent* entry;

    while ((entry = readdir (proc)) != NULL)
    {
        const long pid = atol (entry->d_name);

        if (pid <= 0)
            continue;

        char path[64], stat[512];
        snprintf (path, sizeof path, "/proc/%ld/stat", pid);
        FILE* file = fopen (path, "r");

        if (file == NULL)
            continue;

        const size_t length = fread (stat, 1, sizeof stat - 1, file);
        fclose (file);
        stat[length] = 0;

        /* "pid (name) state parent ...": the name may hold spaces and parentheses. */
        const char* nameEnd = strrchr (stat, ')');
        char state;
        long parent;

        if (nameEnd != NULL && sscanf (nameEnd + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            kill ((pid_t) pid, SIGKILL);
    }

    closedir (proc);
}

/* The process the plug-in starts. WebKit's own processes outlive the view process by a moment and
   nothing would reap them (a host does not know them), so this one adopts them as a subreaper and
   ends only when all of them have: when the plug-in has waited for it, nothing of the view is left. */
static int runSupervisor (const char* self, pid_t plugin)
{
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != plugin)
        return 0;

    closeInheritedDescriptors (VRWEB_CHANNEL_FD);
    prctl (PR_SET_CHILD_SUBREAPER, 1);

    struct sigaction action;
    memset (&action, 0, sizeof action);
    action.sa_handler = forwardTermination;
    sigemptyset (&action.sa_mask);
    sigaddset (&action.sa_mask, SIGCHLD);
    sigaction (SIGTERM, &action, NULL);
    sigaction (SIGINT, &action, NULL);

    char supervisor[32];
    snprintf (supervisor, sizeof supervisor, "%ld", (long) getpid());
    char* const viewArguments[] = { (char*) self, (char*) "--view", supervisor, NULL };
    extern char** environ;
    pid_t view;

    if (posix_spawn (&view, "/proc/self/exe", NULL, NULL, viewArguments, environ) != 0)
        return 1;

    viewPid = view;
    close (VRWEB_CHANNEL_FD); /* the view holds the channel alone, so its end is the plug-in's EOF */

    int viewStatus = 0;
    int viewEnded = 0;
    struct timespec endedAt = { 0, 0 };

    for (;;)
    {
        int status;
        pid_t done = waitpid (-1, &status, viewEnded ? WNOHANG : 0);

        if (done == view)
        {
            viewStatus = status;
            viewPid = 0;
            viewEnded = 1;
            clock_gettime (CLOCK_MONOTONIC, &endedAt);
        }
        else if (done < 0 && errno != EINTR)
            break; /* no children left */
        else if (done == 0)
        {
            /* WebKit's processes end a moment after the view; one that lingers (a busy machine,
               a web process stuck in a call) is ended before the plug-in gives up waiting. */
            if (millisecondsSince (&endedAt) > orphanGraceMs)
                killChildren();

            const struct timespec pause = { 0, 10 * 1000 * 1000 };
            nanosleep (&pause, NULL);
        }
    }

    return WIFEXITED (viewStatus) ? WEXITSTATUS (viewStatus) : 1;
}

int main (int argc, char** argv)
{
    if (argc == 3 && strcmp (argv[1], "--view") == 0)
        return runView ((pid_t) atol (argv[2]));

    if (argc == 2)
        return runSupervisor (argv[0], (pid_t) atol (argv[1]));

    return 2;
}
