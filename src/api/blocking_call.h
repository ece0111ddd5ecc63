#pragma once
// Runs a blocking function (an HTTP transfer, a D-Bus round trip) on the runtime's blocking pool and
// resumes the caller on its own executor with the answer. fn must not throw.
//
// Runtime::run_blocking wraps fn in a capturing coroutine lambda, which g++ 12 destroys twice
// (double free as soon as fn captures a string); this form keeps fn in the caller's frame instead.
// Remove once run_blocking no longer uses a capturing coroutine lambda.

#include <optional>
#include <type_traits>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime.h"

namespace velkarune::api {

template <class F>
auto call_blocking(Runtime& runtime, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "call_blocking answers a value");
  auto resume_on = co_await asio::this_coro::executor;
  std::optional<R> out;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&runtime, &fn, &out, resume_on](auto handler) {
        asio::post(runtime.blocking_executor(),
                   [handler = std::move(handler), &fn, &out, resume_on]() mutable {
                     out.emplace(fn());
                     asio::post(resume_on, std::move(handler));
                   });
      },
      asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace velkarune::api
