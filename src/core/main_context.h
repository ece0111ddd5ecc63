#pragma once
// Handing work to the thread of a GLib main context.

#include <type_traits>
#include <utility>

#include <glib.h>

namespace velkarune {

// Runs fn on the thread that owns context: inline when the caller is that thread, otherwise as a
// source of the context. Never g_main_context_invoke: it runs fn on the calling thread whenever
// that thread can acquire the context, as any thread can before the loop runs.
template <class F>
void post_to_context(GMainContext* context, F&& fn) {
  if (g_main_context_is_owner(context)) {
    fn();
    return;
  }
  using Fn = std::decay_t<F>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::forward<F>(fn)), +[](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace velkarune
