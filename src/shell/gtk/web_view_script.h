#pragma once
// How the in-process shell and the page process hand an event, or a staged text, to their web
// view. The payload travels as an argument and is read with JSON.parse, not as a script's
// literal. An event the alarm trace tagged gets its end marked, and notes on the page's clock
// when its function began, when its handlers had run, when the next frame began and when it had
// been drawn, in window.__LIDWARD_ALARM_TRACE__ for a benchmark.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/event_message.h"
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

// The payload's bytes are handed over where they lie, from `at` up to the string's terminator.
inline GVariant* tail_argument(std::string message, size_t at) {
  auto* held = new std::string(std::move(message));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, held->data() + at, held->size() - at + 1, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

// message: an event or a stage (event_message.h). A message of neither form is dropped.
inline void deliver_event(WebKitWebView* view, std::string message) {
  const uint32_t trace = alarm_trace::tagged(message);
  const size_t start = alarm_trace::tag(trace).size();
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  std::string body;
  if (is_stage(message)) {
    g_variant_dict_insert_value(&args, "text",
                                tail_argument(std::move(message), start + kStageHead.size()));
    body = "window.__LIDWARD_STAGED__=text===''?undefined:text;";
  } else {
    alarm_trace::mark(trace, "evaluate");
    const std::optional<EventParts> parts = event_parts(message);
    if (!parts) {
      g_variant_dict_clear(&args);
      return;
    }
    g_variant_dict_insert_value(&args, "name",
                                g_variant_new_string(std::string(parts->name).c_str()));
    g_variant_dict_insert_value(&args, "key",
                                g_variant_new_string(std::string(parts->key).c_str()));
    g_variant_dict_insert_value(&args, "payload",
                                tail_argument(std::move(message), parts->payload_at));
    body = trace_start(trace);
    body +=
        "const o=JSON.parse(payload);if(key!==''){"
        "o[JSON.parse(key)]=window.__LIDWARD_STAGED__;window.__LIDWARD_STAGED__=undefined;}"
        "const s=window.__SHELL_INTERNALS__;if(s)s.__deliver(JSON.parse(name),o);";
    body += trace_note(trace);
  }
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr,
      nullptr, nullptr, trace != 0 ? &on_traced_delivered : nullptr, GUINT_TO_POINTER(trace));
}

}  // namespace lidward::shell::gtk_parts
