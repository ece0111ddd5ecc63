#pragma once
// How the stand-in programs end: SIGINT and SIGTERM are blocked before any server thread starts,
// and threads inherit the mask, so only the main thread's wait sees them and the server stops in
// order.

#include <pthread.h>

#include <csignal>

namespace velkarune::testing {

class StopSignals {
 public:
  // Blocks both in the calling thread and in every thread it starts afterwards.
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }

  // Returns once one of them has arrived.
  void wait() const {
    int received = 0;
    sigwait(&signals_, &received);
  }

 private:
  sigset_t signals_;
};

}  // namespace velkarune::testing
