#pragma once
// How the in-process shell and the page process run a script in their web view: a script the
// alarm trace tagged gets its end marked, any other runs without a callback.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string_view>

#include "support/alarm_trace.h"

namespace lidward::shell::gtk_parts {

inline void on_traced_evaluated(GObject* view, GAsyncResult* result, gpointer trace) {
  if (JSCValue* v =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(v);
  }
  alarm_trace::mark(GPOINTER_TO_UINT(trace), "evaluated");
}

inline void evaluate_script(WebKitWebView* view, std::string_view script) {
  const uint32_t trace = alarm_trace::tagged(script);
  alarm_trace::mark(trace, "evaluate");
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr,
                                      trace != 0 ? &on_traced_evaluated : nullptr,
                                      GUINT_TO_POINTER(trace));
}

}  // namespace lidward::shell::gtk_parts
