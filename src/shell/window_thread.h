// Hands work to the window's thread: the thread that runs GTK's main loop
// on the default main context. Unlike g_main_context_invoke, this never
// runs the function on the calling thread, even when no loop holds the
// context at that moment. Callable from any thread.
#pragma once

#include <glib.h>

namespace velto::shell {

// Queues `fn(data)` on the default main context; `destroy(data)` runs after
// it (or when the source is dropped).
inline void PostToWindowThread(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace velto::shell
