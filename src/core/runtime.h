#pragma once
// The async runtime: coroutines (asio::awaitable) on a worker pool, a separate pool for blocking
// work (file scans, process waits, blocking HTTP), and the main thread, which runs the GLib main
// context. Window operations requested from a worker go through run_on_main.
//
// g++ 12 runs the destructor of some temporaries twice when they sit anywhere in a full-expression
// of a coroutine body that contains a co_await (before or inside it, in a plain call's arguments,
// in an if-initialiser, in co_return co_await), if their type has a non-trivial destructor:
//  - a lambda capturing such a value by copy or init-capture ([s], [ex], [v = std::string()]);
//  - an aggregate made from braces (Agg{...}, f({...}) or f({.x = ...}) for an aggregate
//    parameter, {} included), and a defaulted aggregate parameter (Options options = {});
//  - a conditional whose result is such a class prvalue (ok ? std::string(a) : b).
// Bind such a value to a named local first and pass it with std::move. Safe: prvalues made by a
// constructor (std::string(...), T{...} with a constructor), a function's return value, lvalues
// copied into a by-value parameter, captures by reference or of trivial values, and braces that
// initialise a named local.

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <glib.h>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/main_context.h"
#include "core/result.h"
#include "core/thread_pool.h"

namespace velkarune {

template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {
template <class R>
struct CompletionOf {
  using type = void(R);
};
template <>
struct CompletionOf<void> {
  using type = void();
};

template <class T>
struct TextResult {
  using type = Result<T, std::string>;
};
template <class T>
struct TextResult<Result<T, std::string>> {
  using type = Result<T, std::string>;
};
}  // namespace detail

// Runs job and gives its value, or the text of the exception it threw ("unknown failure" for one
// that is no std::exception). A job on the blocking pool must not throw: nothing carries the
// exception to the awaiting coroutine, and it would end the pool's thread and the process. A job
// that already answers Result<T, std::string> gives that result as it is.
template <class F>
auto result_or_exception_text(F&& job) ->
    typename detail::TextResult<std::invoke_result_t<F&>>::type {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      job();
      return {};
    } else {
      return job();
    }
  } catch (const std::exception& e) {
    return Failure{std::string(e.what())};
  } catch (...) {
    return Failure{std::string("unknown failure")};
  }
}

class Runtime {
 public:
  // main_context is the GLib context that the main thread runs; null means the global default.
  Runtime(GMainContext* main_context, std::size_t worker_threads, std::size_t blocking_threads);
  explicit Runtime(GMainContext* main_context = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ThreadPool::executor_type worker_executor() { return workers_.get_executor(); }
  ThreadPool::executor_type blocking_executor() { return blocking_.get_executor(); }
  GMainContext* main_context() const { return main_context_; }

  // Starts a coroutine on the worker pool; nobody awaits it. An escaping exception is logged.
  void spawn(Task<void> task, std::string_view what = "task");

  bool on_main_thread() const { return g_main_context_is_owner(main_context_); }

  // Runs fn on the main thread, inline when called there; nobody waits for it.
  template <class F>
  void post_main(F&& fn) {
    post_to_context(main_context_, std::forward<F>(fn));
  }

  // Runs fn on the main thread (inline when called there) and resumes the awaiting coroutine on its
  // own executor with fn's result.
  template <class F>
  auto run_on_main(F fn) {
    return run_elsewhere(std::move(fn), [this](auto job) { post_main(std::move(job)); });
  }

  // Runs fn on the blocking pool and resumes the awaiting coroutine on its own executor with the
  // result. fn must not throw (see result_or_exception_text).
  template <class F>
  auto run_blocking(F fn) {
    return run_elsewhere(std::move(fn),
                         [this](auto job) { asio::post(blocking_executor(), std::move(job)); });
  }

  // Sleeps on the caller's executor without holding a thread.
  static Task<void> sleep(std::chrono::steady_clock::duration duration);

  // Requested when shutdown begins: blocking work that waits on something outside the process (a
  // desktop service, a prompt) gives up at once instead of holding the exit.
  std::stop_token stop_token() const { return stopping_.get_token(); }

  // How long shutdown waits for a job still running in a pool.
  static constexpr std::chrono::seconds kShutdownBound{5};

  // Requests the stop, stops both pools (pending work is dropped) and waits for their threads, at
  // most `bound` for each pool. False when a thread was still inside a job: the process must then
  // leave without running its static destructors under that thread (std::_Exit).
  bool shutdown(std::chrono::steady_clock::duration bound = kShutdownBound);

 private:
  // Hands fn to post (which runs a job on another thread) and completes on the awaiting
  // coroutine's executor. Deliberately not a coroutine: g++ 12 destroys prvalue arguments of
  // coroutines twice, so fn travels inside plain function objects only.
  template <class F, class Post>
  static auto run_elsewhere(F fn, Post post) {
    using R = std::invoke_result_t<F&>;
    using Signature = typename detail::CompletionOf<R>::type;
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [fn = std::move(fn), post = std::move(post)](auto handler) mutable {
          auto resume_on = asio::get_associated_executor(handler);
          post([fn = std::move(fn), handler = std::move(handler), resume_on]() mutable {
            if constexpr (std::is_void_v<R>) {
              fn();
              asio::post(resume_on, std::move(handler));
            } else {
              asio::post(resume_on, [handler = std::move(handler), result = fn()]() mutable {
                std::move(handler)(std::move(result));
              });
            }
          });
        },
        asio::use_awaitable);
  }

  GMainContext* main_context_;
  std::stop_source stopping_;
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace velkarune
