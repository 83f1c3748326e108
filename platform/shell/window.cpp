#include "platform/shell/window.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/log/log.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/gpu.hpp"

namespace shell {
namespace {

constexpr std::string_view kLog = "corvantis_lib::shell";
constexpr std::string_view kPageLog = "corvantis_lib::shell::page";
constexpr const char* kHandlerName = "corvantis";

#ifdef CV_SHELL_TEST_HOOKS
// Tests replace the native dialogs and the system opener with a record of what was asked:
// every such operation appends one JSON line to this file, and the save dialog answers with the
// path in kTestSavePathVariable (or cancels when it is unset). Only builds with tests have this.
constexpr const char* kTestLogVariable = "CORVANTIS_SHELL_TEST_LOG";
constexpr const char* kTestSavePathVariable = "CORVANTIS_SHELL_TEST_SAVE_PATH";
// And every page the window finishes loading appends its address, one a line, to this file.
constexpr const char* kTestPageLogVariable = "CORVANTIS_SHELL_TEST_PAGE_LOG";

bool record_for_tests(std::string_view op, const json::Value& args) {
  const char* file = std::getenv(kTestLogVariable);
  if (!file || !*file) return false;
  json::Value line = json::Value::object();
  line.add("op", std::string(op));
  line.add("args", args);
  std::ofstream out(file, std::ios::app);
  out << json::write(line) << "\n";
  return true;
}

const char* test_save_answer() {
  return std::getenv(kTestSavePathVariable);
}

void record_page_for_tests(const char* uri) {
  const char* file = std::getenv(kTestPageLogVariable);
  if (!file || !*file) return;
  std::ofstream(file, std::ios::app) << (uri ? uri : "") << "\n";
}
#else
bool record_for_tests(std::string_view, const json::Value&) {
  return false;
}

const char* test_save_answer() {
  return nullptr;
}
#endif

std::string json_string(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

const json::Value* string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v && v->is_string() ? v : nullptr;
}

// The web process's memory lines: WebKit reads the process's resident size every 2 s; past
// 1.2 GiB it drops its caches, past 1.35 GiB it also asks for a collection and gives free memory
// back to the system. Measurement chose them. With the lead list of 100,000 leads (a 97 MB
// reply) the page holds about 500 MiB with the list shown and settles at 670-970 MiB between
// reloads, so these lines sit just above that working range: they do not fire in steady use and
// catch a heap that grows past it within two seconds. In six runs of the window benchmark (its
// session, then forty reloads) five left the web process at 961-970 MiB at most after a reload
// (961-1167 MiB in samples every 100 ms) and one reached 2.1 GiB after the first reload and was
// under 1 GiB from the third on; 10 s after the last reload it was at 417-494 MiB. WebKit's own
// lines on this machine (1 and 1.5 GiB of 3 GiB, read every 30 s) did as well in some runs, but
// let the heap reach 1.3-2.4 GiB early in the reloads in others, until the next reading. Lines
// inside the working range made it worse: relief past 512 and 768 MiB read every second gave
// 1.9-2.9 GiB, past 676 MiB and 1 GiB read every 2 s 1.3-2.1 GiB; each relief only asks for a
// collection soon, and asked for again and again it let the engine's heap grow further between
// its collections. No kill line is drawn; a page that WebKit ends for any reason is started
// again (see Impl::web_process_ended).
constexpr guint kMemoryLimitMiB = 1536;
constexpr double kConservativeThreshold = 0.8;
constexpr double kStrictThreshold = 0.9;
constexpr double kMemoryPollSeconds = 2;

// A page whose process ended is started again at most twice a minute.
constexpr std::size_t kMaxRestarts = 2;
constexpr auto kRestartWindow = std::chrono::minutes(1);
constexpr const char* kGaveUpPage =
    "<!doctype html><meta charset=utf-8><title>Corvantis</title>"
    "<body style=\"font:15px sans-serif;margin:3em;max-width:38em\">"
    "<h1 style=\"font-size:20px\">The window stopped</h1>"
    "<p>Its page ended three times within a minute and was not started again. Your leads and "
    "settings are saved. Close this window and start Corvantis again.</p>";

WebKitWebContext* make_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kMemoryLimitMiB);
  // The strict line first: WebKit refuses a conservative line that is not below it.
  webkit_memory_pressure_settings_set_strict_threshold(memory, kStrictThreshold);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservativeThreshold);
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

}  // namespace

struct Shell::Impl {
  WindowOptions opts;
  InvokeFn invoke;
  OperationFn update_check, update_install;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool restart = false;
  // When the page was last started again after its process ended (see web_process_ended), and
  // whether the window stopped starting it.
  std::deque<std::chrono::steady_clock::time_point> restarts;
  bool gave_up = false;

  // Work for the main thread, run in the order it was posted.
  std::mutex queue_mu;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;

  void post(std::function<void()> fn) {
    std::lock_guard lk(queue_mu);
    queue.push_back(std::move(fn));
    if (!drain_scheduled) {
      drain_scheduled = true;
      // A queued source, never an immediate call, so that a post made while draining waits
      // its turn behind the batch already taken. Default priority, not idle priority: while
      // the page animates, idle sources can starve for many seconds.
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
    }
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(self->queue_mu);
      batch.swap(self->queue);
      self->drain_scheduled = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  // Answers one page message on the main thread and releases `reply`. The envelope is written on
  // the thread that answers, so a large reply costs the main thread only its hand-over.
  void answer(WebKitScriptMessageReply* reply, Result<std::string, std::string> result) {
    std::string text = result ? envelope_ok(*result) : envelope_error(result.error());
    post([reply, text = std::move(text)] {
      // The envelope goes back as the text of the reply's error message, which the page's
      // transport reads as the envelope. A value reply would have to be a JavaScriptCore value
      // made in this process: made in the message's context it fails once WebKit retires that
      // context (after a few idle seconds), and made in a context of our own it corrupts the
      // heap within a few hundred replies. Text crosses to the page without either, in one
      // message whatever its size; a body served from the application's scheme instead would
      // cross in pieces of 8 KiB, each a message of its own.
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!page || !caller_allowed(page, opts.dev_url.has_value())) {
      logging::warn(kLog, "refused a bridge message from {}", page ? page : "an unknown page");
      answer(reply, fail(std::string("this page may not use the bridge")));
      return;
    }
    if (!jsc_value_is_string(value)) {
      answer(reply, fail(std::string("malformed bridge message")));
      return;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    auto req = parse_request(text);
    if (!req) {
      answer(reply, fail(req.error()));
      return;
    }
    auto done = [this, reply](Result<std::string, std::string> r) { answer(reply, std::move(r)); };
    run_operation(std::move(*req), std::move(done));
  }

  void run_operation(Request req, std::function<void(Result<std::string, std::string>)> done) {
    switch (req.op) {
      case Operation::Invoke:
        if (!invoke) {
          done(fail(std::string("the back end is not ready")));
          return;
        }
        invoke(std::move(req.command), std::move(req.args), std::move(done));
        return;
      case Operation::Version:
        done(json_string(opts.version));
        return;
      case Operation::OpenUrl: {
        const json::Value* url = string_arg(req.args, "url");
        if (!url) {
          done(fail(std::string("open_url needs a url")));
          return;
        }
        if (!opener_allows(url->as_string())) {
          done(fail("not allowed to open " + url->as_string()));
          return;
        }
        open_uri(url->as_string());
        done(std::string("null"));
        return;
      }
      case Operation::Reveal: {
        const json::Value* path = string_arg(req.args, "path");
        if (!path) {
          done(fail(std::string("reveal needs a path")));
          return;
        }
        if (!record_for_tests("reveal", req.args)) reveal(path->as_string());
        done(std::string("null"));
        return;
      }
      case Operation::ClipboardWrite: {
        const json::Value* text = string_arg(req.args, "text");
        if (!text) {
          done(fail(std::string("clipboard_write needs a text")));
          return;
        }
        if (!record_for_tests("clipboard_write", req.args)) {
          gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                 text->as_string().c_str(), -1);
        }
        done(std::string("null"));
        return;
      }
      case Operation::Restart:
        restart = true;
        done(std::string("null"));
        // Close after the reply has gone out.
        post([this] {
          if (window) gtk_widget_destroy(window);
        });
        return;
      case Operation::SaveDialog:
        save_dialog(req.args, std::move(done));
        return;
      case Operation::LogError: {
        const json::Value* message = string_arg(req.args, "message");
        if (!message) {
          done(fail(std::string("log_error needs a message")));
          return;
        }
        logging::error(kPageLog, "{}", page_error_line(message->as_string()));
        done(std::string("null"));
        return;
      }
      case Operation::UpdateCheck:
      case Operation::UpdateInstall: {
        const OperationFn& fn = req.op == Operation::UpdateCheck ? update_check : update_install;
        if (!fn) {
          done(fail(std::string("updates are not configured in this build")));
          return;
        }
        fn(std::move(done));
        return;
      }
    }
  }

  void open_uri(const std::string& uri) {
    json::Value args = json::Value::object();
    args.add("url", uri);
    if (record_for_tests("open_url", args)) return;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      logging::warn(kLog, "could not open {}: {}", uri, err ? err->message : "unknown error");
      g_clear_error(&err);
    }
  }

  // Asks the file manager to show the file selected; falls back to opening its folder.
  void reveal(const std::string& path) {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
      logging::warn(kLog, "cannot reveal {}: {}", path, err ? err->message : "bad path");
      g_clear_error(&err);
      return;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* res = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (res) {
        shown = true;
        g_variant_unref(res);
      }
      g_object_unref(bus);
    }
    if (!shown) {
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* dir_uri = g_filename_to_uri(dir, nullptr, nullptr);
      if (dir_uri) g_app_info_launch_default_for_uri(dir_uri, nullptr, nullptr);
      g_free(dir_uri);
      g_free(dir);
    }
    g_free(uri);
  }

  void save_dialog(const json::Value& args,
                   std::function<void(Result<std::string, std::string>)> done) {
    if (record_for_tests("save_dialog", args)) {
      const char* answer = test_save_answer();
      done(answer && *answer ? json_string(answer) : std::string("null"));
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Save", window ? GTK_WINDOW(window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (const json::Value* def = string_arg(args, "defaultPath")) {
      const std::string& p = def->as_string();
      if (g_path_is_absolute(p.c_str())) {
        gchar* dir = g_path_get_dirname(p.c_str());
        gchar* base = g_path_get_basename(p.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_current_name(chooser, p.c_str());
      }
    }
    if (const json::Value* filters = args.find("filters"); filters && filters->is_array()) {
      for (const auto& f : filters->items()) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (const json::Value* name = f.find("name"); name && name->is_string()) {
          gtk_file_filter_set_name(filter, name->as_string().c_str());
        }
        if (const json::Value* exts = f.find("extensions"); exts && exts->is_array()) {
          for (const auto& e : exts->items()) {
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    auto* pending = new std::function<void(Result<std::string, std::string>)>(std::move(done));
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(Result<std::string, std::string>)>*>(data);
          std::string value = "null";
          if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
            if (file) value = json_string(file);
            g_free(file);
          }
          (*cb)(value);
          delete cb;
          g_object_unref(d);
        }),
        pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // The page's process ended under it: a crash, or WebKit ending a process past its memory
  // line. Everything the user made is in the database already; the page starts again, and says
  // why. A page that ends again and again (a project too large for the memory it may use, say)
  // is not started a third time within a minute: the window says so instead of loading it over
  // and over. A process ended on purpose (the window closing) is left as it is.
  void web_process_ended(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !view) return;
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    const char* why =
        memory ? "used more memory than it may and was ended" : "stopped unexpectedly";
    if (gave_up) return;
    const auto now = std::chrono::steady_clock::now();
    while (!restarts.empty() && now - restarts.front() > kRestartWindow) restarts.pop_front();
    if (restarts.size() >= kMaxRestarts) {
      gave_up = true;
      logging::error(kLog, "the window's page {} again; not starting it a third time in a minute",
                     why);
      webkit_web_view_load_html(view, kGaveUpPage, "about:blank");
      return;
    }
    restarts.push_back(now);
    logging::error(kLog, "the window's page {}; starting it again", why);
    std::string page = start_page();
    page += page.find('?') == std::string::npos ? '?' : '&';
    page += memory ? "restarted=memory" : "restarted=crash";
    webkit_web_view_load_uri(view, page.c_str());
  }

  std::string start_page() const {
    return opts.dev_url ? *opts.dev_url : std::string(kAppOrigin) + "/index.html";
  }

  bool allowed_page(std::string_view uri) const {
    return caller_allowed(uri, opts.dev_url.has_value()) || uri == "about:blank";
  }

  // Keeps the window on the application's own pages; links meant for a new window go to the
  // system's handler when the address is one it may receive.
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    const guint mods = webkit_navigation_action_get_modifiers(action);
    Click click;
    click.button = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
    click.alt = mods & GDK_MOD1_MASK;
    click.meta = mods & GDK_META_MASK;
    click.ctrl = mods & GDK_CONTROL_MASK;
    click.shift = mods & GDK_SHIFT_MASK;
    click.target_blank = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (open_externally(click, url)) {
      webkit_policy_decision_ignore(decision);
      open_uri(url);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_page(url)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    logging::debug(kLog, "kept the window from navigating to {}", url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void serve_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!uri || !caller_allowed(uri, false)) return refuse(request);
    std::optional<ServedFile> file;
    if (opts.assets) file = serve(*opts.assets, path ? path : "");
    if (!file) return refuse(request);
    auto* body = new std::string(std::move(file->body));
    finish(request, body, file->content_type, file->csp ? file->csp->c_str() : nullptr);
  }

  static void refuse(WebKitURISchemeRequest* request) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }

  // Streams `body` (taken over) to the page without another copy.
  static void finish(WebKitURISchemeRequest* request, std::string* body,
                     const std::string& content_type, const char* csp) {
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void set_icon() {
    if (opts.icon_png.empty()) return;
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    GdkPixbuf* pix = nullptr;
    if (loader &&
        gdk_pixbuf_loader_write(loader, opts.icon_png.data(), opts.icon_png.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
      pix = gdk_pixbuf_loader_get_pixbuf(loader);
    }
    if (pix) {
      gtk_window_set_icon(GTK_WINDOW(window), pix);
    } else {
      logging::warn(kLog,
                    "failed to load the default window icon from the application icon resource: {}",
                    err ? err->message : "unknown error");
    }
    g_clear_error(&err);
    if (loader) g_object_unref(loader);
  }
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  if (impl_->context) g_object_unref(impl_->context);
}

Result<std::unique_ptr<Shell>, std::string> Shell::create(WindowOptions opts) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(std::string("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  }
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::set_invoke(InvokeFn fn) {
  impl_->invoke = std::move(fn);
}

void Shell::set_updater(OperationFn check, OperationFn install) {
  impl_->update_check = std::move(check);
  impl_->update_install = std::move(install);
}

void Shell::emit(std::string_view event, std::string payload_json) {
  std::string script = "window.__corvantis_event&&window.__corvantis_event(";
  json::write_string(script, event);
  script += ",";
  json::write_string(script, payload_json);
  script += ")";
  Impl* impl = impl_.get();
  impl->post([impl, script = std::move(script)] {
    if (!impl->view) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

bool Shell::restart_requested() const {
  return impl_->restart;
}

Result<void, std::string> Shell::run() {
  Impl* impl = impl_.get();
  impl->context = make_context();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(
      impl->context, "app",
      +[](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve_request(request);
      },
      impl, nullptr);

#ifdef CV_SHELL_TEST_HOOKS
  // WebKitWebDriver drives the window in tests; builds without tests cannot be driven.
  if (impl->opts.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(
        impl->context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "Corvantis");
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                           }),
                           data);
        }),
        impl);
  }
#endif

#ifdef CV_SHELL_TEST_HOOKS
  const bool automated = impl->opts.automation;
#else
  const bool automated = false;
#endif
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::corvantis",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->handle_message(value, reply);
                     return TRUE;
                   }),
                   impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  impl->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                   content, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifdef CV_SHELL_TEST_HOOKS
  // Tests see which pages the window loaded (after its page's process died, say).
  g_signal_connect(impl->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       record_page_for_tests(webkit_web_view_get_uri(view));
                   }),
                   nullptr);
#endif
  g_signal_connect(
      impl->view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<Impl*>(data)->web_process_ended(reason);
      }),
      impl);
  g_signal_connect(impl->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->decide_policy(d, type);
                   }),
                   impl);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(impl->window);
  gtk_window_set_title(win, impl->opts.title.c_str());
  gtk_window_set_role(win, impl->opts.label.c_str());
  gtk_window_set_default_size(win, impl->opts.width, impl->opts.height);
  GdkGeometry geometry{};
  geometry.min_width = impl->opts.min_width;
  geometry.min_height = impl->opts.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  impl->set_icon();
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Impl*>(data)->view = nullptr;
                     static_cast<Impl*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   impl);
  gtk_widget_show_all(impl->window);

  webkit_web_view_load_uri(impl->view, impl->start_page().c_str());
  gtk_main();
  return {};
}

}  // namespace shell
