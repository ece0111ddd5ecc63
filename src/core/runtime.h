#pragma once
// The async runtime: coroutines (asio::awaitable) on a worker pool, a separate pool for blocking
// work (file scans, process waits, blocking HTTP), and the main thread, which runs the GLib main
// context. Window operations requested from a worker go through run_on_main.

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <glib.h>

namespace velkarune {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // main_context is the GLib context that the main thread runs; null means the global default.
  Runtime(GMainContext* main_context, std::size_t worker_threads, std::size_t blocking_threads);
  explicit Runtime(GMainContext* main_context = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type worker_executor() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }
  GMainContext* main_context() const { return main_context_; }

  // Starts a coroutine on the worker pool; nobody awaits it. An escaping exception is logged.
  void spawn(Task<void> task, std::string_view what = "task");

  bool on_main_thread() const { return g_main_context_is_owner(main_context_); }

  // Runs fn on the main thread, inline when called there; nobody waits for it.
  template <class F>
  void post_main(F&& fn) {
    using Fn = std::decay_t<F>;
    auto* boxed = new Fn(std::forward<F>(fn));
    g_main_context_invoke_full(
        main_context_, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<Fn*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<Fn*>(data); });
  }

  // Runs fn on the main thread (inline when already there) and resumes the caller on its own
  // executor with fn's result.
  template <class F>
  auto run_on_main(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) co_return fn();
    auto resume_on = co_await asio::this_coro::executor;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> out;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, &fn, &out, resume_on](auto handler) mutable {
          post_main([handler = std::move(handler), &fn, &out, resume_on]() mutable {
            if constexpr (std::is_void_v<R>) {
              fn();
              out.emplace(true);
            } else {
              out.emplace(fn());
            }
            asio::post(resume_on, std::move(handler));
          });
        },
        asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out);
  }

  // Runs fn on the blocking pool and resumes the caller on its own executor with the result.
  template <class F>
  auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    co_return co_await asio::co_spawn(
        blocking_executor(), [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); },
        asio::use_awaitable);
  }

  // Sleeps on the caller's executor without holding a thread.
  static Task<void> sleep(std::chrono::steady_clock::duration duration);

  // Stops both pools and joins their threads; pending work is dropped.
  void shutdown();

 private:
  GMainContext* main_context_;
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace velkarune
