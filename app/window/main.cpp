// The window program. Start-up order: logging, the configuration built on its own thread, the
// window's toolkit, the set-up hook, the command dispatcher, then the main loop until the
// window closes. Every start-up failure writes its message to standard error and exits 101.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/dispatcher.hpp"
#include "app/src/events.hpp"
#include "app/window/generated_context.hpp"
#include "corvantis_update.hpp"
#include "corvantis_version.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/updater.hpp"
#include "platform/shell/window.hpp"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << message << std::endl;
  std::_Exit(101);
}

// Events reach the page through the shell; before the window exists they are dropped.
class WindowEvents final : public lib::EventSink {
 public:
  void attach(shell::Shell* s) { shell_.store(s); }
  void emit(std::string_view event, std::string payload_json) noexcept override {
    try {
      if (auto* s = shell_.load()) s->emit(event, std::move(payload_json));
    } catch (...) {
    }
  }

 private:
  std::atomic<shell::Shell*> shell_ = nullptr;
};

struct ConfigJob {
  lib::GeneratedContext ctx;
  bool done = false;
};

// The configuration is built on a thread with an 8 MiB stack, whatever the default.
lib::GeneratedContext build_context_on_big_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<ConfigJob*>(p);
        try {
          j->ctx = lib::build_generated_context(shell::embedded_assets());
          j->done = true;
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.done) die("the generated configuration failed during its creation");
  return std::move(job.ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (!logging::install(logging::filter_from_env())) die(logging::kInstallFailed);

  bool automation = false;
#ifdef CV_SHELL_TEST_HOOKS
  // Lets WebKitWebDriver drive the window; only builds with tests know the switch.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
#endif

  lib::GeneratedContext ctx = build_context_on_big_stack();
  shell::WindowOptions window = ctx.window;
  window.automation = automation;
  window.icon_png = {reinterpret_cast<const std::uint8_t*>(ctx.logo_png.data()),
                     ctx.logo_png.size()};

  auto created = shell::Shell::create(window);
  if (!created) die("error while running Corvantis: " + created.error());
  std::unique_ptr<shell::Shell> shell = std::move(*created);

  auto events = std::make_shared<WindowEvents>();
  events->attach(shell.get());
  auto state = lib::setup(events);
  if (!state) {
    die("Failed to setup app: error encountered during setup hook: " + state.error());
  }
  // The updater runs on threads of its own; it looks at its install layout now, before any
  // update could switch it, so that a restart knows what to run.
  updater::Config update_config;
  update_config.host = corvantis::kUpdateHost;
  update_config.pubkey = corvantis::kUpdatePubkey;
  update_config.running_version = corvantis::kVersion;
  std::error_code exe_error;
  update_config.exe = std::filesystem::read_symlink("/proc/self/exe", exe_error);
  updater::Service updates(update_config);
  shell->set_updater([&updates](shell::ReplyFn reply) { updates.check(std::move(reply)); },
                     [&updates, events](shell::ReplyFn reply) {
                       updates.install(
                           [events](const std::string& payload) {
                             events->emit(updater::kProgressEvent, payload);
                           },
                           std::move(reply));
                     });
  bool restart = false;
  {
    lib::Dispatcher dispatcher(*state, *events);
    shell->set_invoke([&dispatcher](std::string cmd, json::Value args, shell::ReplyFn reply) {
      dispatcher.invoke(std::move(cmd), std::move(args), std::move(reply));
    });
    auto ran = shell->run();
    updates.stop();  // an update download ends "stopped"; its folder goes with it
    // The window is closed: a search in progress and an outreach step under way stop now (the
    // search's browser and folder with it) while the calls still owed are answered, so the
    // process ends within seconds.
    (*state)->worker.request_stop();
    (*state)->cancel_session();
    (*state)->shutdown.request_stop();  // a Chromium download ends "stopped" within a second
    if (!ran) die("error while running Corvantis: " + ran.error());
    restart = shell->restart_requested();
    shell->set_invoke(nullptr);
    shell->set_updater(nullptr, nullptr);
    events->attach(nullptr);
  }
  state->reset();
  if (restart) {
    // A per-user install restarts into what `current` names, which after an update is the new
    // version; any other copy runs its own file again.
    const std::string target = updates.restart_target().string();
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    execv(target.c_str(), args.data());
    die(std::string("could not restart: ") + std::strerror(errno));
  }
  return 0;
}
