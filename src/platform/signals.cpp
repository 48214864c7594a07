#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace talvo::signals {
namespace {

int g_pipe[2] = {-1, -1};

// The signals that ask the program to stop. SIGINT is captured from the first use on, the
// others once the root context exists or while someone listens (see Subscription).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Handler(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  // Nothing else is safe here: the watcher thread does the work.
  [[maybe_unused]] auto n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

struct Hub {
  std::mutex mu;
  std::map<uint64_t, std::function<void(int)>> subscribers;
  uint64_t next_id = 1;
  bool started = false;
  bool interrupt_installed = false;
  bool others_installed = false;
  // The signals whose handler is ours (a signal the process was started with ignored is not).
  std::set<int> handled;
  std::optional<std::pair<Context, CancelFunc>> root;
  int root_signal = 0;

  static Hub& Get() {
    static Hub* hub = new Hub();  // never destroyed: the watcher thread outlives main
    return *hub;
  }

  void StartLocked() {
    if (started) return;
    started = true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    std::thread([this] { Watch(); }).detach();
  }

  void InstallLocked(int signo) {
    // A signal ignored from the start (nohup, a background job of a script) stays ignored:
    // whoever started the program asked for that.
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    handled.insert(signo);
    struct sigaction sa {};
    sa.sa_handler = Handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
  }

  void InstallAllLocked() {
    StartLocked();
    if (!interrupt_installed) {
      InstallLocked(SIGINT);
      interrupt_installed = true;
    }
    if (!others_installed) {
      for (int signo : kStopSignals) {
        if (signo != SIGINT) InstallLocked(signo);
      }
      others_installed = true;
    }
  }

  void Watch() {
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      Dispatch(byte);
    }
  }

  void Dispatch(int signo) {
    std::vector<std::function<void(int)>> to_run;
    CancelFunc cancel_root;
    {
      std::lock_guard lock(mu);
      for (auto& [id, fn] : subscribers) to_run.push_back(fn);
      if (root && root_signal == 0) {
        root_signal = signo;
        cancel_root = root->second;
      }
    }
    if (cancel_root) cancel_root();
    for (auto& fn : to_run) fn(signo);
  }
};

}  // namespace

Context InterruptContext() {
  Hub& hub = Hub::Get();
  std::lock_guard lock(hub.mu);
  if (!hub.root) hub.root = WithCancel(Context::Background());
  hub.InstallAllLocked();
  return hub.root->first;
}

int InterruptSignal() {
  Hub& hub = Hub::Get();
  std::lock_guard lock(hub.mu);
  return hub.root_signal;
}

Subscription Subscribe(std::function<void(int)> fn) {
  Hub& hub = Hub::Get();
  std::lock_guard lock(hub.mu);
  hub.InstallAllLocked();
  Subscription sub;
  sub.id_ = hub.next_id++;
  hub.subscribers.emplace(sub.id_, std::move(fn));
  return sub;
}

Subscription::Subscription(Subscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    this->~Subscription();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Subscription::~Subscription() {
  if (id_ == 0) return;
  Hub& hub = Hub::Get();
  std::lock_guard lock(hub.mu);
  hub.subscribers.erase(id_);
  id_ = 0;
  // Once the root context exists, every stop signal stays its to handle.
  if (hub.subscribers.empty() && hub.others_installed && !hub.root) {
    for (int signo : kStopSignals) {
      if (signo != SIGINT && hub.handled.erase(signo) > 0) signal(signo, SIG_DFL);
    }
    hub.others_installed = false;
  }
}

SignalContext NotifyContext() {
  auto [ctx, cancel] = WithCancel(Context::Background());
  SignalContext result{ctx, cancel, {}};
  result.subscription = Subscribe([cancel](int) { cancel(); });
  return result;
}

}  // namespace talvo::signals
