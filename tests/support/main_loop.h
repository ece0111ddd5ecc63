#pragma once
// A GLib main loop on a thread of its own, standing in for the launcher's main thread in tests.

#include <future>
#include <thread>
#include <type_traits>

#include <glib.h>

namespace velkarune::testing {

class MainLoopThread {
 public:
  MainLoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      g_main_context_push_thread_default(context_);
      g_main_context_acquire(context_);
      started.set_value();
      g_main_loop_run(loop_);
      g_main_context_release(context_);
      g_main_context_pop_thread_default(context_);
    });
    ready.wait();
  }
  ~MainLoopThread() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  GMainContext* context() const { return context_; }

  // Runs fn on the loop's thread and waits for its result.
  template <class F>
  auto run_sync(F fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::packaged_task<R()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return result.get();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace velkarune::testing
