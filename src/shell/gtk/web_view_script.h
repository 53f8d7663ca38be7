#pragma once
// How the in-process shell and the page process hand an event to their web view. The payload
// travels as an argument, not inside a script: the engine reads an 8 MB photo's JSON far faster
// with JSON.parse than as a script's literal. An event the alarm trace tagged gets its end marked,
// and notes on the page's clock when its function began, when its handlers had run, when the
// next frame began and when it had been drawn, in window.__LIDWARD_ALARM_TRACE__ for a benchmark.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/alarm_trace.h"

namespace lidward::shell::gtk_parts {

inline void on_traced_delivered(GObject* view, GAsyncResult* result, gpointer trace) {
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, nullptr)) {
    g_object_unref(v);
  }
  alarm_trace::mark(GPOINTER_TO_UINT(trace), "evaluated");
}

// Before the delivery: the page's clock as the function starts; after it, the notes.
inline std::string trace_start(uint32_t trace) {
  return trace == 0 ? std::string()
                    : "const at=()=>performance.timeOrigin+performance.now();const entered=at();";
}

inline std::string trace_note(uint32_t trace) {
  if (trace == 0) return {};
  std::string note = "const e={id:";
  note += std::to_string(trace);
  note +=
      ",entered,ran:at()};(window.__LIDWARD_ALARM_TRACE__=window.__LIDWARD_ALARM_TRACE__||[])"
      ".push(e);requestAnimationFrame(()=>{e.frame=at();setTimeout(()=>{e.drawn=at();},0);});";
  return note;
}

// message: as event_message() builds it. A message without its newline is dropped.
inline void deliver_event(WebKitWebView* view, std::string message) {
  const uint32_t trace = alarm_trace::tagged(message);
  alarm_trace::mark(trace, "evaluate");
  const size_t name_at = alarm_trace::tag(trace).size();
  const size_t newline = message.find('\n', name_at);
  if (newline == std::string::npos) return;
  GVariant* name = g_variant_new_string(message.substr(name_at, newline - name_at).c_str());
  // The payload's bytes are handed over where they lie, up to the string's own terminator.
  auto* held = new std::string(std::move(message));
  GVariant* payload = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, held->data() + newline + 1, held->size() - newline, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "name", name);
  g_variant_dict_insert_value(&args, "payload", payload);
  std::string body = trace_start(trace);
  body +=
      "const s=window.__SHELL_INTERNALS__;if(s)s.__deliver(JSON.parse(name),JSON.parse(payload));";
  body += trace_note(trace);
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr,
      nullptr, nullptr, trace != 0 ? &on_traced_delivered : nullptr, GUINT_TO_POINTER(trace));
}

}  // namespace lidward::shell::gtk_parts
