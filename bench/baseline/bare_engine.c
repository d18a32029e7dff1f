// The bare engine: the least a WebKitGTK 4.1 program does to show one page in one 1280x820
// window. Its start-up and memory are the floor that a shell on this engine can reach, and its
// script-message round trip is the floor for a page-to-native call.
//
//   bench_bare_engine URL [--trust-cert PEM] [--trust-root PEM] [--channel reply|eval]
//
// On the first finished load it prints "loaded <CLOCK_MONOTONIC microseconds>" on stdout and
// keeps running until it is ended from outside (the harness measures its memory meanwhile).
//
// --trust-cert  allows the server's own certificate for the URL's host before the load, so the
//               page loads on its first attempt, as it does with a publicly trusted certificate.
// --trust-root  trusts a root instead: the first load fails with a TLS error, the certificate is
//               checked against the root, allowed, and the load starts again.
// --channel     registers the script message handler "bench" that answers every message with the
//               descriptor {"platform":"windows","version":"1.0.1"}: "reply" as JSON text through
//               the engine's message reply (the page's postMessage promise resolves with it and
//               the page parses it), "eval" by evaluating window.__benchReply(id, descriptor)
//               back in the page.

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kDescriptor[] = "{\"platform\":\"windows\",\"version\":\"1.0.1\"}";

static gboolean g_reported = FALSE;
static GTlsCertificate* g_root = NULL;

static char* host_of(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
    if (parsed == NULL) return NULL;
    char* host = g_strdup(g_uri_get_host(parsed));
    g_uri_unref(parsed);
    return host;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED || g_reported) return;
    g_reported = TRUE;
    printf("loaded %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
    fflush(stdout);
}

static gboolean on_tls_errors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                              GTlsCertificateFlags flags, gpointer data) {
    (void)flags;
    (void)data;
    char* host = host_of(uri);
    if (host == NULL) return FALSE;
    GSocketConnectable* identity = g_network_address_new(host, 0);
    const gboolean trusted = g_tls_certificate_verify(certificate, identity, g_root) == 0;
    g_object_unref(identity);
    if (trusted) {
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                          certificate, host);
        webkit_web_view_load_uri(view, uri);
    }
    g_free(host);
    return trusted;
}

static gboolean on_message_with_reply(WebKitUserContentManager* manager, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    (void)manager;
    (void)data;
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), kDescriptor);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// The 4.1 API hands a plain script message over wrapped in a result object.
static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* message,
                       gpointer view) {
    (void)manager;
    char* id = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    char* script = g_strdup_printf("window.__benchReply(%s,%s)", id, kDescriptor);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, NULL,
                                        NULL);
    g_free(script);
    g_free(id);
}

static int usage(void) {
    fputs(
        "usage: bench_bare_engine URL [--trust-cert PEM] [--trust-root PEM]"
        " [--channel reply|eval]\n",
        stderr);
    return 2;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* url = NULL;
    const char* trust_cert = NULL;
    const char* trust_root = NULL;
    const char* channel = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--trust-cert") == 0 && i + 1 < argc) {
            trust_cert = argv[++i];
        } else if (strcmp(argv[i], "--trust-root") == 0 && i + 1 < argc) {
            trust_root = argv[++i];
        } else if (strcmp(argv[i], "--channel") == 0 && i + 1 < argc) {
            channel = argv[++i];
        } else if (url == NULL && argv[i][0] != '-') {
            url = argv[i];
        } else {
            return usage();
        }
    }
    if (url == NULL) return usage();
    if (channel != NULL && strcmp(channel, "reply") != 0 && strcmp(channel, "eval") != 0) {
        return usage();
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    if (channel != NULL && strcmp(channel, "reply") == 0) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench",
                                                                               NULL);
        g_signal_connect(content, "script-message-with-reply-received::bench",
                         G_CALLBACK(on_message_with_reply), NULL);
    } else if (channel != NULL) {
        webkit_user_content_manager_register_script_message_handler(content, "bench");
        g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), view);
    }
    g_object_unref(content);  // the view holds it

    GError* error = NULL;
    if (trust_cert != NULL) {
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(trust_cert, &error);
        char* host = host_of(url);
        if (certificate == NULL || host == NULL) {
            fprintf(stderr, "bench_bare_engine: cannot trust %s: %s\n", trust_cert,
                    error != NULL ? error->message : "the URL has no host");
            return 1;
        }
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                          certificate, host);
        g_free(host);
        g_object_unref(certificate);
    }
    if (trust_root != NULL) {
        g_root = g_tls_certificate_new_from_file(trust_root, &error);
        if (g_root == NULL) {
            fprintf(stderr, "bench_bare_engine: cannot read %s: %s\n", trust_root, error->message);
            return 1;
        }
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), NULL);
    }

    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, url);
    gtk_main();
    return 0;
}
